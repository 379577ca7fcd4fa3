/*
 * Exercises app::dispatch against a fake app: which names it takes, on which thread a command
 * answers, how arguments are checked and how many asynchronous commands may run at once. The
 * simpler tests go through invoke, which turns the answer callback into a plain Outcome. The tests
 * of the bound give Desk an Api pointed at a loopback port that never replies, so commands keep
 * their slots until the test closes that port. Their answers come in from several threads and are
 * collected under a mutex.
 */
#include "main/dispatch.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "main/command_table.hpp"
#include "store/files.hpp"
#include "support/eventually.hpp"
#include "support/fake_app.hpp"
#include "support/fake_mics.hpp"
#include "support/fake_recording.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;

// Written out by hand instead of being read from the command table, so a command that changes
// sides in the table fails a test.
const std::set<std::string> synchronous_names = {
    "session",  "mics",      "discard",        "open_main",       "e2e_log",        "open_privacy", "open_link",
    "copy_note", "quit_now", "rec_stats",      "set_mic",         "resume_capture", "mic_check_level",
    "mic_check_stop"};
// Together with the set above this makes 14 + 21 = 35 names, the size the table is held to.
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
      // Optional arguments are left out, so the result is the smallest object the argument check
      // should accept.
      if (spec.optional) continue;
      // Only strings are told apart: a required argument of another type is given true, so a
      // command that requires, say, a number needs its own branch here.
      args[std::string(spec.key)] = spec.type == app::Type::string ? Json("x") : Json(true);
    }
    return args;
  }
  // A name the table lacks gets the same empty object as a command without required arguments.
  return Json::object();
}

// What one call to dispatch did. If the callback never ran, the other fields keep their defaults,
// and answered_on is then the id of no thread.
struct Outcome {
  bool handled = false;
  // Says when the answer came, not where: a quick task on another thread can also answer before
  // dispatch returns. The routing test therefore checks this field for synchronous commands only.
  bool answered_before_return = false;
  std::thread::id answered_on;
  base::Answer answer;
};

// Blocks until a handled command has answered. The callback refers to locals of this function, so
// the wait is also what keeps them alive for a command that answers from another thread. A command
// that is handled but never answers would hang the test.
Outcome invoke(fake::App& app, std::string_view name, const Json& args) {
  Outcome outcome;
  std::promise<void> answered;
  // Atomic because the callback may read it on a task's thread while this thread sets it.
  std::atomic<bool> returned{false};
  outcome.handled = app::dispatch(app, name, args, [&](base::Answer answer) {
    outcome.answered_before_return = !returned;
    outcome.answered_on = std::this_thread::get_id();
    outcome.answer = std::move(answer);
    // Comes last: the waiting thread reads the outcome as soon as the future is ready, so the
    // three writes above must be done by then.
    answered.set_value();
  });
  returned = true;
  // For an unhandled name nobody fulfils the promise, and waiting here would never end.
  if (outcome.handled) answered.get_future().wait();
  return outcome;
}

TEST(Dispatch, TableHoldsExactlyTheThirtyFiveCommands) {
  std::set<std::string> names;
  for (const app::Command& command : app::command_table()) {
    names.insert(std::string(command.name));
    // Compares in both directions: a synchronous command missing from the list fails, and so does
    // a listed one that the table marks asynchronous.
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
  // The test calls dispatch from its own thread, which therefore plays the main thread.
  const auto main_thread = std::this_thread::get_id();
  // Walks the table itself, so a newly added command is covered without an edit here.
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

// Names must match exactly. "Session" and "SIGN_IN" show that case counts, "session " and "mics\n"
// that trailing whitespace is not trimmed.
TEST(Dispatch, NamesThatAreNoCommandAreNotHandled) {
  fake::App app;
  for (std::string name : {"Session", "quit", "", "session ", "SIGN_IN", "mics\n"}) {
    bool answered = false;
    // An unhandled name gives false and leaves the callback uncalled; the text for the caller
    // comes separately from unknown_command.
    EXPECT_FALSE(app::dispatch(app, name, Json::object(), [&](base::Answer) { answered = true; })) << name;
    EXPECT_FALSE(answered) << name;
  }
  EXPECT_EQ(app::unknown_command("quit"), "command quit not found");
}

struct ArgCase {
  const char* command;
  Json args;
  // Speaks of the argument check alone: a command that passes it may still answer an error.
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
    // A rejection is known by the start of its text. An answer with another error, such as the one
    // for a missing Desk, therefore counts as accepted.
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
  // Compares the whole log, so the order matters, and a window call made by e2e_log before it
  // would fail the test too.
  EXPECT_EQ(app.fake_windows().calls,
            (std::vector<std::string>{"show main", "unminimize main", "focus main", "hide ves"}));
}

// A loopback port whose connections the kernel takes and nobody answers: a
// request to it waits until the port closes, which resets them all.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which asks the kernel to pick a free one; getsockname below reads back
    // which one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Each call needs the one before it to have worked, and the chain stops at the first failure.
    // Nothing here calls accept, so the listen backlog is what holds the connections; the kernel
    // may cap the number asked for.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1024) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no loopback port");
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { close(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Tests call this early and the destructor calls it again; setting fd_ to -1 turns the second
  // call into a no-op, so a descriptor number reused meanwhile is not closed by mistake.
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
  // Runs on whichever thread answers, hence the lock. It refers to the mutex and the vector, which
  // are destroyed before app, so no command may still be running when the test returns.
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
  // Makes 16 calls more than the bound. dispatch returns true for the refused ones as well,
  // because busy is an answer to a known command and not an unknown name.
  for (int i = 0; i < app::max_running_commands + beyond; ++i) ASSERT_TRUE(sign_in());
  // Needs no waiting: the refusals have arrived by the time dispatch returns, and the calls that
  // got a slot cannot finish while the port is silent.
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
  // Still 16, so the held calls ended with some other answer than busy.
  EXPECT_EQ(busy_answers(), beyond);
  ASSERT_TRUE(sign_in());
  app.runtime().wait_idle();
  std::lock_guard lock(mutex);
  // The earlier answers were counted in before this last call was made, so the newest entry is its
  // own. With the port closed it fails, but for a different reason than a full bound.
  ASSERT_FALSE(answers.back().has_value());
  EXPECT_NE(answers.back().error(), app::busy);
}

// Every slot of the shared bound held by reads of a visit that a silent
// service never answers, as a visit left open through an outage holds them.
class HeldSlots : public ::testing::Test {
 protected:
  // Must exceed app::max_running_commands, or slots would stay free. The first test counts on
  // exactly reads minus that bound being refused.
  static constexpr int reads = 80;

  HeldSlots() {
    app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>(silent.url(), app.keychain()),
                                           store::Store{dir.path() / "visits", store::locked_key(), false},
                                           std::make_unique<fake::Mics>()));
  }
  // The held requests end only when the port closes.
  void TearDown() override {
    // Close first, then wait: in the other order the held requests would keep wait_idle from
    // returning. The wait also has to finish before the fixture's members go, since the callbacks
    // use the mutex and the answers.
    silent.close();
    app.runtime().wait_idle();
  }

  // Answers before dispatch returns are refusals: every body answers from a task.
  bool dispatch(const std::string& name, const Json& args) {
    // Shared ownership, because a held command answers long after this function has returned.
    // invoke can use plain locals only because it waits.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto refused = std::make_shared<std::atomic<bool>>(false);
    app::dispatch(app, name, args, [this, name, returned, refused](base::Answer answer) {
      if (!*returned) *refused = true;
      std::lock_guard lock(mutex);
      answers.emplace(name, std::move(answer));
    });
    *returned = true;
    return !*refused;
  }
  void hold_every_slot() {
    // The ids differ from apt-0 to apt-79. Return values are ignored here; the refusals are still
    // recorded under "visit".
    for (int i = 0; i < reads; ++i) dispatch("visit", Json{{"id", "apt-" + std::to_string(i)}});
  }
  std::size_t answered(const std::string& name) {
    std::lock_guard lock(mutex);
    return answers.count(name);
  }
  // Each answer as text: the JSON, or the error string after "error: ".
  std::vector<std::string> answers_of(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> found;
    // A multimap keeps equal keys in the order they were inserted, so the front of the result is
    // the earliest answer.
    for (auto [it, end] = answers.equal_range(name); it != end; ++it) found.push_back(shown(it->second));
    return found;
  }
  // Keeps successes and errors apart as text: Json("") is shown as two quote marks, Json(nullptr)
  // as null and an offline error as "error: offline".
  static std::string shown(const base::Answer& answer) { return answer ? answer->dump() : "error: " + answer.error(); }
  // A visit recording into a folder of the store, as start_recording leaves it.
  std::shared_ptr<std::atomic<int>> record() {
    store::Unsent visit = app.desk()->local_store.new_visit().value();
    EXPECT_TRUE(visit.save_live(store::default_meta()));
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the visit goes live.
    std::ofstream(visit.dir() / store::files::recording, std::ios::binary) << "RIFF....WAVE";
    auto finishes = std::make_shared<std::atomic<int>>(0);
    app.desk()->live.set(app::LiveVisit{std::make_unique<fake::Recording>(finishes), std::move(visit)});
    // The counter is shared with the fake recording, so a test can still read it after the
    // recording has been taken out of live.
    return finishes;
  }
  bool recording() {
    return app.desk()->live.with([](const std::optional<app::LiveVisit>& live) { return live.has_value(); });
  }

  SilentPort silent;
  support::TempDir dir;
  fake::App app;
  std::mutex mutex;
  std::multimap<std::string, base::Answer> answers;
};

TEST_F(HeldSlots, StopSignOutAndAccountDeletionAreNeverRefusedForWantOfASlot) {
  hold_every_slot();
  // Proves that the shared bound is full before the cases start; otherwise their being accepted
  // would show nothing.
  ASSERT_EQ(answers_of("visit").size(), std::size_t{reads - app::max_running_commands});

  struct Case {
    const char* command;
    Json args;
    bool ends_recording;  // before the service says a word
    base::Answer once_the_service_is_gone;
  };
  const std::vector<Case> cases = {
      {"stop_recording", Json{{"sendNow", false}}, true, Json("")},
      {"sign_out", Json::object(), true, Json(nullptr)},
      // The account is deleted only once the service has said so.
      {"delete_account", Json::object(), false, std::unexpected("offline")},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh recording, because the stop or sign-out before it has ended the last
    // one.
    auto finishes = record();
    // The message is only built when the assertion fails, and by then a refusal has been stored,
    // so front() has an element to return.
    ASSERT_TRUE(dispatch(c.command, c.args)) << c.command << " was refused: " << answers_of(c.command).front();
    if (c.ends_recording) {
      EXPECT_TRUE(support::eventually([&] { return !recording(); }, 60s)) << c.command;
      EXPECT_EQ(finishes->load(), 1) << c.command;
    }
  }
  // This answer arrives while the port is still silent: with sendNow false, stopping does not wait
  // for the service.
  EXPECT_TRUE(support::eventually([&] { return answered("stop_recording") == 1; }, 60s));
  EXPECT_EQ(answers_of("stop_recording").front(), shown(cases[0].once_the_service_is_gone));
  EXPECT_TRUE(fake::has_event(app.events(), "recording"));

  silent.close();
  for (const Case& c : cases) {
    EXPECT_TRUE(support::eventually([&] { return answered(c.command) == 1; }, 60s)) << c.command;
    // Comparing the whole list also shows that each command answered exactly once. Signing out
    // gives null even though the service was lost, while deleting the account reports offline.
    EXPECT_EQ(answers_of(c.command), std::vector<std::string>{shown(c.once_the_service_is_gone)}) << c.command;
  }
}

TEST_F(HeldSlots, AFloodOfThoseCommandsIsBoundedByTheirOwnSlots) {
  hold_every_slot();
  constexpr int beyond = 4;
  // The second command gets its full number of slots although the first has used up its own, so
  // the two do not share them.
  for (const char* command : {"sign_out", "delete_account"}) {
    int refused = 0;
    // Adds one for each refusal: the first own_slots calls are taken and the remaining 4 are
    // answered busy.
    for (int i = 0; i < app::own_slots + beyond; ++i) refused += dispatch(command, Json::object()) ? 0 : 1;
    EXPECT_EQ(refused, beyond) << command;
    EXPECT_EQ(answers_of(command), std::vector<std::string>(beyond, "error: busy")) << command;
  }
  // The ceiling is the shared bound plus own_slots for each entry of own_slot_commands, since
  // those slots come on top of the shared ones.
  EXPECT_LE(app.runtime().running(),
            app::max_running_commands + static_cast<int>(app::own_slot_commands.size()) * app::own_slots);
}

}  // namespace
