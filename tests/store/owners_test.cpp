// Whose visit is whose: dropping at sign-out, claiming, and the waiting items.
#include <gtest/gtest.h>

#include "main/dispatch.hpp"
#include "main/desk/visit.hpp"
#include "store/owners.hpp"
#include "store/waiting_items.hpp"
#include "support/fake_app.hpp"
#include "support/fake_mics.hpp"
#include "support/fake_recording.hpp"
#include "visit_fixture.hpp"
#include "support/command_call.hpp"

namespace {

using namespace storetest;
using nlohmann::json;

class Owners : public StoreTest {
 protected:
  // Waiting visits owned by A, by B and by nobody, one unreadable folder
  // and one half-kept one.
  void lay_out() {
    kept("1-a", record("A"));
    kept("2-b", record("B"));
    kept("3-none", record(std::nullopt));
    {
      // The sound and the record here are complete, but sealed with another key. The record names
      // no owner, yet nobody using the store's key can read that, so the folder must count as
      // unreadable and not as unowned.
      store::Unsent other(folder("4-otherkey"), test_key(50));
      write_file(other.dir() / "visit.sealed", *other.seal(noise(10)));
      other.save(record(std::nullopt));
    }
    // Noise in place of a sealed file, an unfinished recording beside it, and no record: nothing
    // here tells an owner.
    write_file(folder("5-half") / "visit.sealed", noise(40));
    write_cut_wav(store.dir / "5-half" / "recording.wav", 20, 0);
  }
};

TEST_F(Owners, DropTable) {
  struct Case {
    std::optional<std::string> user;
    std::vector<std::string> left;
  };
  // Dropping for a user removes that user's visits and the unowned ones. For "A", 1-a and 3-none
  // go and 2-b stays. With no user, or one who owns nothing here, such as "C" or the empty name,
  // only 3-none goes. The two folders whose record cannot be read stay in every case, since they
  // may be someone else's.
  const Case cases[] = {
      {"A", {"2-b", "4-otherkey", "5-half"}},
      {"B", {"1-a", "4-otherkey", "5-half"}},
      {std::nullopt, {"1-a", "2-b", "4-otherkey", "5-half"}},
      {"C", {"1-a", "2-b", "4-otherkey", "5-half"}},
      {"", {"1-a", "2-b", "4-otherkey", "5-half"}},
  };
  for (const auto& c : cases) {
    // Each case deletes folders, so the next one needs the full layout again.
    fs::remove_all(store.dir);
    lay_out();
    store::drop_waiting(store, c.user);
    EXPECT_EQ(ids(store.all()), c.left) << c.user.value_or("(no user)");
  }
}

TEST_F(Owners, ClaimTable) {
  lay_out();
  write_text(folder("6-live") / "recording.wav", "RIFF");
  struct Case {
    std::string id;
    std::optional<std::string> answer;  // none: success
    std::optional<std::string> owner_after;
  };
  // The cases share one layout and run in order. Claiming fills in a missing owner only: 2-b
  // answers success but still belongs to B afterwards. "unreadable" is the answer for a folder
  // without a readable record, which includes one that holds just a running recording, and
  // "nothing_unsent" for an id that names no visit. An id written as a path gets that second
  // answer too, although 1-a exists.
  const Case cases[] = {
      {"3-none", std::nullopt, "A"},
      {"2-b", std::nullopt, "B"},
      {"1-a", std::nullopt, "A"},
      {"4-otherkey", "unreadable", std::nullopt},
      {"5-half", "unreadable", std::nullopt},
      {"6-live", "unreadable", std::nullopt},
      {"7-missing", "nothing_unsent", std::nullopt},
      {"../visits/1-a", "nothing_unsent", std::nullopt},
      {"", "nothing_unsent", std::nullopt},
  };
  for (const auto& c : cases) {
    auto claimed = store::claim(store, c.id, "A");
    // Turns the result round so it can be compared with the table: success becomes an empty
    // optional, a failure its code.
    EXPECT_EQ(claimed ? std::nullopt : std::optional(claimed.error()), c.answer) << c.id;
    if (c.owner_after) {
      // Read through a new Unsent, so the owner comes from the file on disk.
      auto meta = store::Unsent(store.dir / c.id, store.key).read_meta(store::files::visit_meta);
      ASSERT_TRUE(meta) << c.id;
      EXPECT_EQ(meta->owner, c.owner_after) << c.id;
    }
  }
  // The claimed record is otherwise unchanged.
  store::Meta expected = record(std::string("A"));
  // The folder began as record(std::nullopt), so equality with record("A") shows that the owner is
  // the one field that changed.
  EXPECT_EQ(store::Unsent(store.dir / "3-none", store.key).read_meta(store::files::visit_meta), expected);
}

TEST_F(Owners, ClaimReportsARecordThatCannotBeSaved) {
  kept("v", record(std::nullopt));
  // Saving goes through a rename; a folder in place of the temporary
  // file's target directory entry makes it fail.
  fs::path meta = store.dir / "v" / "visit.meta";
  Bytes old = read_file(meta);
  fs::remove(meta);
  fs::create_directories(meta / "x");
  auto claimed = store::claim(store, "v", "A");
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error(), "unreadable");
}

TEST_F(Owners, WaitingItemsTellWhoseVisitItIs) {
  kept("1-a", record("A", 1700000001, "Ada"));
  kept("2-b", record("B", std::nullopt, std::nullopt));
  kept("3-none", record(std::nullopt, 1700000003, "Sam \"Q\""));
  write_file(folder("4-unreadable") / "visit.sealed", noise(40));

  json as_a = store::waiting_items(store, std::string("A"));
  // nlohmann::json keeps object keys sorted, hence "at" before "id" whatever the order of
  // insertion. The unreadable folder is not listed. An unowned visit has "theirs" false, so the
  // two flags are never both true here.
  EXPECT_EQ(as_a.dump(),
            R"([{"at":1700000001,"id":"1-a","name":"Ada","theirs":false,"unowned":false},)"
            R"({"at":null,"id":"2-b","name":null,"theirs":true,"unowned":false},)"
            R"({"at":1700000003,"id":"3-none","name":"Sam \"Q\"","theirs":false,"unowned":true}])");

  json nobody = store::waiting_items(store, std::nullopt);
  ASSERT_EQ(nobody.size(), 3u);
  EXPECT_TRUE(nobody[0]["theirs"].get<bool>()) << "with no user known every owned visit is someone else's";
  EXPECT_TRUE(nobody[1]["theirs"].get<bool>());
  EXPECT_FALSE(nobody[2]["theirs"].get<bool>());
  EXPECT_TRUE(nobody[2]["unowned"].get<bool>());

  // The folder that the list leaves out is counted here instead.
  EXPECT_EQ(store::unreadable_count(store), 1u);
}

TEST_F(Owners, FolderNamesThatAreNotTextAreShownWithReplacements) {
  // A Linux folder name may hold any byte except a slash and zero, so it need not be UTF-8.
  // Unreplaced, such a name would make dump() throw, because nlohmann::json refuses invalid UTF-8
  // by default.
  kept(std::string("bad\xFFname"), record("A"));
  json items = store::waiting_items(store, std::string("A"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], "bad\xEF\xBF\xBDname");
}

TEST_F(Owners, UnreadableCountTable) {
  kept("kept");
  write_file(folder("sound-only") / "visit.sealed", noise(40));
  unsent("meta-only").save(record());
  {
    store::Unsent other(folder("other-key"), test_key(50));
    write_file(other.dir() / "visit.sealed", *other.seal(noise(10)));
    other.save(record());
  }
  write_text(folder("live") / "recording.wav", "RIFF");
  folder("empty");
  // The three are sound-only, meta-only and other-key: each holds a sealed sound or a record, but
  // not a readable pair. "kept" is readable, and "live" and "empty" hold neither of the two files,
  // so they do not count.
  EXPECT_EQ(store::unreadable_count(store), 3u);
  // A store folder that does not exist yet counts as empty and is no error.
  store::Store missing{temp.path() / "nowhere", store.key, false};
  EXPECT_EQ(store::unreadable_count(missing), 0u);
}

// drop_mine and claim_visit as the service commands and pages reach them.
class DeskOwners : public StoreTest {
 protected:
  void SetUp() override {
    // No server is started for the API, so a test that needs a signed-in user has to put one into
    // the fake keychain.
    app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", app.keychain()), store,
                                           std::make_unique<fake::Mics>()));
  }
  // Waits until the background work is done and then runs what it posted to the app, so a test
  // sees the files and the desk in their final state.
  base::Answer call(std::string_view name, const json& args) {
    base::Answer answer = support::call(app, name, args);
    app.runtime().wait_idle();
    app.run_posted();
    return answer;
  }
  fake::App app;
};

TEST_F(DeskOwners, DropMineEndsTheRunningVisitAndDropsTheUsersOwn) {
  kept("1-a", record("A"));
  kept("2-b", record("B"));
  kept("3-none", record(std::nullopt));
  store::Unsent live = unsent("4-live");
  write_cut_wav(live.dir() / "recording.wav", 10, 0);
  // The counter is shared because the desk takes over the recording; the test can still read the
  // count after the recording itself is gone.
  auto finishes = std::make_shared<std::atomic<int>>(0);
  app.desk()->live.set(app::LiveVisit{std::make_unique<fake::Recording>(finishes), live});

  app::visit::drop_mine(*app.desk(), std::string("A"));
  EXPECT_EQ(finishes->load(), 1);
  EXPECT_FALSE(app.desk()->live.with([](auto& l) { return l.has_value(); }));
  // The running visit 4-live goes together with A's own 1-a and the unowned 3-none, which leaves
  // only B's.
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"2-b"}));
}

TEST_F(DeskOwners, ClaimVisitGivesTheVisitToTheSignedInClinician) {
  // The user is read from this keychain entry, so the claim works without the API.
  app.fake_keychain().put("tallowmere.session", "user", "A");
  kept("v", record(std::nullopt));
  auto answer = call("claim_visit", {{"id", "v"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json(nullptr));
  EXPECT_EQ(store::Unsent(store.dir / "v", store.key).read_meta(store::files::visit_meta)->owner, "A");
  json items = store::waiting_items(store, std::string("A"));
  EXPECT_FALSE(items[0]["unowned"].get<bool>());
  EXPECT_FALSE(items[0]["theirs"].get<bool>());

  // The code that store::claim answers reaches the caller unchanged.
  EXPECT_EQ(call("claim_visit", {{"id", "gone"}}), base::Answer(std::unexpected(std::string("nothing_unsent"))));
}

TEST_F(DeskOwners, ClaimVisitAnswersTheCodeWhenNoUserCanBeHad) {
  kept("v", record(std::nullopt));
  auto answer = call("claim_visit", {{"id", "v"}});
  ASSERT_FALSE(answer);
  // The keychain holds no user and the API cannot be reached, so the command stops before it
  // touches the record, which stays unowned.
  EXPECT_EQ(answer.error(), "offline");
  EXPECT_FALSE(store::Unsent(store.dir / "v", store.key).read_meta(store::files::visit_meta)->owner.has_value());
}

}  // namespace
