/*
 * Checks rec::Stats, a record of atomic counters and flags, and rec::channel, the queue that
 * carries capture blocks from several senders to one receiver. The channel tests follow a value
 * from send to one of the receiving calls, and cover what each side sees once the other is gone.
 * Timed calls take their deadline and clock as arguments, so some tests run on real time and one
 * steps a fake clock by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "rec/capture.hpp"
#include "rec/stats.hpp"
#include "support/fake_clock.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Stats, NewRecordIsZeroAndFalseButVideo) {
  for (bool video : {false, true}) {
    rec::Stats s(video);
    EXPECT_EQ(s.samples.load(), 0u);
    EXPECT_EQ(s.silent_run.load(), 0u);
    EXPECT_EQ(s.quiet_run.load(), 0u);
    EXPECT_EQ(s.you.load(), 0.0f);
    EXPECT_EQ(s.patient.load(), 0.0f);
    EXPECT_EQ(s.device(), "");
    EXPECT_EQ(s.note(), std::nullopt);
    EXPECT_FALSE(s.limit || s.reconnecting || s.recheck || s.tracks_capped || s.disk_full);
    EXPECT_EQ(s.video, video);
  }
}

// The request is a flag and not a count: take_recheck reads and clears it in one go, so repeated
// requests merge until the next take.
TEST(Stats, TwoRecheckRequestsBeforeOneTakeAreOneCheck) {
  rec::Stats s(false);
  s.recheck = true;
  s.recheck = true;
  EXPECT_TRUE(s.take_recheck());
  EXPECT_FALSE(s.take_recheck());
  s.recheck = true;
  EXPECT_TRUE(s.take_recheck());
}

TEST(CaptureChannel, FirstInFirstOutFromManySenders) {
  auto [tx, rx] = rec::channel<rec::Block>();
  // A copied sender feeds the same queue and counts as a sender of its own.
  auto other = tx;
  EXPECT_TRUE(tx.send({rec::Side::Mic, {1.0f}}));
  EXPECT_TRUE(other.send({rec::Side::Call, {}}));  // an empty block is a block
  auto a = rx.try_receive();
  auto b = rx.try_receive();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->side, rec::Side::Mic);
  EXPECT_EQ(b->side, rec::Side::Call);
  EXPECT_TRUE(b->samples.empty());
  EXPECT_FALSE(rx.try_receive());
}

TEST(CaptureChannel, SendAfterTheReceiverEndedFailsWithoutBlocking) {
  auto [tx, rx] = rec::channel<rec::Block>();
  { auto gone = std::move(rx); }
  // The receiver was moved into a scope that has closed, so it is already destroyed here.
  EXPECT_FALSE(tx.send({rec::Side::Mic, std::vector<float>(160)}));
}

TEST(CaptureChannel, DisconnectedOnlyWhenEverySenderIsGoneAndItIsEmpty) {
  auto [tx, rx] = rec::channel<int>();
  EXPECT_FALSE(rx.disconnected());
  tx.send(7);
  { auto gone = std::move(tx); }
  // The last sender is gone, but the 7 is still queued and must be delivered before the channel
  // counts as disconnected.
  EXPECT_FALSE(rx.disconnected());
  EXPECT_EQ(rx.receive(), 7);
  EXPECT_TRUE(rx.disconnected());
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(CaptureChannel, ReceiveUntilTimesOutOrWakesOnASend) {
  auto [tx, rx] = rec::channel<int>();
  auto& clock = base::system_clock();
  const auto t0 = clock.now();
  EXPECT_EQ(rx.receive_until(t0 + 30ms, clock), std::nullopt);
  EXPECT_GE(clock.now() - t0, 30ms);

  // The thread gets a copy of the sender. The outer one stays alive, so it is the value that ends
  // the wait and not a disconnection.
  std::thread later([tx = tx] {
    std::this_thread::sleep_for(20ms);
    tx.send(5);
  });
  EXPECT_EQ(rx.receive_until(clock.now() + 5s, clock), 5);
  later.join();
}

TEST(CaptureChannel, DrainAtHoldsEverySendUntilTheDeadlineThenGivesThemInOrder) {
  auto [tx, rx] = rec::channel<int>();
  fake::Clock clock;
  std::deque<int> got;
  std::atomic<bool> returned = false;
  std::thread pass([&, rx = std::move(rx)]() mutable {
    got = rx.drain_at(clock.now() + 100ms, clock);
    returned = true;
  });
  // Waits until the pass is blocked on the fake clock. Its deadline is then fixed at 100 ms from
  // the start, before any time is added; advancing earlier would push the deadline back.
  clock.await_blocked(1);
  for (int i : {1, 2, 3}) tx.send(i);
  clock.advance(99ms);
  // Real time, which the fake clock ignores: it gives a pass that woke too early the chance to
  // return and be noticed.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned) << "a send must not end the pass early";
  clock.advance(1ms);
  // got is a plain deque written by the other thread, so it may be read only after the join.
  pass.join();
  EXPECT_EQ(got, (std::deque<int>{1, 2, 3}));
}

TEST(CaptureChannel, DrainAtReturnsAtOnceWhenDueOrWhenEverySenderIsGone) {
  auto& clock = base::system_clock();
  {
    auto [tx, rx] = rec::channel<int>();
    tx.send(4);
    EXPECT_EQ(rx.drain_at(clock.now(), clock), std::deque<int>{4}) << "a deadline already passed drains what is there";
  }
  auto [tx, rx] = rec::channel<int>();
  std::thread last([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send(9);
    auto gone = std::move(tx);
  });
  const auto t0 = clock.now();
  // The thread owns the only sender, so its end must finish the drain after about 20 ms. The limit
  // of 30 s below tells that apart from waiting out the full 60 s.
  EXPECT_EQ(rx.drain_at(t0 + 60s, clock), std::deque<int>{9});
  EXPECT_LT(clock.now() - t0, 30s);
  last.join();
}

}  // namespace
