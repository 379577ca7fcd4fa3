// The GTK clipboard under a real X display, read from outside with xclip.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "main/dispatch.hpp"
#include "platform/clipboard/gtk_clipboard.hpp"
#include "support/command_call.hpp"
#include "support/copy_fixture.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
}

void pump_for(std::chrono::milliseconds time) { pump_until([] { return false; }, time); }

struct Output {
  int status = -1;
  std::string text;
};

// Runs `command` while this thread keeps serving the clipboard to it.
Output run_serving(const std::string& command) {
  Output out;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    char buffer[4096];
    for (std::size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
    out.status = pipe == nullptr ? -1 : pclose(pipe);
    done = true;
  });
  pump_until([&] { return done.load(); });
  runner.join();
  return out;
}

Output xclip_read(const std::string& target = "UTF8_STRING") {
  return run_serving("xclip -o -selection clipboard -t " + target);
}

class ClipboardGui : public support::CopyTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override { app.use_clipboard(std::make_shared<platform::GtkClipboard>()); }
  // 120 s pass; the clear thread posts its check and the main thread runs it.
  void let_the_clear_run() {
    clock.await_blocked(1);
    clock.advance(120s);
    app.runtime().wait_idle();
    app.run_posted();
    pump_for(300ms);
  }
};

TEST_F(ClipboardGui, TheNoteIsOnTheClipboardMarkedConcealedAndGone120sLater) {
  const std::string note = "Assessment: BP 120/80, \"stable\"\nPlan: review in 2 weeks \u2014 Gr\u00fc\u00dfe";
  ASSERT_EQ(copy(note), base::Answer(Json(nullptr)));

  Output text = xclip_read();
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.text, note);
  Output targets = xclip_read("TARGETS");
  EXPECT_NE(targets.text.find("x-kde-passwordManagerHint"), std::string::npos) << targets.text;
  EXPECT_EQ(xclip_read("x-kde-passwordManagerHint").text, "secret");

  let_the_clear_run();
  Output after = xclip_read();
  EXPECT_TRUE(after.status != 0 || after.text.empty()) << after.text;
}

// The clipboard gives such text back changed (line ends as LF, cut at a NUL)
// while other programs still paste the note itself: the clear must not depend
// on reading it back.
TEST_F(ClipboardGui, NotesThatReadBackChangedAreClearedToo) {
  const std::pair<const char*, std::string> notes[] = {
      {"a NUL", std::string("Plan: rest\0Ada Park, 1980-02-01", 32)},
      {"CR line ends", "Assessment: stable\rPlan: rest\r"},
      {"CRLF line ends", "Assessment: stable\r\nPlan: rest\r\n"},
  };
  for (const auto& [name, note] : notes) {
    SCOPED_TRACE(name);
    ASSERT_EQ(copy(note), base::Answer(Json(nullptr)));
    Output before = xclip_read();
    EXPECT_EQ(before.status, 0);
    EXPECT_NE(before.text.find("Plan: rest"), std::string::npos) << before.text;

    let_the_clear_run();
    Output after = xclip_read();
    EXPECT_TRUE(after.status != 0 || after.text.empty()) << after.text;
  }
}

// A cut is concealed on the real clipboard as a copy is, and no clear takes
// it, however long after the cut and whatever copy came before it.
TEST_F(ClipboardGui, ACutStaysConcealedPastEveryClear) {
  const std::pair<const char*, std::function<void()>> before[] = {
      {"alone", [] {}},
      {"after a copy", [&] { ASSERT_TRUE(copy("the note").has_value()); }},
      {"after a copy of the same text", [&] { ASSERT_TRUE(copy("Subjective").has_value()); }},
  };
  for (const auto& [name, earlier] : before) {
    SCOPED_TRACE(name);
    earlier();
    ASSERT_EQ(support::call(app, "copy_note", {{"text", "Subjective"}, {"cut", true}}), base::Answer(Json(nullptr)));
    EXPECT_EQ(xclip_read().text, "Subjective");
    EXPECT_EQ(xclip_read("x-kde-passwordManagerHint").text, "secret");

    clock.advance(std::chrono::hours(1));
    app.runtime().wait_idle();
    app.run_posted();
    pump_for(300ms);
    EXPECT_EQ(xclip_read().text, "Subjective");
    EXPECT_EQ(xclip_read("x-kde-passwordManagerHint").text, "secret");
  }
}

TEST_F(ClipboardGui, TextCopiedByAnotherProgramMeanwhileStays) {
  // The same text as the note too: the clipboard is the other program's now.
  for (const std::string later : {"a phone number", "the note"}) {
    SCOPED_TRACE(later);
    ASSERT_TRUE(copy("the note").has_value());
    // xclip keeps serving its text in the background for three requests.
    ASSERT_EQ(std::system(("printf '%s' '" + later + "' | xclip -selection clipboard -i -l 3 >/dev/null 2>&1").c_str()), 0);
    // Until GTK has seen the other owner, a read could still be ours.
    pump_for(300ms);
    ASSERT_EQ(xclip_read().text, later);

    let_the_clear_run();
    EXPECT_EQ(xclip_read().text, later);
  }
}

}  // namespace
