// Visit folders: creating, naming, listing and finding them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include "visit_fixture.hpp"

namespace {

using namespace storetest;

unsigned mode_of(const fs::path& p) {
  // Zeroed first, so a path that stat cannot read should show as mode 0 and match no expected
  // mode. The mask keeps the setuid, setgid and sticky bits, so a stray one fails the comparison
  // too.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Polls every 5 ms, because the file may turn up after the call that causes it has returned. The
// last check after the loop catches a file that appeared during the final sleep.
bool appears_within(const fs::path& p, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fs::exists(p);
}

class Folders : public StoreTest {};

TEST_F(Folders, NewVisitsAreOwnerOnlyAndNamedByTimeAndChance) {
  ::umask(022);
  // Taken before the first visit is made and in milliseconds like the id's prefix, so it is a
  // lower bound for that prefix.
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  auto a = store.new_visit();
  auto b = store.new_visit();
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  EXPECT_EQ(mode_of(store.dir), 0700u);
  EXPECT_EQ(mode_of(a->dir()), 0700u);
  EXPECT_EQ(a->dir().parent_path(), store.dir);
  std::regex form("[0-9]{15}-[0-9a-f]{8}");
  EXPECT_TRUE(std::regex_match(a->id(), form)) << a->id();
  EXPECT_NE(a->id(), b->id());
  // stoll reads base ten despite leading zeros: "001700000000000" gives 1700000000000.
  EXPECT_GE(std::stoll(a->id().substr(0, 15)), before);
  // Equal prefixes are allowed, since both visits can be made within one millisecond. Comparing as
  // text works because the width is fixed.
  EXPECT_LE(a->id().substr(0, 15), b->id().substr(0, 15)) << "ids sort by creation time";
  EXPECT_TRUE(store.visit(a->id()).has_value());
}

TEST(VisitId, ShortClocksArePaddedTo15Digits) {
  // 13 digits of milliseconds today: two zeros in front.
  support::TempDir temp;
  store::Store s{temp.path() / "visits", test_key(1), false};
  auto v = s.new_visit();
  ASSERT_TRUE(v);
  // 15 digits, a dash and 8 hex digits make 24 characters.
  EXPECT_EQ(v->id().size(), 24u);
  EXPECT_EQ(v->id().substr(0, 2), "00");
}

TEST_F(Folders, TheStoreIsTaggedAgainstBackupsOnlyWhenFirstCreated) {
  ASSERT_TRUE(store.new_visit());
  fs::path tag = store.dir / "CACHEDIR.TAG";
  ASSERT_TRUE(appears_within(tag, std::chrono::seconds(5)));
  Bytes text = read_file(tag);
  // The first 43 characters are "Signature: " (11) and the 32 hex digits by which backup tools
  // recognise a cache folder.
  EXPECT_EQ(std::string(text.begin(), text.begin() + 43), "Signature: 8a477f597d28d172789f06886806bc55");

  fs::remove(tag);
  ASSERT_TRUE(store.new_visit());
  // Absence can only be shown by waiting, so a passing run spends the full 300 ms here.
  EXPECT_FALSE(appears_within(tag, std::chrono::milliseconds(300))) << "tagged again for an existing folder";
  EXPECT_EQ(store.all().size(), 2u) << "the tag is no visit";
}

TEST_F(Folders, ParentsOfTheStoreAreCreatedOwnerOnly) {
  store.dir = temp.path() / "share" / "com.wendfieldworks.tallowmere" / "visits";
  ASSERT_TRUE(store.new_visit());
  EXPECT_EQ(mode_of(temp.path() / "share" / "com.wendfieldworks.tallowmere"), 0700u);
}

TEST_F(Folders, ACreateFailureIsReportedAndLeavesNothing) {
  write_text(temp.path() / "blocker", "x");
  // A plain file stands where a parent folder is needed, so creating the store below it has to
  // fail.
  store.dir = temp.path() / "blocker" / "visits";
  EXPECT_FALSE(store.new_visit());
  EXPECT_TRUE(store.all().empty());
}

TEST_F(Folders, AllListsFoldersInByteOrderAndNothingElse) {
  // Byte order puts digits before capitals and capitals before small letters, hence "B" before
  // "a". The last three names show that listing does not demand the form of a generated id.
  for (const char* id : {"000001700000002-bbbbbbbb", "000001700000001-ffffffff", "not-an-id", "B", "a"}) folder(id);
  write_text(store.dir / "000001700000000-aaaaaaaa", "a file named like a visit");
  fs::create_symlink(store.dir / "missing", store.dir / "broken-link");
  fs::create_directories(temp.path() / "elsewhere");
  fs::create_directory_symlink(temp.path() / "elsewhere", store.dir / "linked");
  // A link to a folder is no visit folder: nothing is read or written through it.
  EXPECT_EQ(ids(store.all()),
            (std::vector<std::string>{"000001700000001-ffffffff", "000001700000002-bbbbbbbb", "B", "a", "not-an-id"}));
}

TEST_F(Folders, AMissingStoreListsNothing) {
  EXPECT_TRUE(store.all().empty());
  EXPECT_TRUE(store.waiting().empty());
  EXPECT_FALSE(store.visit("a").has_value());
}

TEST_F(Folders, VisitChecksThePageIdBeforeLookingAnywhere) {
  folder("a");
  // 32 characters is the longest id accepted. The 33-character folder and the two with odd
  // characters exist as well, so their refusal comes from the id check and not from a failed
  // lookup.
  folder(std::string(32, 'x'));
  folder(std::string(33, 'x'));
  folder("with_underscore");
  folder("with.dot");
  write_text(store.dir / "000001700000000-aaaaaaaa", "a file");
  fs::create_directories(temp.path() / "outside");
  struct Case {
    std::string id;
    bool found;
  };
  // "../outside" names a real folder and must still be refused. The last id is two characters
  // long, "a" and a null: passed on as a C string it would shrink to "a" and find that folder.
  const Case cases[] = {
      {"a", true},
      {std::string(32, 'x'), true},
      {std::string(33, 'x'), false},
      {"", false},
      {"with_underscore", false},
      {"with.dot", false},
      {"..", false},
      {"../outside", false},
      {"a/", false},
      {"/tmp", false},
      {"000001700000000-aaaaaaaa", false},
      {"nosuchfolder", false},
      {std::string("a\0", 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(store.visit(c.id).has_value(), c.found) << c.id;
}

TEST_F(Folders, WaitingHoldsOnlySealedVisitsWhoseRecordReads) {
  kept("000001700000003-cccccccc");
  kept("000001700000001-aaaaaaaa");
  kept("000001700000002-bbbbbbbb");
  // Live recording, record only, sealed under another key, audio only.
  write_text(unsent("000001700000004-live0000").dir() / "recording.wav", "RIFF");
  unsent("000001700000005-metaonly").save(record());
  {
    // Sealed audio and record are both present, but under key 77, so the record does not open with
    // the store's key.
    store::Unsent other(folder("000001700000006-otherkey"), test_key(77));
    write_file(other.dir() / "visit.sealed", *other.seal(noise(10)));
    other.save(record());
  }
  write_file(folder("000001700000007-soundonl") / "visit.sealed", noise(50));
  EXPECT_EQ(ids(store.waiting()),
            (std::vector<std::string>{"000001700000001-aaaaaaaa", "000001700000002-bbbbbbbb", "000001700000003-cccccccc"}));

  struct Case {
    std::string id;
    bool has_sealed;
    bool exists;
  };
  // has_sealed looks at which files are there: a record alone or sealed audio alone is enough,
  // whatever the key. exists also needs both files and a record that reads, so only the first case
  // passes both.
  const Case cases[] = {
      {"000001700000001-aaaaaaaa", true, true},  {"000001700000004-live0000", false, false},
      {"000001700000005-metaonly", true, false}, {"000001700000006-otherkey", true, false},
      {"000001700000007-soundonl", true, false},
  };
  for (const auto& c : cases) {
    store::Unsent v(store.dir / c.id, store.key);
    EXPECT_EQ(store::Unsent::has_sealed(v.dir()), c.has_sealed) << c.id;
    EXPECT_EQ(v.exists(), c.exists) << c.id;
  }
}

}  // namespace
