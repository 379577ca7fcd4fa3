#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/system/clipboard.hpp"
#include "main/clipboard_copy.hpp"
#include "main/dispatch.hpp"
#include "platform/shell/invocation.hpp"
#include "support/copy_fixture.hpp"
#include "support/fake_app.hpp"
#include "support/fake_clipboard.hpp"
#include "support/fake_clock.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;

class ClipboardCopy : public support::CopyTest {
 protected:
  void SetUp() override { app.use_clipboard(clipboard); }
  base::Answer cut(const std::string& text) {
    return support::call(app, "copy_note", {{"text", text}, {"cut", true}});
  }
  // Waits until the clock has been slept on `n` times in all (the clear,
  // woken early for a later copy, sleeps again).
  void await_sleeps(std::size_t n) {
    while (clock.sleeps().size() < n) std::this_thread::sleep_for(1ms);
  }

  std::shared_ptr<fake::Clipboard> clipboard = std::make_shared<fake::Clipboard>();
};

TEST_F(ClipboardCopy, PutsTheNoteConcealedAndClearsItAfter120s) {
  ASSERT_EQ(copy("Note: BP 120/80"), base::Answer(Json(nullptr)));
  EXPECT_EQ(clipboard->text(), "Note: BP 120/80");
  EXPECT_TRUE(clipboard->concealed());

  clock.await_blocked(1);
  clock.advance(119s);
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

TEST_F(ClipboardCopy, TwoCopiesAreClearedOnce120sAfterTheLater) {
  ASSERT_TRUE(copy("note A").has_value());
  clock.await_blocked(1);
  clock.advance(60s);
  ASSERT_TRUE(copy("note B").has_value());

  clock.advance(60s);  // A's 120 s: B stays
  await_sleeps(2);
  app.run_posted();
  EXPECT_EQ(clipboard->text(), "note B");

  clock.advance(60s);  // 120 s after B
  app.runtime().wait_idle();
  app.run_posted();
  EXPECT_EQ(clipboard->text(), std::nullopt);
  EXPECT_EQ(clipboard->clears(), 1);
}

// A copy made again keeps the note for the clinician to paste: the latest
// copy's deadline is the one that counts, and however many copies are made,
// one clear waits for it.
TEST_F(ClipboardCopy, ManyCopiesLeaveOneClearTimedByTheLatest) {
  ASSERT_TRUE(copy("the note").has_value());
  clock.await_blocked(1);
  for (int second = 1; second < 50; ++second) {
    clock.advance(1s);
    ASSERT_TRUE(copy("the note").has_value());
  }
  EXPECT_EQ(app.runtime().running(), 1) << "one pending clear, not one per copy";

  clock.advance(71s);  // 120 s after the first copy, 71 s after the latest
  await_sleeps(2);
  app.run_posted();
  EXPECT_EQ(clipboard->text(), "the note");
  EXPECT_EQ(clock.sleeps(), (std::vector<base::Duration>{120s, 49s}));

  clock.advance(49s);  // 120 s after the latest copy
  app.runtime().wait_idle();
  app.run_posted();
  EXPECT_EQ(clipboard->text(), std::nullopt);
  EXPECT_EQ(clipboard->clears(), 1);
}

// The task has ended and posted its clear when the next copy comes: that
// copy has its own 120 s.
TEST_F(ClipboardCopy, ACopyBeforeAnEndedClearRunsGetsItsOwnTime) {
  ASSERT_TRUE(copy("note A").has_value());
  clock.await_blocked(1);
  clock.advance(120s);
  app.runtime().wait_idle();
  ASSERT_TRUE(copy("note B").has_value());
  app.run_posted();  // A's clear, now too early
  EXPECT_EQ(clipboard->text(), "note B");

  clock.await_blocked(1);
  clock.advance(120s);
  app.runtime().wait_idle();
  app.run_posted();
  EXPECT_EQ(clipboard->text(), std::nullopt);
}

// The note moves from the page's message to the clipboard: a long one is
// never copied on the main thread on its way.
TEST_F(ClipboardCopy, ANoteReachesTheClipboardWithoutACopy) {
  const std::string note(1 << 20, 'n');
  const std::string key = "0123456789abcdef";
  auto invocation = platform::shell::parse_invocation(
      Json{{"key", key}, {"cmd", "copy_note"}, {"args", {{"text", note}}}}.dump(), key);
  ASSERT_TRUE(invocation);
  const char* parsed = invocation->args["text"].get_ref<const std::string&>().data();
  std::optional<base::Answer> answer;
  ASSERT_TRUE(app::dispatch(app, invocation->cmd, std::move(invocation->args),
                            [&](base::Answer a) { answer = std::move(a); }));
  EXPECT_EQ(answer, base::Answer(Json(nullptr)));
  EXPECT_EQ(clipboard->text(), note);
  EXPECT_EQ(clipboard->text_data(), parsed);
}

TEST_F(ClipboardCopy, AnEmptiedClipboardIsLeftAlone) {
  ASSERT_TRUE(copy("note").has_value());
  clipboard->copy_from_elsewhere(std::nullopt);
  clock.await_blocked(1);
  clock.advance(120s);
  app.runtime().wait_idle();
  app.run_posted();
  EXPECT_EQ(clipboard->clears(), 0);
}

// A cut's text is nowhere else once the note has lost it: concealed like a
// copy, it stays until something replaces it, whatever clear was pending.
TEST_F(ClipboardCopy, ACutIsConcealedAndNeverCleared) {
  struct Case {
    const char* name;
    std::function<void()> before;  // what the clipboard went through before the cut
  };
  const Case cases[] = {
      {"alone", [] {}},
      {"after a copy whose clear is waiting",
       [&] {
         ASSERT_TRUE(copy("the note").has_value());
         clock.await_blocked(1);
         clock.advance(60s);
       }},
      // The cut is the same text as the copy: ownership alone can't tell them apart.
      {"after a copy of the same text",
       [&] {
         ASSERT_TRUE(copy("recheck in").has_value());
         clock.await_blocked(1);
         clock.advance(119s);
       }},
      {"after a copy whose clear is already on its way to the main thread",
       [&] {
         ASSERT_TRUE(copy("the note").has_value());
         clock.await_blocked(1);
         clock.advance(120s);
         app.runtime().wait_idle();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    ASSERT_EQ(cut("recheck in"), base::Answer(Json(nullptr)));
    EXPECT_EQ(clipboard->text(), "recheck in");
    EXPECT_TRUE(clipboard->concealed());
    for (int hour = 0; hour < 3; ++hour) {
      clock.advance(1h);
      app.runtime().wait_idle();
      app.run_posted();
    }
    EXPECT_EQ(clipboard->text(), "recheck in");
    EXPECT_EQ(clipboard->clears(), 0);
    EXPECT_EQ(app.runtime().running(), 0) << "no clear waits for a cut";
    // The next copy replaces the cut and is cleared as every copy is.
    ASSERT_TRUE(copy("the note").has_value());
    clock.await_blocked(1);
    clock.advance(120s);
    app.runtime().wait_idle();
    app.run_posted();
    EXPECT_EQ(clipboard->text(), std::nullopt);
    clipboard = std::make_shared<fake::Clipboard>();
    app.use_clipboard(clipboard);
  }
}

TEST_F(ClipboardCopy, ARefusedWriteOrNoClipboardIsCopyFailed) {
  clipboard->refuse = true;
  EXPECT_EQ(copy("note"), base::Answer(std::unexpected("copy_failed")));
  EXPECT_EQ(app.runtime().running(), 0) << "no clear thread after a failed copy";
  app.use_clipboard(nullptr);
  EXPECT_EQ(copy("note"), base::Answer(std::unexpected("copy_failed")));
}

}  // namespace
