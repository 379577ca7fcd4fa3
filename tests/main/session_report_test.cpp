// The session report: its exact text on a fresh start, the waiting items as
// the signed-in clinician sees them, and each reading of Desk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_recording.hpp"
#include "support/standin.hpp"
#include "support/standin_app.hpp"

namespace {

using base::Json;

// Each test arranges the store, the keychain or Desk directly and then reads the result through
// the session command, as a caller would.
class SessionReportTest : public ::testing::Test {
 protected:
  // The report asks the service nothing: no service listens here.
  support::StandinApp client{"http://127.0.0.1:" + std::to_string(support::closed_port())};

  Json report() {
    auto answer = client.invoke("session");
    EXPECT_TRUE(answer.has_value());
    // A failed answer is noted by the check above and becomes a null value here, so the helper
    // itself does not throw.
    return answer.value_or(Json());
  }
  // Makes the folder directly on disk, which lets a test build contents that are incomplete or
  // cannot be read.
  std::filesystem::path folder(const std::string& id) {
    auto path = client.desk().local_store.dir / id;
    std::filesystem::create_directories(path);
    return path;
  }
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST_F(SessionReportTest, AFreshStartAnswersExactlyThis) {
  // Comparing the text fixes the set of keys, their alphabetical order and the difference between
  // null and false: diskEncrypted is null here until a value has been set.
  EXPECT_EQ(report().dump(),
            R"({"diskEncrypted":null,"expired":0,"lastSent":null,"locked":false,"recording":false,)"
            R"("recovered":false,"sending":false,"signedIn":false,"unreadable":0,"unsent":false,"update":null,)"
            R"("waiting":[]})");
}

TEST_F(SessionReportTest, WaitingItemsAsTheSignedInClinicianSeesThem) {
  // One visit for each kind of ownership: the user's own, one without an owner, and one belonging
  // to someone else. The last argument comes back as "at".
  client.keep_visit("1700000000000-0000000a", "usr-a", "Ada Park", 1700000000);
  client.keep_visit("1700000000001-0000000b", std::nullopt, std::nullopt, std::nullopt);
  client.keep_visit("1700000000002-0000000c", "usr-b", "Bo Chen", 1700000100);
  client.set_token("tok");
  client.set_user("usr-a");

  Json mine = report();
  EXPECT_EQ(mine["signedIn"], true);
  EXPECT_EQ(mine["unsent"], true);
  EXPECT_EQ(mine["waiting"].dump(),
            R"([{"at":1700000000,"id":"1700000000000-0000000a","name":"Ada Park","theirs":false,"unowned":false},)"
            R"({"at":null,"id":"1700000000001-0000000b","name":null,"theirs":false,"unowned":true},)"
            R"({"at":1700000100,"id":"1700000000002-0000000c","name":"Bo Chen","theirs":true,"unowned":false}])");

  // With no user id known, every visit with an owner is someone else's.
  client.keychain().remove("tallowmere.session", "user");
  Json nobody = report();
  EXPECT_EQ(nobody["waiting"][0]["theirs"], true);
  EXPECT_EQ(nobody["waiting"][1]["unowned"], true);
  EXPECT_EQ(nobody["waiting"][1]["theirs"], false);
  EXPECT_EQ(nobody["waiting"][2]["theirs"], true);
}

TEST_F(SessionReportTest, UnreadableFoldersAreCountedNotListed) {
  client.keep_visit("1700000000000-0000000a", "usr-a");
  // Sealed files under another key.
  auto foreign = folder("1700000000001-0000000b");
  write(foreign / "visit.sealed", std::string(64, 'x'));
  write(foreign / "visit.meta", std::string(64, 'y'));
  // A record that reads but no audio.
  auto half = client.keep_visit("1700000000002-0000000c", "usr-a");
  // Taking the audio away from a properly kept visit leaves its record readable, which is a
  // different failure from the foreign folder above.
  std::filesystem::remove(half.dir() / "visit.sealed");
  // A recording still running: neither waiting nor unreadable.
  write(folder("1700000000003-0000000d") / "recording.wav", "RIFF");

  Json now = report();
  // Of the four folders, the foreign one and the one without audio make 2; the first is waiting
  // and the last is still recording.
  EXPECT_EQ(now["unreadable"], 2);
  // Stops the test on a wrong size, since the next line indexes the first element.
  ASSERT_EQ(now["waiting"].size(), 1u);
  EXPECT_EQ(now["waiting"][0]["id"], "1700000000000-0000000a");
}

TEST_F(SessionReportTest, AKeychainThatRefusesReadsAsSignedOutWithNoUser) {
  client.keep_visit("1700000000000-0000000a", "usr-a");
  client.set_token("tok");
  client.set_user("usr-a");
  // Locked only after the token and user id are stored, so the report has values it cannot get at,
  // not values that are absent.
  client.keychain().set_mode(fake::Keychain::Mode::locked);
  Json now = report();
  EXPECT_EQ(now["signedIn"], false);
  EXPECT_EQ(now["waiting"][0]["theirs"], true);
}

TEST_F(SessionReportTest, EachReadingOfDesk) {
  app::Desk& desk = client.desk();
  // The folder on disk belongs to the running recording; the report below lists it neither as
  // waiting nor as unreadable.
  desk.live.set(app::LiveVisit{std::make_unique<fake::Recording>(),
                               store::Unsent(folder("1700000000000-0000000a"), desk.local_store.key)});
  desk.sender.is_sending = true;
  desk.was_recovered = true;
  desk.expired_count = 3;
  desk.last_sent.set("apt_000042");
  desk.disk_encrypted.set(false);
  // Only the version reaches the report; the address and signature of the pending update do not
  // appear in the expected text.
  desk.updater.pending.set(app::PendingUpdate{"1.2.0", "https://tallowmere.example/p", "sig"});

  EXPECT_EQ(report().dump(),
            R"({"diskEncrypted":false,"expired":3,"lastSent":"apt_000042","locked":false,"recording":true,)"
            R"("recovered":true,"sending":true,"signedIn":false,"unreadable":0,"unsent":false,"update":"1.2.0",)"
            R"("waiting":[]})");

  // Emptying live is enough to turn recording back to false, so the report reads the current state
  // each time.
  desk.live.take();
  desk.disk_encrypted.set(true);
  Json later = report();
  EXPECT_EQ(later["recording"], false);
  EXPECT_EQ(later["diskEncrypted"], true);
}

TEST_F(SessionReportTest, AMissingVisitsFolderIsAnEmptyStore) {
  // Removed after the app is set up, so the report itself has to cope with the folder being gone.
  std::filesystem::remove_all(client.desk().local_store.dir);
  Json now = report();
  EXPECT_EQ(now["waiting"], Json::array());
  EXPECT_EQ(now["unsent"], false);
  EXPECT_EQ(now["unreadable"], 0);
}

}  // namespace
