// The three-day expiry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>

#include "visit_fixture.hpp"

namespace {

using namespace storetest;
using std::chrono::system_clock;

// A fixed clock, in Unix seconds, makes ages exact to the second; the tests hand it to expire_at,
// while expire takes the real time.
constexpr std::uint64_t now_s = 1800000000;
const system_clock::time_point now = system_clock::time_point(std::chrono::seconds(now_s));

class Expiry : public StoreTest {
 protected:
  // Empty folders count as young when they changed within a minute of the
  // pass; these are made to look old.
  fs::path empty_folder(const std::string& id, std::int64_t age_s = 3600) {
    fs::path p = folder(id);
    struct timeval times[2];
    // A negative age puts the folder ahead of the pass: -5 gives now_s + 5. The times are set
    // after the folder exists, and adding an entry later would move its modification time again.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(now_s - age_s);
    times[0].tv_usec = times[1].tv_usec = 0;
    ::utimes(p.c_str(), times);
    return p;
  }
};

TEST_F(Expiry, TheBoundaryIsThreeDaysFromConsent) {
  // Three days are 3 * 86400 = 259200 seconds. A visit of exactly that age stays and one second
  // more deletes it, so one visit of the five goes.
  kept("exactly", record("u", now_s - 259200));
  kept("one-more", record("u", now_s - 259201));
  kept("young", record("u", now_s - 10));
  kept("no-consent-time", record("u", std::nullopt));
  // Consent 999 seconds ahead must not count as old: now minus consent would wrap to a huge age in
  // unsigned arithmetic.
  kept("future", record("u", now_s + 999));
  EXPECT_EQ(store.expire_at(std::nullopt, now), 1u);
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"exactly", "future", "no-consent-time", "young"}));
}

TEST_F(Expiry, EmptyAndUnreadableFolders) {
  empty_folder("empty");
  empty_folder("empty-young", 5);
  empty_folder("empty-skewed", -5);
  {
    store::Unsent other(folder("other-key"), test_key(42));
    write_file(other.dir() / "visit.sealed", *other.seal(noise(10)));
    other.save(record("u", 1));  // very old, but unreadable under our key
  }
  // Not empty and not sealed, so this folder is neither swept nor aged.
  write_text(folder("live") / "recording.wav", "RIFF");
  EXPECT_EQ(store.expire_at(std::nullopt, now), 0u) << "empty folders are removed, not counted";
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"empty-skewed", "empty-young", "live", "other-key"}));
}

TEST_F(Expiry, TheSparedIdIsNeitherReadNorDeleted) {
  kept("running", record("u", 1));
  empty_folder("running-empty");
  kept("old", record("u", 1));
  // The count of 1 is "old" alone: "running" is just as old but spared, and "running-empty" is
  // swept without being counted.
  EXPECT_EQ(store.expire_at(std::string("running"), now), 1u);
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"running"}));
  empty_folder("starting");
  // With another id spared, "running" loses its protection and is the one visit counted here.
  EXPECT_EQ(store.expire_at(std::string("starting"), now), 1u);
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"starting"})) << "a spared empty folder stays too";
}

TEST_F(Expiry, ALockedStoreExpiresNothing) {
  kept("old", record("u", 1));
  empty_folder("empty");
  store.locked = true;
  EXPECT_EQ(store.expire_at(std::nullopt, now), 0u);
  // Both folders remain, so a locked store skips the sweep of empty folders too, not just the
  // aging of visits.
  EXPECT_EQ(store.all().size(), 2u);
}

TEST_F(Expiry, AClockBefore1970AgesNothingButStillSweepsEmptyFolders) {
  kept("old", record("u", 0));
  empty_folder("empty");
  // Five seconds before 1970 is negative and would become a huge unsigned number, making the
  // record at 0 look ancient. The empty folder's time lies far more than a minute ahead of this
  // clock, and it is swept all the same.
  EXPECT_EQ(store.expire_at(std::nullopt, system_clock::time_point(std::chrono::seconds(-5))), 0u);
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"old"}));
}

TEST_F(Expiry, TheRealClockIsUsedByDefault) {
  kept("old", record("u", 1));
  kept("new", record("u", store::unix_seconds_now()));
  EXPECT_EQ(store.expire(std::nullopt), 1u);
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"new"}));
}

TEST_F(Expiry, NoDeleteFollowsALinkOutOfTheStore) {
  fs::path outside = temp.path() / "outside";
  fs::create_directories(outside / "inner");
  write_text(outside / "precious.txt", "keep me");
  write_text(outside / "inner" / "also.txt", "keep me too");

  // An old visit whose folder holds a link to a folder outside the store.
  store::Unsent v = kept("old", record("u", 1));
  fs::create_directory_symlink(outside, v.dir() / "link-to-outside");
  fs::create_symlink(outside / "precious.txt", v.dir() / "file-link");
  // An old visit whose folder itself is a link to a visit kept outside.
  fs::path outside_visit = temp.path() / "outside-visit";
  fs::create_directories(outside_visit);
  {
    store::Unsent real(outside_visit, store.key);
    write_file(real.dir() / "visit.sealed", *real.seal(noise(10)));
    real.save(record("u", 1));
  }
  fs::create_directory_symlink(outside_visit, store.dir / "linked-visit");

  // The linked visit is no visit of the store: it is neither read nor counted.
  EXPECT_EQ(store.expire_at(std::nullopt, now), 1u);
  EXPECT_TRUE(store.all().empty());
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "also.txt"));
  EXPECT_TRUE(fs::exists(outside_visit / "visit.sealed"));
  EXPECT_TRUE(fs::exists(outside_visit / "visit.meta"));
}

}  // namespace
