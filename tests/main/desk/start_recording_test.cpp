// Starting a recording with a stand-in recorder, a real store in a fresh
// folder, the service stand-in over real sockets and a clock the test moves:
// the guards in their order, the visit record, what a failed start leaves on
// disk, the owner, and the 3 s wait for the visit's creation.
#include "main/desk/visit.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "road/road_app.hpp"
#include "support/fake_clock.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using road::RoadApp;
namespace fs = std::filesystem;

// What the stand-in recorder was asked to do.
struct StarterLog {
  // Raised only after the fields below are filled in, so a test that sees the count can read them.
  // Atomic because a start may run on another thread.
  std::atomic<int> calls{0};
  std::mutex mutex;
  fs::path mixed;
  // Empty for a visit in person. For a video visit the microphone's file comes first and the
  // call's second.
  std::optional<app::visit::SidePaths> sides;
  std::optional<std::string> mic;
  bool video = false;
};

// Builds a recorder that notes its arguments in the log and then answers with whatever outcome
// returns. The log is shared by pointer, so the returned function may outlive the caller's own
// handle. Outcome may also throw, and the exception then passes straight through to the code under
// test.
app::visit::Starter starter_that(std::shared_ptr<StarterLog> log, std::function<app::visit::Starter::result_type()> outcome) {
  return [log, outcome](const fs::path& mixed, std::optional<app::visit::SidePaths> sides, std::optional<std::string> mic,
                        rec::Mics&, bool video) {
    {
      std::lock_guard lock(log->mutex);
      log->mixed = mixed;
      log->sides = sides;
      log->mic = mic;
      log->video = video;
    }
    // Counted before outcome runs, so a start that fails or throws counts as a call too.
    ++log->calls;
    auto made = outcome();
    // As a recorder does: the file exists once the start has been reported.
    if (made) road::write_file(mixed, road::bytes_of("RIFF....WAVE"));
    return made;
  };
}
// Passed by name as the outcome of a start that succeeds; each call makes a new recording object.
app::visit::Starter::result_type started() { return std::make_unique<road::EndedRecording>(); }

// Lists subfolders only, so a plain file in the directory is not counted. With the error code, a
// directory that does not exist gives an empty list instead of an exception. The order is whatever
// the file system yields, which is why callers check for exactly one folder before they use the
// first.
std::vector<fs::path> folders_in(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_directory()) found.push_back(e.path());
  return found;
}

bool is_live(app::Desk& desk) {
  return desk.live.with([](const std::optional<app::LiveVisit>& live) { return live.has_value(); });
}
// Tells whether Desk holds a creation task, not whether that task is still running; the latter is
// asked of the task itself.
bool has_rec_task(app::Desk& desk) {
  return desk.rec_task.with([](const std::optional<base::Task<void>>& task) { return task.has_value(); });
}

app::visit::StartRequest in_person() {
  return {.video = false, .consent = "written", .mic = "Desk Microphone", .patient_name = "Ada Park"};
}

// The 1234 passed as the time must come back as consent_at in every case. Fields left out of an
// expected record keep their defaults, so a dropped id or a blank name has to end up the same as
// one never given.
TEST(LiveMeta, TheVisitRecordFollowsTheClinicianChoices) {
  // U+00E9 takes two bytes in UTF-8, so these 200 characters are 400 bytes. The case that uses
  // them adds a 201st and expects just that one to go, which a limit counted in bytes would fail.
  const std::string two_byte_200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    const char* what;
    app::visit::StartRequest request;
    store::Meta meta;
  };
  // Only the exact text "written" counts as written consent; other case, a leading space or
  // another word all give "verbal". An id that is too long (65 characters here) or contains a
  // slash is left out, and the record is made without it.
  const Case cases[] = {
      {"written consent, in person",
       {.video = false, .consent = "written"},
       {.consent = "written", .consent_at = 1234, .mode = "person"}},
      {"video", {.video = true, .consent = "verbal"}, {.consent = "verbal", .consent_at = 1234, .mode = "video"}},
      {"consent in another case", {.consent = "Written"}, {.consent = "verbal", .consent_at = 1234, .mode = "person"}},
      {"consent with a space", {.consent = " written"}, {.consent = "verbal", .consent_at = 1234, .mode = "person"}},
      {"consent anything else", {.consent = "nod"}, {.consent = "verbal", .consent_at = 1234, .mode = "person"}},
      {"safe ids kept",
       {.consent = "verbal", .template_id = "tpl_soap", .patient_id = "pat-7_A"},
       {.patient_id = "pat-7_A", .consent = "verbal", .consent_at = 1234, .mode = "person", .template_id = "tpl_soap"}},
      {"unsafe ids dropped",
       {.consent = "verbal", .template_id = std::string(65, 't'), .patient_id = "pat/../x"},
       {.consent = "verbal", .consent_at = 1234, .mode = "person"}},
      {"name trimmed of every white space",
       {.consent = "verbal", .patient_name = "\u00a0 Ada Park\t\u3000"},
       {.patient_name = "Ada Park", .consent = "verbal", .consent_at = 1234, .mode = "person"}},
      {"blank name", {.consent = "verbal", .patient_name = " \u2003 "},
       {.consent = "verbal", .consent_at = 1234, .mode = "person"}},
      {"long name cut to 200 characters", {.consent = "verbal", .patient_name = std::string(250, 'a')},
       {.patient_name = std::string(200, 'a'), .consent = "verbal", .consent_at = 1234, .mode = "person"}},
      {"200 two-byte characters kept whole", {.consent = "verbal", .patient_name = two_byte_200 + "\u00e9"},
       {.patient_name = two_byte_200, .consent = "verbal", .consent_at = 1234, .mode = "person"}},
  };
  for (const Case& c : cases) EXPECT_EQ(app::visit::live_meta(c.request, 1234), c.meta) << c.what;
}

class StartTest : public support::StandinTest {
 protected:
  fake::Clock clock;  // manual: only the creation wait uses it
  // Declared after the clock it is built on, so it is also destroyed before it.
  RoadApp road{clock, url()};
  std::shared_ptr<StarterLog> log = std::make_shared<StarterLog>();

  // Blocks until the start has answered. Tests that must move the clock or look at Desk in the
  // meantime call it through std::async.
  base::Answer start(const app::visit::StartRequest& request, const app::visit::Starter& starter) {
    return app::visit::start(road.desk(), road.app().runtime(), request, starter);
  }
  base::Answer start(const app::visit::StartRequest& request = in_person()) {
    return start(request, starter_that(log, started));
  }
  // Reads the record back from the visit's folder, so it shows what was written to disk and not
  // what Desk has in memory. Empty when no visit is live or the record cannot be read.
  std::optional<store::Meta> live_record() {
    return road.desk().live.with([](std::optional<app::LiveVisit>& live) -> std::optional<store::Meta> {
      if (!live) return std::nullopt;
      return live->unsent.read_meta(store::files::recording_meta);
    });
  }
};

// Each row also sets the conditions of the rows below it, so its answer can only come from the
// guard that is checked first. With updating, locked and starting all set, for example, the
// update's message must win over keychain_locked.
TEST_F(StartTest, TheGuardsComeInTheirOrder) {
  struct Case {
    const char* what;
    bool running, updating, locked, starting;
    base::Answer answer;
  };
  const Case cases[] = {
      {"a visit records", true, true, true, true, base::Json(nullptr)},
      {"an update installs", false, true, true, true, std::unexpected("Updating Tallowmere. One moment.")},
      {"a temporary store key", false, false, true, true, std::unexpected("keychain_locked")},
      {"another start is under way", false, false, false, true, base::Json(nullptr)},
  };
  for (const Case& c : cases) {
    // A separate app for each row, because the locked store is chosen when the app is built.
    RoadApp guarded{clock, url(), {.locked = c.locked}};
    app::Desk& desk = guarded.desk();
    if (c.running) {
      // This folder is only named, not made, so the check below can still expect an empty visits
      // directory.
      desk.live.set(app::LiveVisit{std::make_unique<road::EndedRecording>(),
                                   store::Unsent(guarded.visits() / "000000000000001-aaaaaaaa", store::locked_key())});
    }
    desk.updater.is_updating = c.updating;
    desk.is_starting = c.starting;

    EXPECT_EQ(app::visit::start(desk, guarded.app().runtime(), in_person(), starter_that(log, started)), c.answer) << c.what;
    EXPECT_EQ(desk.is_starting, c.starting) << c.what;  // left as the other start left it
    EXPECT_THAT(folders_in(guarded.visits()), IsEmpty()) << c.what;
    EXPECT_EQ(log->calls, 0) << c.what;
    EXPECT_THAT(guarded.events(), IsEmpty()) << c.what;
    desk.live.take();
  }
}

TEST_F(StartTest, AStartRecordsIntoANewFolderAndPlacesTheVisitInDesk) {
  std::string me = road.sign_in();
  // Nobody moves the manual clock in this test, so the 3 s can't run out: the start returns only
  // because the creation has ended.
  ASSERT_EQ(start(), base::Json(nullptr));

  auto folders = folders_in(road.visits());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(log->mixed, folders[0] / "recording.wav");
  EXPECT_FALSE(log->sides);
  EXPECT_EQ(log->mic, "Desk Microphone");
  EXPECT_FALSE(log->video);
  auto meta = live_record();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->owner, me);
  EXPECT_EQ(meta->patient_name, "Ada Park");
  EXPECT_EQ(meta->consent, "written");
  // The creation ended within the wait and wrote its ids.
  EXPECT_TRUE(meta->patient_id);
  EXPECT_TRUE(meta->appointment_id);
  EXPECT_FALSE(has_rec_task(road.desk()));
  EXPECT_FALSE(road.desk().is_starting);
}

TEST_F(StartTest, AVideoVisitAlsoRecordsBothSides) {
  road.sign_in();
  ASSERT_EQ(start({.video = true, .consent = "verbal"}), base::Json(nullptr));
  auto folders = folders_in(road.visits());
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_TRUE(log->sides);
  EXPECT_EQ(log->sides->first, folders[0] / "recording-mic.wav");
  EXPECT_EQ(log->sides->second, folders[0] / "recording-call.wav");
  EXPECT_TRUE(log->video);
  EXPECT_EQ(live_record()->mode, "video");
}

// An error the recorder returns is passed on word for word, while an exception becomes one fixed
// sentence. In each case the new folder must be gone again.
TEST_F(StartTest, AFailedRecorderStartDeletesTheFolder) {
  struct Case {
    const char* what;
    std::function<app::visit::Starter::result_type()> outcome;
    std::string answer;
  };
  const Case cases[] = {
      {"no microphone", [] { return std::unexpected(std::string(rec::no_microphone)); }, rec::no_microphone},
      {"screen permission", [] { return std::unexpected(std::string("screen_permission")); }, "screen_permission"},
      {"the start task ends abnormally",
       []() -> app::visit::Starter::result_type { throw std::runtime_error("device exploded"); },
       "Recording could not start."},
  };
  road.sign_in();
  // The cases share one app, so each round also needs the one before to have cleaned up: a
  // leftover is_starting or live visit would make the next start answer null without calling the
  // recorder.
  for (const Case& c : cases) {
    auto answer = start(in_person(), starter_that(log, c.outcome));
    EXPECT_EQ(answer, base::Answer(std::unexpected(c.answer))) << c.what;
    EXPECT_THAT(folders_in(road.visits()), IsEmpty()) << c.what;
    EXPECT_FALSE(is_live(road.desk())) << c.what;
    EXPECT_FALSE(road.desk().is_starting) << c.what;
  }
  // Nothing is created on the service for a visit that never recorded.
  EXPECT_THAT(road::requests_to("/api/v1/patients"), IsEmpty());
}

TEST_F(StartTest, AStoreThatCannotTakeTheVisitIsReported) {
  // The visits folder cannot be made under a file.
  RoadApp blocked{clock, url(), {.visits = road.visits() / "a-file" / "visits"}};
  // A plain file in the place of a parent folder stops the creation even for root, which
  // permission bits would not.
  road::write_file(road.visits() / "a-file", road::bytes_of("x"));
  EXPECT_EQ(app::visit::start(blocked.desk(), blocked.app().runtime(), in_person(), starter_that(log, started)),
            base::Answer(std::unexpected(rec::no_space)));
  EXPECT_FALSE(blocked.desk().is_starting);
  // The recorder is not asked until the visit has its place in the store.
  EXPECT_EQ(log->calls, 0);
}

// Unlike a failed recorder start, a record that can't be written leaves its new folder behind. A
// tiny tmpfs filled to its limit brings this about.
TEST_F(StartTest, ARecordThatCannotBeWrittenLeavesTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  support::TempDir small;
  if (::mount("tmpfs", small.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  fs::create_directories(small.path() / "visits");
  // Takes up the whole 8k of the mount. A new visit folder can still be made, but the record's
  // bytes find no room.
  road::write_file(small.path() / "filler", road::Bytes(8192, 1));
  {
    // The inner scope destroys the app before the tmpfs is unmounted. Use EXPECT and not ASSERT in
    // here: a failed ASSERT would return early and leave the mount behind.
    RoadApp full{clock, url(), {.visits = small.path() / "visits"}};
    EXPECT_EQ(app::visit::start(full.desk(), full.app().runtime(), in_person(), starter_that(log, started)),
              base::Answer(std::unexpected(rec::no_space)));
    EXPECT_EQ(folders_in(small.path() / "visits").size(), 1u);
    EXPECT_FALSE(full.desk().is_starting);
    EXPECT_EQ(log->calls, 0);
  }
  ::umount2(small.path().c_str(), MNT_DETACH);
}

TEST_F(StartTest, TheOwnerComesFromTheKeychainElseTheServiceElseNobody) {
  std::string me = road.sign_in();
  ASSERT_EQ(start(), base::Json(nullptr));
  EXPECT_EQ(live_record()->owner, me);
  // The keychain already had the user id, so the service was not asked.
  EXPECT_THAT(road::requests_to("/api/auth/get-session"), IsEmpty());
  // Without this the next start would find a visit recording, answer null and do nothing, and the
  // checks after it would read the old record.
  road.desk().live.take();

  // Only the token is stored: the service names the user.
  road.app().fake_keychain().remove(road::session_service, "user");
  ASSERT_EQ(start(), base::Json(nullptr));
  EXPECT_EQ(live_record()->owner, me);
  // Counts all requests since the test began; the first start added none, so this one is the
  // second start's.
  EXPECT_EQ(road::requests_to("/api/auth/get-session").size(), 1u);
  road.desk().live.take();

  // Signed out: the visit records all the same, for nobody.
  road.sign_out();
  ASSERT_EQ(start(), base::Json(nullptr));
  auto meta = live_record();
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->owner);
  EXPECT_FALSE(meta->patient_id);  // the creation failed and wrote nothing
}

// The user id is asked for after is_starting is set and before the recorder is called. A slow
// answer from the service holds the first start at that point.
TEST_F(StartTest, ASecondStartWhileTheFirstAsksForTheUserIdDoesNothing) {
  road.sign_in();
  // With no user id in the keychain the start has to ask the service, where the delay scripted
  // below applies.
  road.app().fake_keychain().remove(road::session_service, "user");
  server().script({.method = "GET", .path = "/api/auth/get-session", .act = standin::Fault::Act::pass, .delay = 1s});

  auto first = std::async(std::launch::async, [&] { return start(); });
  // Makes sure the first start holds the flag, or the second call might be the one that records.
  ASSERT_TRUE(road::eventually([&] { return road.desk().is_starting.load(); }));
  // Null is also the answer of a start that succeeds, so only the recorder's call count tells the
  // two apart.
  EXPECT_EQ(start(), base::Json(nullptr));
  EXPECT_EQ(log->calls, 0);
  EXPECT_EQ(first.get(), base::Json(nullptr));
  EXPECT_EQ(log->calls, 1);
  EXPECT_EQ(folders_in(road.visits()).size(), 1u);
  EXPECT_TRUE(is_live(road.desk()));
}

TEST_F(StartTest, ACreationEndingWithinThe3sLeavesNoTask) {
  road.sign_in();
  // 300 ms of real time, while the clock of the wait moves 1 s.
  server().script({.method = "POST", .path = "/api/v1/patients", .act = standin::Fault::Act::pass, .delay = 300ms});
  auto answer = std::async(std::launch::async, [&] { return start(); });
  // The start must already be waiting on the clock; an advance made earlier would not count
  // towards its 3 s.
  clock.await_blocked(1);
  clock.advance(1s);
  EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);  // still within the 3 s
  EXPECT_FALSE(is_live(road.desk()));
  // The clock stays at 1 s from here, so it is the end of the creation, after 300 ms of real time,
  // that lets the start return.
  EXPECT_EQ(answer.get(), base::Json(nullptr));
  EXPECT_FALSE(has_rec_task(road.desk()));
  EXPECT_TRUE(live_record()->appointment_id);
}

// The delay runs in real time and the 3 s on the manual clock, so the test can pass the limit at
// once while the service still holds back its reply.
TEST_F(StartTest, ACreationOutlastingThe3sIsLeftRunningInRecTask) {
  road.sign_in();
  server().script({.method = "POST", .path = "/api/v1/patients", .act = standin::Fault::Act::pass, .delay = 2s});
  auto answer = std::async(std::launch::async, [&] { return start(); });
  clock.await_blocked(1);

  // While the start waits, the recording runs but nothing sees it.
  EXPECT_FALSE(is_live(road.desk()));
  EXPECT_EQ(road.invoke("rec_stats"), base::Json({{"recording", false}}));
  // The visit is placed in Desk only when the start's wait is over, so until then a stop finds
  // nothing to stop.
  EXPECT_EQ(road.invoke("stop_recording", {{"sendNow", false}}), base::Answer(std::unexpected("not_recording")));

  clock.advance(3s);
  EXPECT_EQ(answer.get(), base::Json(nullptr));
  EXPECT_TRUE(is_live(road.desk()));
  // Kept so that the same task can be asked again after the stop.
  auto task = road.desk().rec_task.get();
  ASSERT_TRUE(task);
  EXPECT_FALSE(task->finished());
  EXPECT_FALSE(live_record()->appointment_id);  // not yet

  // Stopping waits for the creation, so the kept record has both ids.
  auto stopped = road.invoke("stop_recording", {{"sendNow", false}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(task->finished());
  auto waiting = road.desk().local_store.waiting();
  ASSERT_EQ(waiting.size(), 1u);
  // A kept visit has its record under visit_meta; while it was live, the record was read from
  // recording_meta.
  auto kept = waiting[0].read_meta(store::files::visit_meta);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->appointment_id);
}

// The old task blocks on a promise the test holds, so a start that waited for it would hang, and a
// start that cancelled it would show in the last check.
TEST_F(StartTest, AnOlderCreationTaskIsReleasedNotCancelled) {
  road.sign_in();
  auto release = std::make_shared<std::promise<void>>();
  auto old = road.app().runtime().spawn([gate = release->get_future().share()] { gate.wait(); });
  road.desk().rec_task.set(old);

  ASSERT_EQ(start(), base::Json(nullptr));
  // The old handle is gone, and the new creation ended within the wait, so it left none of its
  // own.
  EXPECT_FALSE(has_rec_task(road.desk()));
  EXPECT_FALSE(old.finished());
  release->set_value();
  // Once the gate opens, the old task runs to its normal end, although Desk let go of it long
  // before.
  EXPECT_TRUE(old.wait());
}

}  // namespace
