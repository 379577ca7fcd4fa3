/*
 * Tests the copy_note command against a fake clipboard, clock and app. A successful copy starts a
 * thread that waits 120 s on the clock and then posts a check to the main thread, which clears the
 * clipboard if the copy is still its own. The tests drive both halves by hand: wait for the thread
 * to block, advance the clock, let the thread finish, then run what was posted.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/system/clipboard.hpp"
#include "main/clipboard_copy.hpp"
#include "main/dispatch.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/fake_clipboard.hpp"
#include "support/fake_clock.hpp"

namespace {

using app::Json;
using namespace std::chrono_literals;

class ClipboardCopy : public ::testing::Test {
 protected:
  void SetUp() override { app::install_clipboard(clipboard); }
  // The hour is well past the 120 s, so waits still pending run out. The threads must end before
  // the fixture's clock and app are destroyed.
  void TearDown() override {
    // Let every clear thread reach its end before the handle goes.
    clock.advance(1h);
    app.runtime().wait_idle();
    app::install_clipboard(nullptr);
  }

  app::Answer copy(const std::string& text) {
    return support::call(app, "copy_note", {{"text", text}});
  }
  // Waits until only `n` clear threads are left (the others have posted their check).
  void await_threads(int n) {
    while (app.runtime().running() > n) std::this_thread::sleep_for(1ms);
  }

  // Declared before app, which is built from it and so must be destroyed first.
  fake::Clock clock;
  fake::App app{clock};
  std::shared_ptr<fake::Clipboard> clipboard = std::make_shared<fake::Clipboard>();
};

TEST_F(ClipboardCopy, PutsTheNoteConcealedAndClearsItAfter120s) {
  ASSERT_EQ(copy("Note: BP 120/80"), app::Answer(Json(nullptr)));
  EXPECT_EQ(clipboard->text(), "Note: BP 120/80");
  EXPECT_TRUE(clipboard->concealed());

  clock.await_blocked(1);
  clock.advance(119s);
  // Real time, so that a thread woken too early can finish and be noticed; without it the count
  // could still be 1 by luck.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(app.runtime().running(), 1);
  app.run_posted();
  EXPECT_EQ(clipboard->text(), "Note: BP 120/80") << "not before 120 s";

  clock.advance(1s);
  app.runtime().wait_idle();
  EXPECT_EQ(clipboard->text(), "Note: BP 120/80") << "the clear waits for the main thread";
  app.run_posted();
  EXPECT_EQ(clipboard->text(), std::nullopt);
  EXPECT_EQ(clipboard->clears(), 1);
}

TEST_F(ClipboardCopy, LeavesWhatAnotherProgramCopiedAfterIt) {
  // The same text too: the clipboard is theirs now, whatever it holds.
  for (const std::string later : {"a phone number", "the note"}) {
    SCOPED_TRACE(later);
    ASSERT_TRUE(copy("the note").has_value());
    clipboard->copy_from_elsewhere(later);
    clock.await_blocked(1);
    clock.advance(120s);
    app.runtime().wait_idle();
    app.run_posted();
    EXPECT_EQ(clipboard->text(), later);
    EXPECT_EQ(clipboard->clears(), 0);
  }
}

// A is copied at 0 s and B at 60 s. At 120 s A's check finds B and leaves it; at 180 s B's own
// check clears it.
TEST_F(ClipboardCopy, TwoCopiesEachClearOnlyTheirOwn) {
  ASSERT_TRUE(copy("note A").has_value());
  clock.await_blocked(1);
  clock.advance(60s);
  ASSERT_TRUE(copy("note B").has_value());
  clock.await_blocked(2);

  clock.advance(60s);  // A's thread wakes and finds B
  // wait_idle would hang here, because B's thread is still waiting on a clock that nobody
  // advances.
  await_threads(1);
  app.run_posted();
  EXPECT_EQ(clipboard->text(), "note B");

  clock.advance(60s);  // 120 s after B
  app.runtime().wait_idle();
  app.run_posted();
  EXPECT_EQ(clipboard->text(), std::nullopt);
}

// The text goes at 120 s, just 60 s after the second copy. The same text copied by another program
// stays, as tested above.
TEST_F(ClipboardCopy, TheSameTextTwiceIsClearedByTheFirstCopy) {
  ASSERT_TRUE(copy("same").has_value());
  clock.await_blocked(1);
  clock.advance(60s);
  ASSERT_TRUE(copy("same").has_value());
  clock.await_blocked(2);
  clock.advance(60s);
  await_threads(1);
  app.run_posted();
  EXPECT_EQ(clipboard->text(), std::nullopt);
}

TEST_F(ClipboardCopy, AnEmptiedClipboardIsLeftAlone) {
  ASSERT_TRUE(copy("note").has_value());
  clipboard->copy_from_elsewhere(std::nullopt);
  clock.await_blocked(1);
  clock.advance(120s);
  app.runtime().wait_idle();
  app.run_posted();
  // The text is gone either way, so the count is what shows that no clear was made.
  EXPECT_EQ(clipboard->clears(), 0);
}

TEST_F(ClipboardCopy, ARefusedWriteOrNoClipboardIsCopyFailed) {
  clipboard->refuse = true;
  EXPECT_EQ(copy("note"), app::Answer(std::unexpected("copy_failed")));
  EXPECT_EQ(app.runtime().running(), 0) << "no clear thread after a failed copy";
  app::install_clipboard(nullptr);
  EXPECT_EQ(copy("note"), app::Answer(std::unexpected("copy_failed")));
}

}  // namespace
