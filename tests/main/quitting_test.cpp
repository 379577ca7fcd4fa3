/*
 * Checks how the app ends and how its windows close. The outcome depends on two things in Desk:
 * whether live holds a recording and whether is_quitting is set. An ordinary quit during a
 * recording emits confirm-quit and shows the main window instead of exiting, while quit_now sets
 * is_quitting and exits regardless. An exit request from the run loop follows the same two values.
 * Closing a known window only hides it.
 */
#include "main/quitting.hpp"

#include <gtest/gtest.h>

#include "main/dispatch.hpp"
#include "shell_core/window_events.hpp"
#include "support/fake_app.hpp"
#include "support/fake_mics.hpp"
#include "support/fake_recording.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::Json;
using Calls = std::vector<std::string>;

// The window calls that bringing up the main window makes, in order; the tests compare whole logs
// against it.
const Calls show_calls{"show main", "unminimize main", "focus main", "hide ves"};

class Quitting : public ::testing::Test {
 protected:
  Quitting() {
    app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", app.keychain()),
                                           store::Store{temp.path() / "visits", store::locked_key(), false},
                                           std::make_unique<fake::Mics>()));
  }
  // Puts a visit straight into live without running the command. The fake recording shares the
  // finishes counter, so a test can tell whether it was finished.
  void start_recording() {
    app.desk()->live.set(app::LiveVisit{std::make_unique<fake::Recording>(finishes),
        store::Unsent(temp.path(), store::locked_key())});
  }
  // True only if the command was handled and answered null. The callback may write to a local
  // because quit_now is synchronous and answers before dispatch returns.
  bool quit_now() {
    base::Answer answer;
    bool handled = app::dispatch(app, "quit_now", Json::object(), [&](base::Answer a) { answer = std::move(a); });
    return handled && answer == base::Answer(Json(nullptr));
  }
  Calls& window_calls() { return app.fake_windows().calls; }

  support::TempDir temp;
  fake::App app;
  std::shared_ptr<std::atomic<int>> finishes = std::make_shared<std::atomic<int>>(0);
};

TEST_F(Quitting, IdleQuitExitsWithZero) {
  app::quit(app);
  // The exit code stays empty until an exit is requested, so comparing it with 0 shows both that
  // one was requested and its value.
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(app.desk()->is_quitting);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(Quitting, QuitWhileRecordingAsksInsteadAndLeavesTheRecordingAlone) {
  start_recording();
  // Hidden beforehand, so that finding the window visible at the end shows the quit brought it
  // back.
  app.fake_windows().main_visible = false;
  app::quit(app);
  app::quit(app);  // asking again repeats both
  EXPECT_FALSE(app.exit_code());
  EXPECT_FALSE(app.desk()->is_quitting);
  std::vector<fake::Event> asked{{"confirm-quit", Json(nullptr)}, {"confirm-quit", Json(nullptr)}};
  EXPECT_EQ(app.events(), asked);
  Calls twice = show_calls;
  twice.insert(twice.end(), show_calls.begin(), show_calls.end());
  EXPECT_EQ(window_calls(), twice);
  EXPECT_TRUE(app.fake_windows().main_visible);
  EXPECT_EQ(*finishes, 0);
  // The visit must stay in live, or declining to quit would leave the clinician without the
  // recording.
  EXPECT_TRUE(app.desk()->live.with([](auto& live) { return live.has_value(); }));
}

TEST_F(Quitting, QuitNowExitsEvenWhileRecording) {
  start_recording();
  EXPECT_TRUE(quit_now());
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(app.desk()->is_quitting);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(*finishes, 0);  // nothing is finished on exit: the next start recovers it
}

TEST_F(Quitting, ExitRequestsFollowTheRecordingAndTheConfirmation) {
  struct Row {
    const char* name;
    bool recording;
    bool confirmed;
    // The expected result is recording and not confirmed, so only one of the four rows is held
    // back.
    bool prevented;
  } rows[] = {
      {"idle", false, false, false},
      {"recording", true, false, true},
      {"recording after quit_now", true, true, false},
      {"idle after quit_now", false, true, false},
  };
  for (const Row& row : rows) {
    // A fresh app for each row, because events left by one row would make the next look as if it
    // had asked.
    fake::App fresh;
    fresh.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", fresh.keychain()),
                                             store::Store{temp.path() / "visits", store::locked_key(), false},
                                             std::make_unique<fake::Mics>()));
    if (row.recording)
      fresh.desk()->live.set(app::LiveVisit{std::make_unique<fake::Recording>(),
          store::Unsent(temp.path(), store::locked_key())});
    // Set directly instead of through quit_now, so the rows test the event handler alone.
    fresh.desk()->is_quitting = row.confirmed;
    EXPECT_EQ(app::handle_run_event(fresh, app::RunEvent::exit_requested), row.prevented) << row.name;
    bool asked = !fresh.events().empty();
    EXPECT_EQ(asked, row.prevented) << row.name;
  }
}

TEST_F(Quitting, ExitRequestBeforeSetupIsNotPrevented) {
  // Has no Desk, so there is neither a recording nor a confirmation to consult; both the exit
  // request and the quit must go through.
  fake::App bare;
  EXPECT_FALSE(app::handle_run_event(bare, app::RunEvent::exit_requested));
  app::quit(bare);
  EXPECT_EQ(bare.exit_code(), 0);
}

TEST_F(Quitting, ReopenShowsTheMainWindow) {
  app.fake_windows().main_visible = false;
  app.fake_windows().ves_visible = true;
  // False means the event was not prevented; the same return value tells an exit request that it
  // may go on.
  EXPECT_FALSE(app::handle_run_event(app, app::RunEvent::reopen));
  EXPECT_EQ(window_calls(), show_calls);
  EXPECT_TRUE(app.fake_windows().main_visible);
  EXPECT_FALSE(app.fake_windows().ves_visible);
  EXPECT_FALSE(app.exit_code());
}

// Losing focus hides the pop-over and leaves the main window alone. A label that is neither of the
// two causes no window call, and its close request is not prevented.
TEST(WindowEvents, CloseHidesAndFocusLossHidesOnlyThePopOver) {
  struct Row {
    std::string_view label;
    shell_core::WindowEvent event;
    bool prevented;
    Calls calls;
  } rows[] = {
      {"main", shell_core::WindowEvent::close_requested, true, {"hide main"}},
      {"ves", shell_core::WindowEvent::close_requested, true, {"hide ves"}},
      {"ves", shell_core::WindowEvent::focus_lost, false, {"hide ves"}},
      {"main", shell_core::WindowEvent::focus_lost, false, {}},
      {"other", shell_core::WindowEvent::close_requested, false, {}},
  };
  for (const Row& row : rows) {
    fake::App app;
    EXPECT_EQ(shell_core::handle_window_event(app, row.label, row.event), row.prevented) << row.label;
    EXPECT_EQ(app.fake_windows().calls, row.calls) << row.label;
    EXPECT_FALSE(app.exit_code());
  }
}

}  // namespace
