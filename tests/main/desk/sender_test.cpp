// The background sender on a fake clock, with a real store and the stand-in
// over real sockets: what it sends and skips, its back-off, one sender at a
// time, and a kick that arrives while it is deciding to stop.
#include "main/desk/sending.hpp"

#include "main/desk/sending_support.hpp"

namespace {

using namespace sending_test;

standin::Fault patients_fail(int status, int times) {
  return {.method = "POST", .path = "/api/v1/patients", .status = status, .body = "{}", .times = times};
}
standin::Fault patients_pass() {
  return {.method = "POST", .path = "/api/v1/patients", .act = standin::Fault::Act::pass};
}

std::vector<std::string> names(const std::vector<fake::Event>& events) {
  std::vector<std::string> found;
  for (auto& e : events) found.push_back(e.name == "sent" ? "sent" : e.name + " " + e.payload.dump());
  return found;
}

class SenderTest : public support::StandinTest {
 protected:
  static void kick(RoadApp& road) { app::visit::kick(road.desk(), road.app(), road.app().runtime()); }
  // Waits (in real time) until the sender has stopped.
  static bool stopped(RoadApp& road) {
    return road::eventually([&] { return !road.desk().sender.is_kicking.load() && road.app().runtime().running() == 0; });
  }
  // A visit of the signed-in clinician whose every send fails with 503.
  static void keep_failing_visit(RoadApp& road) {
    road.keep_visit(road.owned_by(road.sign_in()), audio);
    server().script(patients_fail(503, -1));
  }
  // Signs out and lets a sender waiting on a manual clock find that out.
  static bool stop(RoadApp& road, fake::Clock& clock) {
    road.sign_out();
    return road::eventually([&] {
      clock.advance(300s);
      return !road.desk().sender.is_kicking.load() && road.app().runtime().running() == 0;
    });
  }
};

TEST_F(SenderTest, WithoutASessionItStopsAtOnceAndSaysNothing) {
  fake::Clock clock{true};
  RoadApp road{clock, url()};
  road.keep_visit(road.owned_by("usr_x"), audio);

  kick(road);
  ASSERT_TRUE(stopped(road));
  EXPECT_THAT(road.events(), IsEmpty());
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(road.desk().local_store.waiting().size(), 1u);
}

TEST_F(SenderTest, SendsEveryVisitOldestFirstAndSkipsThoseOfAnotherAccount) {
  fake::Clock clock{true};
  RoadApp road{clock, url()};
  std::string me = road.sign_in();
  store::Unsent first = road.keep_visit(road.owned_by(me), audio);
  store::Unsent theirs = road.keep_visit(road.owned_by("usr_someone_else"), audio);
  store::Unsent third = road.keep_visit(road.owned_by(me), audio);
  store::Unsent fourth = road.keep_visit(road.owned_by(me), audio);

  kick(road);
  ASSERT_TRUE(stopped(road));

  auto events = road.events();
  EXPECT_THAT(names(events), ElementsAre("sending null", "visits null", "sent", "send-failed \"other_account\"",
                                         "sending null", "visits null", "sent", "sending null", "visits null",
                                         "sent"));
  std::vector<std::string> sent_ids;
  for (auto& e : events)
    if (e.name == "sent") sent_ids.push_back(e.payload.get<std::string>());
  std::vector<std::string> uploaded;
  for (auto& u : road::uploads()) uploaded.push_back(u.path);
  ASSERT_EQ(sent_ids.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(uploaded[i], "/api/v1/appointments/" + sent_ids[i] + "/audio");
  EXPECT_THAT(road.desk().local_store.waiting(), ::testing::SizeIs(1));
  EXPECT_TRUE(theirs.exists());
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(SenderTest, PassingFailuresBackOffFrom15sDoublingTo300sAndBackTo15AfterASuccess) {
  fake::Clock clock{true};
  RoadApp road{clock, url()};
  std::string me = road.sign_in();
  road.keep_visit(road.owned_by(me), audio);
  road.keep_visit(road.owned_by(me), audio);
  server().script(patients_fail(503, 7));
  server().script(patients_pass());
  server().script(patients_fail(502, 1));

  kick(road);
  ASSERT_TRUE(stopped(road));
  EXPECT_EQ(clock.sleeps(), (std::vector<base::Duration>{15s, 30s, 60s, 120s, 240s, 300s, 300s, 15s}));
  std::vector<std::string> failures;
  int sent = 0;
  for (auto& e : road.events()) {
    if (e.name == "send-failed") failures.push_back(e.payload.get<std::string>());
    if (e.name == "sent") ++sent;
  }
  std::vector<std::string> expected(7, "server_503");
  expected.push_back("server_502");
  EXPECT_EQ(failures, expected);
  EXPECT_EQ(sent, 2);
  EXPECT_TRUE(road.desk().local_store.waiting().empty());
}

TEST_F(SenderTest, AnUnreachableServiceIsRetriedForAsLongAsASessionLasts) {
  fake::Clock clock{true};
  RoadApp road{clock, "http://127.0.0.1:" + std::to_string(support::closed_port())};
  road.sign_in();  // the stand-in's session; the user id comes from the keychain
  store::Unsent visit = road.keep_visit(road.owned_by(*road.app().fake_keychain().peek(road::session_service, "user")),
                                        audio);

  kick(road);
  ASSERT_TRUE(road::eventually([&] { return clock.sleeps().size() >= 9; }));
  road.sign_out();
  ASSERT_TRUE(stopped(road));
  auto sleeps = clock.sleeps();
  EXPECT_EQ(std::vector<base::Duration>(sleeps.begin(), sleeps.begin() + 9),
            (std::vector<base::Duration>{15s, 30s, 60s, 120s, 240s, 300s, 300s, 300s, 300s}));
  for (auto& e : road.events()) EXPECT_EQ(e, (fake::Event{"send-failed", "offline"}));
  EXPECT_TRUE(visit.exists());
}

// A store that cannot be changed, as on a disk gone read-only: however
// often the sender runs, a visit is made on the service and uploaded at most
// once, and no run goes round without its back-off.
TEST_F(SenderTest, AVisitTheStoreCannotChangeIsSentAtMostOnce) {
  struct Case {
    const char* what;
    bool made_before;  // the service's ids were kept while the store still took them
    std::size_t appointments, uploads;
  };
  const Case cases[] = {
      {"the record cannot take the service's ids", false, 0, 0},
      {"the ids were kept, the folder cannot be deleted", true, 1, 1},
  };
  for (const Case& c : cases) {
    server().reset();
    fake::Clock clock{true};
    RoadApp road{clock, url()};
    std::string me = road.sign_in();
    store::Meta meta = road.owned_by(me);
    if (c.made_before) ASSERT_TRUE(app::visit::create_visit(road.api(), meta)) << c.what;
    store::Unsent visit = road.keep_visit(meta, audio);
    support::FrozenFolder frozen(visit.dir());
    if (!frozen.frozen()) GTEST_SKIP() << frozen.why();

    for (int run = 0; run < 3; ++run) {
      kick(road);
      EXPECT_TRUE(stopped(road)) << c.what << ", run " << run;
    }
    road.sign_out();  // ends a sender that would not stop by itself
    ASSERT_TRUE(stopped(road)) << c.what;

    EXPECT_EQ(road::requests_to("/api/v1/appointments", "POST").size(), c.appointments) << c.what;
    EXPECT_EQ(road::requests_to("/api/v1/patients", "POST").size(), c.appointments) << c.what;
    EXPECT_EQ(road::uploads().size(), c.uploads) << c.what;
    EXPECT_TRUE(clock.sleeps().empty()) << c.what;
    EXPECT_TRUE(visit.exists()) << c.what;
  }
}

TEST_F(SenderTest, AForegroundUploadMakesItWait2sSilently) {
  fake::Clock clock;
  RoadApp road{clock, url()};
  std::string me = road.sign_in();
  road.keep_visit(road.owned_by(me), audio);
  road.desk().sender.is_sending = true;  // as if stop_recording were uploading

  kick(road);
  clock.await_blocked(1);
  EXPECT_EQ(clock.sleeps(), (std::vector<base::Duration>{2s}));
  clock.advance(2s);
  ASSERT_TRUE(road::eventually([&] { return clock.sleeps().size() == 2; }));
  EXPECT_EQ(clock.sleeps(), (std::vector<base::Duration>{2s, 2s}));
  EXPECT_THAT(road.events(), IsEmpty());

  road.desk().sender.is_sending = false;
  clock.advance(2s);
  ASSERT_TRUE(stopped(road));
  EXPECT_THAT(names(road.events()), ElementsAre("sending null", "visits null", "sent"));
}

TEST_F(SenderTest, ASignOutDuringTheBackOffEndsTheRunAfterTheWait) {
  fake::Clock clock;
  RoadApp road{clock, url()};
  keep_failing_visit(road);

  kick(road);
  clock.await_blocked(1);
  road.sign_out();
  EXPECT_TRUE(road.desk().sender.is_kicking);  // the wait ends as planned
  clock.advance(15s);
  ASSERT_TRUE(stopped(road));
  EXPECT_THAT(names(road.events()), ElementsAre("send-failed \"server_503\""));
  EXPECT_EQ(road::requests_to("/api/v1/patients").size(), 1u);
}

TEST_F(SenderTest, TwoKicksMakeOneSender) {
  fake::Clock clock;
  RoadApp road{clock, url()};
  keep_failing_visit(road);

  kick(road);
  kick(road);
  clock.await_blocked(1);
  std::this_thread::sleep_for(50ms);  // room for a second sender to show itself
  EXPECT_EQ(road.app().runtime().running(), 1);
  EXPECT_EQ(clock.blocked(), 1);
  EXPECT_EQ(road::requests_to("/api/v1/patients").size(), 1u);
  ASSERT_TRUE(stop(road, clock));
}

TEST_F(SenderTest, AKickWhileTheSenderDecidesToStopRunsItAgain) {
  fake::Clock clock{true};
  RoadApp road{clock, url()};
  std::string me = road.sign_in();
  app::Desk& desk = road.desk();

  // A sender that has found nothing left stops when nobody kicked since.
  desk.sender.is_kicking = true;
  EXPECT_TRUE(app::visit::sender_may_stop(desk));
  EXPECT_FALSE(desk.sender.is_kicking);

  // The sender has just listed an empty store when a visit is finished and
  // kicked: the kick finds is_kicking still set and starts nothing.
  desk.sender.is_kicking = true;
  store::Unsent visit = road.keep_visit(road.owned_by(me), audio);
  kick(road);
  EXPECT_EQ(road.app().runtime().running(), 0);
  // Deciding to stop, the sender sees the kick and goes on instead.
  EXPECT_FALSE(app::visit::sender_may_stop(desk));
  EXPECT_TRUE(desk.sender.is_kicking);
  app::visit::sender_task(desk, road.app(), road.app().runtime());
  EXPECT_FALSE(desk.sender.is_kicking);
  EXPECT_FALSE(std::filesystem::exists(visit.dir()));
  EXPECT_THAT(names(road.events()), ElementsAre("sending null", "visits null", "sent"));
}

TEST_F(SenderTest, AVisitKeptWhileTheSenderRunsIsSentInTheSameRun) {
  fake::Clock clock{true};
  RoadApp road{clock, url()};
  std::string me = road.sign_in();
  road.keep_visit(road.owned_by(me), audio);
  // The first upload is held up while a second visit is finished and kicked.
  server().script({.method = "POST", .path = "/api/v1/patients", .act = standin::Fault::Act::pass, .delay = 300ms});

  kick(road);
  ASSERT_TRUE(road::eventually([&] { return road.desk().sender.is_sending.load(); }));
  road.keep_visit(road.owned_by(me), audio);
  kick(road);
  ASSERT_TRUE(stopped(road));
  EXPECT_TRUE(road.desk().local_store.waiting().empty());
  EXPECT_EQ(road::uploads().size(), 2u);
}

}  // namespace
