// Finishing and sending a visit, with a real store in a fresh folder and the
// stand-in over real sockets: the owner checks, one send at a time, what
// stays in the store after a failure, and when the background sender starts.
#include "main/desk/sending.hpp"

#include <cctype>

#include "main/desk/sending_support.hpp"
#include "main/desk/visit.hpp"

namespace {

using namespace sending_test;
using road::bytes_of;

class SendTest : public support::StandinTest {
 protected:
  // Declared before road, which takes it. Built with true, it lets back-off sleeps pass by
  // themselves and records them; the clocks built without it further down wait for advance().
  fake::Clock clock{true};
  RoadApp road{clock, url()};

  // Runs on the calling thread and returns when the send is over, so a test that needs two sends
  // at once starts its own thread.
  api::Sent send(const store::Unsent& visit) { return app::visit::send(road.desk(), road.app(), road.app().runtime().clock(), visit); }
  // Both ids of a visit created on the stand-in beforehand.
  store::Meta created(const std::string& owner) {
    // The returned record holds both ids, so a later send goes straight to the audio. Clearing the
    // log here also drops whatever the test had sent before.
    store::Meta meta = road.owned_by(owner);
    EXPECT_TRUE(app::visit::create_visit(road.api(), meta));
    server().clear_log();
    return meta;
  }
  // Lets the patient and the appointment through, then fails every other POST.
  void fail_uploads(int status) {
    server().script({.method = "POST", .path = "/api/v1/patients", .act = standin::Fault::Act::pass});
    server().script({.method = "POST", .path = "/api/v1/appointments", .act = standin::Fault::Act::pass});
    // With no path this matches any POST, and -1 keeps it in force until the faults are cleared.
    // The two passes above are used up by one visit, so a second new visit would already fail at
    // its patient.
    server().script({.method = "POST", .status = status, .body = "{}", .times = -1});
  }
};

TEST_F(SendTest, OnlyTheClinicianWhoRecordedAVisitSendsIt) {
  struct Case {
    const char* what;
    std::optional<std::string> owner;  // "me": the signed-in clinician
    bool signed_in;
    std::string result;
  };
  // The "ME" row uses the real id in capitals, which shows that owners are compared exactly, case
  // included.
  const Case cases[] = {
      {"no owner", std::nullopt, true, "owner_unknown"},
      {"another clinician", "usr_someone_else", true, "other_account"},
      {"the owner's id with another case", "ME", true, "other_account"},
      {"nobody signed in", "me", false, "signed_out"},
  };
  for (const Case& c : cases) {
    // Signing in comes before signing out because the signed-out row still needs the clinician's
    // id as its owner. It also restores the session for the row after it.
    std::string me = road.sign_in();
    if (!c.signed_in) road.sign_out();
    std::optional<std::string> owner = c.owner == "me" ? std::optional(me) : c.owner;
    if (c.owner == "ME") {
      owner = me;
      for (char& ch : *owner) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    server().clear_log();
    store::Unsent visit = road.keep_visit(road.owned_by(owner), audio);

    auto sent = send(visit);
    ASSERT_FALSE(sent) << c.what;
    EXPECT_EQ(sent.error(), c.result) << c.what;
    // A refused visit must stay in the store: the right clinician can still send it later.
    EXPECT_TRUE(visit.exists()) << c.what;
    EXPECT_THAT(road::uploads(), IsEmpty()) << c.what;
    EXPECT_FALSE(road.desk().sender.is_sending) << c.what;
    EXPECT_FALSE(road.desk().last_sent.get()) << c.what;
    // Removed by hand, since the refusal left it there and the next row should start without it.
    visit.remove();
  }
}

TEST_F(SendTest, ASentVisitLeavesTheStoreAndBecomesTheLastSent) {
  std::string me = road.sign_in();
  store::Unsent visit = road.keep_visit(road.owned_by(me), audio);

  auto sent = send(visit);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_FALSE(std::filesystem::exists(visit.dir()));
  EXPECT_EQ(road.desk().last_sent.get(), *sent);
  // "sending" comes once the appointment exists, "visits" once the visit has gone through.
  EXPECT_THAT(road.event_names(), ElementsAre("sending", "visits"));
  auto up = road::uploads();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].path, "/api/v1/appointments/" + *sent + "/audio");
  // The service gets the opened audio, not the sealed bytes from the folder, and without side
  // tracks it is the whole body.
  EXPECT_EQ(up[0].body, std::string(audio.begin(), audio.end()));
  EXPECT_FALSE(road.desk().sender.is_sending);
}

TEST_F(SendTest, AKeptVideoVisitSendsItsSideTracks) {
  std::string me = road.sign_in();
  road::Bytes mic = bytes_of("RIFF....WAVE-the-mic-track-----!");
  road::Bytes call = bytes_of("RIFF....WAVE-the-call-track----!");
  // The pair is mic first, then call, and the parts of the upload are checked in that order.
  store::Unsent visit = road.keep_visit(road.owned_by(me), audio, std::pair(mic, call));
  ASSERT_TRUE(send(visit));
  auto up = road::uploads();
  ASSERT_EQ(up.size(), 1u);
  ASSERT_EQ(up[0].parts.size(), 2u);
  EXPECT_EQ(up[0].parts[0].name, "mic");
  EXPECT_EQ(up[0].parts[1].name, "call");
}

TEST_F(SendTest, AFailedUploadKeepsTheFolderWithBothIdsInItsRecord) {
  std::string me = road.sign_in();
  store::Unsent visit = road.keep_visit(road.owned_by(me), audio);
  fail_uploads(500);

  auto sent = send(visit);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "server_500");
  // Two sleeps, the second twice the first: the upload is tried again after 4 s and after 8 s, and
  // then the send gives up.
  EXPECT_EQ(clock.sleeps(), (std::vector<base::Duration>{4s, 8s}));
  ASSERT_TRUE(visit.exists());
  // Read back from the folder rather than from memory, since only ids that reached the disk help a
  // later send.
  auto meta = visit.read_meta(store::files::visit_meta);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->patient_id);
  EXPECT_TRUE(meta->appointment_id);
  EXPECT_EQ(meta->owner, me);
  EXPECT_THAT(road.event_names(), ElementsAre("sending"));
  EXPECT_FALSE(road.desk().last_sent.get());
  EXPECT_FALSE(road.desk().sender.is_sending);

  // The next send makes nothing new on the service: it only uploads.
  server().clear_faults();
  // From here the log holds only the second send, so the empty lists below prove that the saved
  // ids were used.
  server().clear_log();
  auto again = send(visit);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, meta->appointment_id);
  EXPECT_THAT(road::requests_to("/api/v1/patients"), IsEmpty());
  EXPECT_THAT(road::requests_to("/api/v1/appointments"), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(visit.dir()));
}

TEST_F(SendTest, APatientMadeBeforeAFailedAppointmentIsKept) {
  std::string me = road.sign_in();
  store::Unsent visit = road.keep_visit(road.owned_by(me), audio);
  server().script({.method = "POST", .path = "/api/v1/appointments", .status = 503, .body = "{}"});

  EXPECT_EQ(send(visit).error(), "server_503");
  auto meta = visit.read_meta(store::files::visit_meta);
  // The patient id was saved although the next step failed; otherwise a retry would make the same
  // patient again.
  ASSERT_TRUE(meta && meta->patient_id);
  EXPECT_FALSE(meta->appointment_id);
  EXPECT_THAT(road.event_names(), IsEmpty());  // no "sending" before the visit exists
}

TEST_F(SendTest, WhatCannotBeReadIsNotSent) {
  std::string me = road.sign_in();
  store::Unsent no_record = road.keep_visit(road.owned_by(me), audio);
  std::filesystem::remove(no_record.dir() / store::files::visit_meta);
  // Without its record a folder does not count as an unsent visit at all, whereas a visit with a
  // record but no usable audio is "unreadable".
  EXPECT_EQ(send(no_record).error(), "nothing_unsent");

  // The ids exist already, so nothing has to be created and the error comes from the audio.
  store::Unsent no_audio = road.keep_visit(created(me), audio);
  std::filesystem::remove(no_audio.dir() / store::files::visit_sealed);
  EXPECT_EQ(send(no_audio).error(), "unreadable");

  store::Unsent torn = road.keep_visit(created(me), audio);
  road::Bytes sealed = road::read_file(torn.dir() / store::files::visit_sealed);
  // One flipped bit in the sealed file is enough for it not to open, so damaged audio is never
  // uploaded as if it were whole.
  sealed[20] ^= 1;
  road::write_file(torn.dir() / store::files::visit_sealed, sealed);
  EXPECT_EQ(send(torn).error(), "unreadable");

  // One side track alone cannot make the multipart body: the mix goes.
  store::Unsent half = road.keep_visit(created(me), audio, std::pair(audio, audio));
  std::filesystem::remove(half.dir() / store::files::call_sealed);
  ASSERT_TRUE(send(half));
  auto up = road::uploads();
  // created() cleared the log when this last visit was made, so the one upload counted is its own.
  ASSERT_EQ(up.size(), 1u);
  EXPECT_THAT(up[0].parts, IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(no_audio.dir()));
  EXPECT_TRUE(std::filesystem::exists(torn.dir()));
}

TEST_F(SendTest, ASecondSendWhileOneRunsIsBusy) {
  std::string me = road.sign_in();
  store::Unsent first = road.keep_visit(road.owned_by(me), audio);
  store::Unsent second = road.keep_visit(road.owned_by(me), audio);
  // The first send is held up by the service.
  server().script({.method = "POST", .path = "/api/v1/patients", .act = standin::Fault::Act::pass, .delay = 1s});

  std::thread running([&] { EXPECT_TRUE(send(first)); });
  // Waiting for the flag makes sure the thread's send came first; otherwise the second one might
  // win and be sent itself.
  ASSERT_TRUE(road::eventually([&] { return road.desk().sender.is_sending.load(); }));
  EXPECT_EQ(send(second).error(), "busy");
  // A send turned away as busy must not clear a flag it did not set, or a third could start beside
  // the first.
  EXPECT_TRUE(road.desk().sender.is_sending);  // still the first one's
  running.join();

  EXPECT_FALSE(road.desk().sender.is_sending);
  EXPECT_FALSE(std::filesystem::exists(first.dir()));
  EXPECT_TRUE(second.exists());
  EXPECT_EQ(road::uploads().size(), 1u);
}

// A store that cannot be changed, as on a disk gone read-only: nothing is
// made on the service that the record could not keep, and audio the service
// took is not uploaded again.
TEST_F(SendTest, AVisitWhoseRecordCannotBeSavedMakesNothingOnTheService) {
  std::string me = road.sign_in();
  store::Unsent visit = road.keep_visit(road.owned_by(me), audio);
  support::FrozenFolder frozen(visit.dir());
  // Where the folder cannot be frozen the save would succeed and the test would prove nothing, so
  // it is skipped.
  if (!frozen.frozen()) GTEST_SKIP() << frozen.why();

  auto sent = send(visit);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), api::store_failed);
  // Not transient means that trying again later is not expected to help, so the background sender
  // is not started for it.
  EXPECT_FALSE(api::is_transient(sent.error()));
  // Even the patient is not requested, so the record's folder must be tried before the first
  // request and not only when there is an id to save.
  EXPECT_THAT(road::requests_to("/api/v1/patients"), IsEmpty());
  EXPECT_THAT(road::requests_to("/api/v1/appointments"), IsEmpty());
  EXPECT_THAT(road::uploads(), IsEmpty());
  EXPECT_THAT(road.event_names(), IsEmpty());
  EXPECT_TRUE(visit.exists());
  EXPECT_FALSE(road.desk().sender.is_sending);
}

TEST_F(SendTest, AnUploadedVisitWhoseFolderCannotBeDeletedIsNotSentAgain) {
  std::string me = road.sign_in();
  // Both ids are in the record before the folder is frozen, so this send reaches the upload and
  // only the deletion fails.
  store::Unsent visit = road.keep_visit(created(me), audio);
  support::FrozenFolder frozen(visit.dir());
  if (!frozen.frozen()) GTEST_SKIP() << frozen.why();

  auto sent = send(visit);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(visit.exists()) << "the folder stays";
  EXPECT_EQ(road.desk().last_sent.get(), *sent);
  // The folder still looks like a waiting visit, so the desk has to know by other means that it
  // was delivered. The direct send and the command both honour this, and the upload count stays at
  // one.
  EXPECT_EQ(send(visit).error(), "nothing_unsent");
  EXPECT_EQ(road.invoke("send_unsent").error(), "nothing_unsent");
  EXPECT_EQ(road::uploads().size(), 1u);
  auto session = road.invoke("session");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->at("waiting"), base::Json::array()) << "delivered, not waiting";
  EXPECT_EQ(session->at("unsent"), false);
}

// Puts a recording that has already ended in front of send. Tests start from recorded_visit, whose
// audio is not yet sealed as a finished visit, unlike keep_visit above.
class FinishTest : public SendTest {
 protected:
  // ended is what the recorder reports when it stops; the default means that it stopped without an
  // error.
  api::Sent finish(const store::Unsent& visit, bool send_now,
                   std::expected<void, std::string> ended = {}) {
    return app::visit::finish(road.desk(), road.app(), road.app().runtime(),
                             app::LiveVisit{std::make_unique<road::EndedRecording>(std::move(ended)), visit}, send_now);
  }
};

TEST_F(FinishTest, WithoutSendingTheVisitIsSealedAndWaits) {
  std::string me = road.sign_in();
  store::Unsent visit = road.recorded_visit(road.owned_by(me), audio);

  auto finished = finish(visit, false);
  ASSERT_TRUE(finished);
  // Success without sending is an empty string, because there is no appointment id to give.
  EXPECT_EQ(*finished, "");
  EXPECT_EQ(road.events(), (std::vector<fake::Event>{{"recording", false}}));
  EXPECT_TRUE(visit.exists());
  // The live recording is gone once the sealed copy exists, so the audio is not held twice.
  EXPECT_FALSE(std::filesystem::exists(visit.dir() / store::files::recording));
  EXPECT_EQ(visit.open_file(store::files::visit_sealed), audio);
  EXPECT_EQ(visit.read_meta(store::files::visit_meta)->owner, me);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(FinishTest, SendingNowAnswersTheAppointmentId) {
  std::string me = road.sign_in();
  store::Unsent visit = road.recorded_visit(road.owned_by(me), audio);
  auto finished = finish(visit, true);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_THAT(*finished, ::testing::StartsWith("apt"));
  EXPECT_FALSE(std::filesystem::exists(visit.dir()));
  // The recording is reported as over before sending starts, so the window need not wait for the
  // network to show it.
  EXPECT_THAT(road.event_names(), ElementsAre("recording", "sending", "visits"));
}

TEST_F(FinishTest, ALostRecordIsSealedAsVerbalConsentWithoutOwner) {
  road.sign_in();
  store::Unsent visit = road.recorded_visit(road.owned_by("x"), audio);
  // The record's owner is lost with it, and finish has to make up a new record for audio that is
  // still good.
  road::write_file(visit.dir() / store::files::recording_meta, bytes_of("not a sealed record"));

  // The audio is sealed first and the send refused afterwards: with no owner in the new record,
  // nobody may send it until that is settled.
  EXPECT_EQ(finish(visit, true).error(), "owner_unknown");
  auto meta = visit.read_meta(store::files::visit_meta);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->consent, "verbal");
  EXPECT_FALSE(meta->owner);
  // The lost consent time is replaced by the time of finishing, hence a few seconds of tolerance.
  EXPECT_NEAR(static_cast<double>(meta->consent_at.value()), static_cast<double>(store::unix_seconds_now()), 5);
  EXPECT_FALSE(road.desk().sender.is_kicking);  // a lasting failure starts no sender
}

TEST_F(FinishTest, TheCreationTaskEndsBeforeTheRecordIsRead) {
  std::string me = road.sign_in();
  store::Unsent visit = road.recorded_visit(road.owned_by(me), audio);
  store::Meta made = road.owned_by(me);
  made.patient_id = "pat_from_task";
  made.appointment_id = "apt_from_task";
  // The task saves its ids only after 300 ms. A finish that read the record without waiting would
  // seal one without them, and a later send would create the visit twice.
  road.desk().rec_task.set(road.app().runtime().spawn([visit, made] {
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(visit.save_live(made));
  }));

  ASSERT_TRUE(finish(visit, false));
  // The slot is emptied as well, so the next recording does not find an old task in it.
  EXPECT_FALSE(road.desk().rec_task.with([](auto& task) { return task.has_value(); }));
  auto kept = visit.read_meta(store::files::visit_meta);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->appointment_id, "apt_from_task");
  EXPECT_EQ(kept->patient_id, "pat_from_task");
}

TEST_F(FinishTest, ARecordingNeitherKeptNorRecoveredReportsWhy) {
  struct Case {
    std::expected<void, std::string> ended;
    const char* error;
  };
  // The recorder's own message wins when there is one; the general text is used only when it
  // reported no error but no audio was found.
  const Case cases[] = {
      {{}, "The recording couldn't be saved. Please record the visit again."},
      {std::unexpected("Recording failed."), "Recording failed."},
  };
  for (const Case& c : cases) {
    store::Unsent visit = road.recorded_visit(road.owned_by("me"), audio);
    // With the recording deleted there is nothing to seal and nothing to recover, even when the
    // recorder claims success.
    std::filesystem::remove(visit.dir() / store::files::recording);
    auto finished = finish(visit, true, c.ended);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), c.error);
  }
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(FinishTest, ARecorderErrorIsDroppedWhenTheVisitIsKept) {
  std::string me = road.sign_in();
  store::Unsent visit = road.recorded_visit(road.owned_by(me), audio);
  // What counts is the audio on disk: the recorder failed, but its file could still be sealed, so
  // the clinician sees no error.
  auto finished = finish(visit, false, std::unexpected("Recording failed."));
  ASSERT_TRUE(finished);
  EXPECT_TRUE(visit.exists());
}

TEST_F(FinishTest, APassingFailureStartsTheBackgroundSenderALastingOneDoesNot) {
  fake::Clock manual;  // the sender then waits in its back-off until told
  RoadApp slow{manual, url()};
  std::string me = slow.sign_in();

  store::Unsent theirs = slow.recorded_visit(slow.owned_by("usr_other"), audio);
  auto other = app::visit::finish(slow.desk(), slow.app(), slow.app().runtime(),
                                  app::LiveVisit{std::make_unique<road::EndedRecording>(), theirs}, true);
  EXPECT_EQ(other.error(), "other_account");
  EXPECT_FALSE(slow.desk().sender.is_kicking);
  // Taken away so that the background sender started below finds only the visit that meets the
  // 503.
  theirs.remove();

  // Without end, so that both the send inside finish and the background sender's own try get the
  // 503.
  server().script({.method = "POST", .path = "/api/v1/patients", .status = 503, .body = "{}", .times = -1});
  store::Unsent mine = slow.recorded_visit(slow.owned_by(me), audio);
  auto passing = app::visit::finish(slow.desk(), slow.app(), slow.app().runtime(),
                                    app::LiveVisit{std::make_unique<road::EndedRecording>(), mine}, true);
  EXPECT_EQ(passing.error(), "server_503");
  EXPECT_TRUE(slow.desk().sender.is_kicking);
  // This event comes from the background sender's try, which shows that it really ran and was not
  // merely marked as started.
  ASSERT_TRUE(road::eventually([&] {
    auto events = slow.events();
    return !events.empty() && events.back() == fake::Event{"send-failed", "server_503"};
  }));

  // The 503 never stops by itself, so signing out turns the next try into a lasting failure, and
  // that ends the sender.
  slow.sign_out();
  // The clock is moved again on each poll, because the sender may not yet be waiting when it first
  // moves.
  ASSERT_TRUE(road::eventually([&] {
    manual.advance(300s);
    return !slow.desk().sender.is_kicking.load();
  }));
  EXPECT_TRUE(mine.exists());
}

// Uses the command by name instead of passing a visit, so the store decides which visits go and in
// which order.
class SendUnsentTest : public SendTest {};

TEST_F(SendUnsentTest, SendsEveryWaitingVisitOldestFirst) {
  // An empty store is an error rather than an empty success, and it is reported even with nobody
  // signed in.
  EXPECT_EQ(road.invoke("send_unsent").error(), "nothing_unsent");

  std::string me = road.sign_in();
  std::vector<store::Unsent> visits;
  for (const char* name : {"Ada", "Bo", "Cy"}) {
    store::Meta meta = road.owned_by(me);
    meta.patient_name = name;
    visits.push_back(road.keep_visit(meta, audio));
  }
  auto sent = road.invoke("send_unsent");
  ASSERT_TRUE(sent) << sent.error();
  std::vector<std::string> names;
  for (auto& r : road::requests_to("/api/v1/patients", "POST")) names.push_back(r.body);
  // Each visit creates its own patient, so the order of these names is the order of sending: the
  // order in which they were kept.
  EXPECT_THAT(names, ElementsAre(R"({"name":"Ada"})", R"({"name":"Bo"})", R"({"name":"Cy"})"));
  // With several visits sent, the answer is the id of the last one.
  EXPECT_EQ(*sent, road.desk().last_sent.get());
  EXPECT_EQ(road::uploads().back().path, "/api/v1/appointments/" + sent->get<std::string>() + "/audio");
  EXPECT_TRUE(road.desk().local_store.waiting().empty());
}

TEST_F(SendUnsentTest, StopsAtTheFirstFailure) {
  std::string me = road.sign_in();
  // Kept first and therefore tried first. The visit after it could be sent, which shows that the
  // command stops instead of skipping ahead.
  store::Unsent nobodys = road.keep_visit(road.owned_by(std::nullopt), audio);
  store::Unsent mine = road.keep_visit(road.owned_by(me), audio);

  EXPECT_EQ(road.invoke("send_unsent").error(), "owner_unknown");
  EXPECT_TRUE(mine.exists());
  EXPECT_TRUE(server().requests().empty());
  EXPECT_FALSE(road.desk().sender.is_kicking);
}

TEST_F(SendUnsentTest, APassingFailureAfterASuccessHandsOverToTheSender) {
  fake::Clock manual;
  RoadApp slow{manual, url()};
  std::string me = slow.sign_in();
  store::Meta first = slow.owned_by(me), second = slow.owned_by(me);
  first.patient_name = "First";
  second.patient_name = "Second";
  store::Unsent sent_one = slow.keep_visit(first, audio);
  store::Unsent failing = slow.keep_visit(second, audio);
  // The first visit's patient goes through; the second's meets a 503.
  server().script({.method = "POST", .path = "/api/v1/patients", .act = standin::Fault::Act::pass});
  // Faults are used in the order they were scripted: the pass above serves the first visit, and
  // this one meets the second and each retry.
  server().script({.method = "POST", .path = "/api/v1/patients", .status = 503, .body = "{}", .times = -1});

  // The failure is reported although one visit went through; that visit is gone from the store and
  // is not sent again.
  EXPECT_EQ(slow.invoke("send_unsent").error(), "server_503");
  EXPECT_FALSE(std::filesystem::exists(sent_one.dir()));
  EXPECT_TRUE(failing.exists());
  EXPECT_TRUE(slow.desk().sender.is_kicking);

  // As in the finish test, signing out gives the sender a failure that lasts, so it ends before
  // the clock and the app go away.
  slow.sign_out();
  ASSERT_TRUE(road::eventually([&] {
    manual.advance(300s);
    return !slow.desk().sender.is_kicking.load();
  }));
}

}  // namespace
