/*
 * Spawns bodies on a base::Runtime and checks what comes back through their handles: values,
 * errors, time-outs and move-only results. Tests about time give the runtime a fake clock and call
 * await_blocked before advance, so that the waiting threads are in place before time moves. Other
 * tests hold a body at an atomic flag until the test opens it. Bodies capture locals by reference,
 * so a test must wait for them before it returns.
 */
#include "base/runtime.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Runtime, ManyTasksEachWaitingOnAnotherAllFinish) {
  // Far more waiting tasks than cores: a fixed pool would starve here.
  base::Runtime runtime;
  constexpr int chain = 200;
  std::vector<base::Task<int>> tasks;
  tasks.push_back(runtime.spawn([] { return 0; }));
  for (int i = 1; i < chain; ++i) {
    // The handle is copied because push_back may move the vector's elements while an earlier body
    // is still running; a reference into the vector could dangle.
    base::Task<int> previous = tasks.back();
    tasks.push_back(runtime.spawn([previous]() -> base::Result<int> {
      auto value = previous.wait();
      if (!value) return value;
      return *value + 1;
    }));
  }
  auto last = tasks.back().wait_for(30s);
  ASSERT_TRUE(last.has_value());
  // Task 0 gives 0 and each later one adds 1, so the last of 200 gives 199. The outer optional is
  // the time-out, the inner result the task's answer.
  EXPECT_EQ(**last, chain - 1);
  runtime.wait_idle();
}

TEST(Runtime, DroppedHandleDoesNotCancelTheTask) {
  base::Runtime runtime;
  std::atomic<bool> ran{false};
  std::atomic<bool> go{false};
  {
    auto dropped = runtime.spawn([&] {
      while (!go) std::this_thread::sleep_for(1ms);
      ran = true;
    });
  }
  // Opened only after the handle is gone, so the task was certainly unfinished when it was
  // dropped.
  go = true;
  runtime.wait_idle();
  EXPECT_TRUE(ran);
}

TEST(Runtime, WaitWithTimeOutReturnsAtTheTimeOutWhileTheTaskRuns) {
  fake::Clock clock;
  base::Runtime runtime(clock);
  std::atomic<bool> release{false};
  auto task = runtime.spawn([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    return 7;
  });

  std::optional<base::Result<int>> outcome;
  std::thread waiter([&] { outcome = task.wait_for(3s); });
  clock.await_blocked(1);
  // One millisecond short of the 3 s limit. The short real sleep gives a waiter that woke too
  // early time to leave, which blocked() would then show.
  clock.advance(2999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clock.blocked(), 1) << "returned before its time-out";
  clock.advance(1ms);
  waiter.join();
  EXPECT_FALSE(outcome.has_value());
  EXPECT_FALSE(task.finished());

  // The time-out ended only the wait: the task is still running and a later wait gets its 7.
  release = true;
  EXPECT_EQ(*task.wait(), 7);
}

TEST(Runtime, WaitWithTimeOutGivesTheResultOfATaskThatEndsInTime) {
  fake::Clock clock;
  base::Runtime runtime(clock);
  auto task = runtime.spawn([&]() -> base::Result<std::string> {
    runtime.sleep(1s);
    return std::string("apt-1");
  });
  std::optional<base::Result<std::string>> outcome;
  std::thread waiter([&] { outcome = task.wait_for(3s); });
  // Two sleepers: the body in its 1 s sleep and the waiter with its 3 s limit. Advancing 1 s wakes
  // the body with 2 s of the limit left.
  clock.await_blocked(2);
  clock.advance(1s);
  waiter.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(**outcome, "apt-1");
}

TEST(Runtime, BodyThatThrowsBecomesAnErrorAnswer) {
  base::Runtime runtime;
  auto thrown = runtime.spawn([]() -> int { throw std::runtime_error("patient Jane Doe"); });
  // An int is not a std::exception, so this body checks that other thrown types become errors too.
  auto unknown = runtime.spawn([] { throw 42; });
  auto result = thrown.wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), base::internal_error) << "the exception's text must not leak";
  EXPECT_FALSE(unknown.wait().has_value());
}

TEST(Runtime, ExpectedBodiesAreFlattened) {
  base::Runtime runtime;
  auto failing = runtime.spawn([]() -> std::expected<int, std::string> { return std::unexpected("offline"); });
  // The expected is not nested inside the task's own result, so the body's error is read directly
  // from wait().
  static_assert(std::is_same_v<decltype(failing), base::Task<int>>);
  EXPECT_EQ(failing.wait().error(), "offline");
}

TEST(Runtime, TakeMovesAResultThatCannotBeCopiedOut) {
  base::Runtime runtime;
  auto made = runtime.spawn([] { return std::make_unique<std::string>("mic check"); });
  auto result = made.take();
  ASSERT_TRUE(result.has_value());
  ASSERT_NE(*result, nullptr);
  EXPECT_EQ(**result, "mic check");
}

// Detached work runs to its end, whatever it returns or throws, and counts
// as running until then.
TEST(Runtime, DetachedBodiesRunAndAreCountedUntilTheyEnd) {
  base::Runtime runtime;
  std::atomic<int> ran{0};
  std::atomic<bool> go{false};
  EXPECT_TRUE(runtime.detach([&] {
    while (!go) std::this_thread::sleep_for(1ms);
    ++ran;
  }));
  EXPECT_TRUE(runtime.detach([&]() -> std::expected<int, std::string> {
    ++ran;
    return std::unexpected("offline");
  }));
  EXPECT_TRUE(runtime.detach([&]() -> int {
    ++ran;
    throw std::runtime_error("patient Jane Doe");
  }));
  // At least 1, not exactly 3, because the other two bodies may have ended already.
  EXPECT_GE(runtime.running(), 1) << "the first waits for go";
  go = true;
  runtime.wait_idle();
  EXPECT_EQ(ran, 3);
  // Returning an error or throwing must lower the count like a normal end, or wait_idle would not
  // return.
  EXPECT_EQ(runtime.running(), 0);
}

}  // namespace
