#include "main/dispatch.hpp"

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "main/command_table.hpp"
#include "support/fake_app.hpp"

namespace {

using base::Json;

const std::set<std::string> synchronous_names = {
    "session",  "mics",      "discard",        "open_main",       "e2e_log",        "open_privacy", "open_link",
    "copy_note", "quit_now", "rec_stats",      "set_mic",         "resume_capture", "mic_check_level",
    "mic_check_stop"};
const std::set<std::string> asynchronous_names = {
    "mic_check_start", "start_recording", "stop_recording", "send_unsent", "claim_visit", "install_update",
    "sign_in",         "sign_out",        "delete_account", "me",          "visits",      "patients",
    "templates",       "visit",           "status",         "save_note",   "sign_note",   "retry",
    "ask",             "ask_answer",      "ask_latest"};

// Minimal valid arguments for every command.
Json valid_args(std::string_view name) {
  for (const app::Command& command : app::command_table()) {
    if (command.name != name) continue;
    Json args = Json::object();
    for (const app::ArgSpec& spec : command.args) {
      if (spec.optional) continue;
      args[std::string(spec.key)] = spec.type == app::Type::string ? Json("x") : Json(true);
    }
    return args;
  }
  return Json::object();
}

struct Outcome {
  bool handled = false;
  bool answered_before_return = false;
  std::thread::id answered_on;
  base::Answer answer;
};

Outcome invoke(fake::App& app, std::string_view name, const Json& args) {
  Outcome outcome;
  std::promise<void> answered;
  std::atomic<bool> returned{false};
  outcome.handled = app::dispatch(app, name, args, [&](base::Answer answer) {
    outcome.answered_before_return = !returned;
    outcome.answered_on = std::this_thread::get_id();
    outcome.answer = std::move(answer);
    answered.set_value();
  });
  returned = true;
  if (outcome.handled) answered.get_future().wait();
  return outcome;
}

TEST(Dispatch, TableHoldsExactlyTheThirtyFiveCommands) {
  std::set<std::string> names;
  for (const app::Command& command : app::command_table()) {
    names.insert(std::string(command.name));
    EXPECT_EQ(command.synchronous, synchronous_names.contains(std::string(command.name))) << command.name;
  }
  EXPECT_EQ(names.size(), 35u);
  EXPECT_EQ(synchronous_names.size(), 14u);
  EXPECT_EQ(asynchronous_names.size(), 21u);
  for (const auto& name : asynchronous_names) EXPECT_TRUE(names.contains(name)) << name;
}

TEST(Dispatch, RoutesEveryNameOnTheRightThread) {
  // Without a Desk every Desk body answers "still starting"; where it ran is what counts here.
  fake::App app;
  const auto main_thread = std::this_thread::get_id();
  for (const app::Command& command : app::command_table()) {
    Outcome outcome = invoke(app, command.name, valid_args(command.name));
    EXPECT_TRUE(outcome.handled) << command.name;
    if (command.synchronous) {
      EXPECT_TRUE(outcome.answered_before_return) << command.name;
      EXPECT_EQ(outcome.answered_on, main_thread) << command.name;
    } else {
      EXPECT_NE(outcome.answered_on, main_thread) << command.name;
    }
  }
}

TEST(Dispatch, NamesThatAreNoCommandAreNotHandled) {
  fake::App app;
  for (std::string name : {"Session", "quit", "", "session ", "SIGN_IN", "mics\n"}) {
    bool answered = false;
    EXPECT_FALSE(app::dispatch(app, name, Json::object(), [&](base::Answer) { answered = true; })) << name;
    EXPECT_FALSE(answered) << name;
  }
  EXPECT_EQ(app::unknown_command("quit"), "command quit not found");
}

struct ArgCase {
  const char* command;
  Json args;
  bool accepted;
};

TEST(Dispatch, ChecksArgumentsBeforeAnyBodyRuns) {
  // e2e_log and open_main run without a Desk, so an accepted call reaches its
  // body (answering null) while a rejected one answers the shell's text.
  // For Desk commands an accepted call answers "still starting".
  const std::vector<ArgCase> cases = {
      {"e2e_log", Json{{"line", "hello"}}, true},
      {"e2e_log", Json::object(), false},                      // missing
      {"e2e_log", Json{{"line", nullptr}}, false},             // null required
      {"e2e_log", Json{{"line", 3}}, false},                   // wrong type
      {"e2e_log", Json::array({"hello"}), false},              // not an object
      {"e2e_log", Json("line"), false},                        // not an object
      {"open_main", Json(nullptr), true},                      // no object at all: empty
      {"open_main", Json{{"extra", 1}}, true},                 // unknown keys are ignored
      {"discard", Json{{"id", nullptr}}, true},                // null optional
      {"discard", Json{{"id", 5}}, false},                     // wrong type optional
      {"set_mic", Json{{"name", nullptr}}, true},
      {"start_recording", Json{{"consent", "verbal"}}, false},  // no video
      {"start_recording", Json{{"video", "yes"}, {"consent", "verbal"}}, false},
      {"start_recording", Json{{"video", false}, {"consent", "verbal"}, {"mic", nullptr}}, true},
      {"stop_recording", Json{{"sendNow", 1}}, false},
      {"save_note", Json{{"id", "a"}}, false},
      {"sign_in", Json{{"email", "a@b.c"}, {"password", "pw"}}, true},
  };
  fake::App app;
  for (const ArgCase& c : cases) {
    Outcome outcome = invoke(app, c.command, c.args);
    ASSERT_TRUE(outcome.handled) << c.command;
    bool shell_rejection = !outcome.answer && outcome.answer.error().starts_with("invalid args");
    EXPECT_EQ(!shell_rejection, c.accepted) << c.command << " " << c.args.dump();
  }
}

TEST(Dispatch, BodiesWithoutDeskRunBeforeSetup) {
  fake::App app;
  Outcome log = invoke(app, "e2e_log", Json{{"line", "patient said"}});
  ASSERT_TRUE(log.answer.has_value());
  EXPECT_TRUE(log.answer->is_null());
  Outcome open = invoke(app, "open_main", Json::object());
  ASSERT_TRUE(open.answer.has_value());
  EXPECT_EQ(app.fake_windows().calls,
            (std::vector<std::string>{"show main", "unminimize main", "focus main", "hide ves"}));
}

}  // namespace
