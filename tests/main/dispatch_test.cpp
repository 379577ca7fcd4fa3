#include "main/dispatch.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "main/command_table.hpp"
#include "support/eventually.hpp"
#include "support/fake_app.hpp"
#include "support/fake_mics.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;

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
      {"copy_note", Json{{"text", "a"}, {"cut", nullptr}}, true},  // a copy, as from a caller that knows no cut
      {"copy_note", Json{{"text", "a"}, {"cut", "yes"}}, false},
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

// A loopback port whose connections the kernel takes and nobody answers: a
// request to it waits until the port closes, which resets them all.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1024) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no loopback port");
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { close(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Dispatch, AFloodOfAsynchronousCommandsIsAnsweredBusyBeyondTheBound) {
  SilentPort silent;
  support::TempDir dir;
  fake::App app;
  app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>(silent.url(), app.keychain()),
                                         store::Store{dir.path() / "visits", store::locked_key(), false},
                                         std::make_unique<fake::Mics>()));
  std::mutex mutex;
  std::vector<base::Answer> answers;
  auto keep = [&](base::Answer answer) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(answer));
  };
  auto sign_in = [&] {
    return app::dispatch(app, "sign_in", Json{{"email", "a@b.c"}, {"password", "pw"}}, keep);
  };
  auto busy_answers = [&] {
    std::lock_guard lock(mutex);
    return std::ranges::count_if(answers, [](const base::Answer& a) { return !a && a.error() == app::busy; });
  };

  // Every call beyond the bound is answered at once; those within it wait
  // on the service, each on a thread of its own.
  constexpr int beyond = 16;
  for (int i = 0; i < app::max_running_commands + beyond; ++i) ASSERT_TRUE(sign_in());
  EXPECT_EQ(busy_answers(), beyond);
  EXPECT_LE(app.runtime().running(), app::max_running_commands);

  // Once they end, the slots are free again.
  silent.close();
  EXPECT_TRUE(support::eventually(
      [&] {
        std::lock_guard lock(mutex);
        return answers.size() == std::size_t{app::max_running_commands + beyond};
      },
      60s));
  EXPECT_EQ(busy_answers(), beyond);
  ASSERT_TRUE(sign_in());
  app.runtime().wait_idle();
  std::lock_guard lock(mutex);
  ASSERT_FALSE(answers.back().has_value());
  EXPECT_NE(answers.back().error(), app::busy);
}

}  // namespace
