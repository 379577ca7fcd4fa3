// A disk that fills up while a recording is kept loses nothing: the plain
// recording stays until a start with room keeps it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "visit_fixture.hpp"

namespace {

using namespace storetest;
namespace files = store::files;

// A tmpfs of its own; only root may mount one, so others skip.
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (::mount("tmpfs", temp.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=160k,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(temp.path().c_str(), MNT_DETACH);
  }
  bool grow() {
    return ::mount("tmpfs", temp.path().c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=2m,mode=0700") == 0;
  }

  support::TempDir temp;
  bool mounted = false;
};

TEST_F(SmallDisk, AFullDiskDuringKeepLosesNothing) {
  store::Store store{temp.path() / "visits", test_key(3), false};
  auto v = store.new_visit();
  ASSERT_TRUE(v);
  // About 100 KB of audio: room for it, not for its sealed copy beside it.
  Bytes data = write_cut_wav(v->dir() / files::recording, 400, 0);
  ASSERT_TRUE(v->save_live(record("u1")));

  auto kept = v->keep(record("u1"));
  ASSERT_FALSE(kept) << "the disk was expected to fill up";
  EXPECT_NE(kept.error().find("No space"), std::string::npos) << kept.error();
  // What finish_visit does next, and what the next start does while the
  // disk is still full.
  EXPECT_FALSE(v->recover());
  EXPECT_FALSE(v->recover());
  EXPECT_EQ(read_file(v->dir() / files::recording), repaired_wav(data));
  EXPECT_EQ(v->read_meta(files::recording_meta), record("u1"));
  for (const auto& name : names_in(v->dir())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  EXPECT_TRUE(store.waiting().empty());
  EXPECT_EQ(store.expire(std::nullopt), 0u);
  EXPECT_TRUE(fs::exists(v->dir() / files::recording)) << "expiry removed an unkept recording";

  ASSERT_TRUE(grow());
  std::size_t recovered = 0;
  for (const store::Unsent& visit : store.all()) {
    if (fs::exists(visit.dir() / files::recording) && visit.recover()) ++recovered;
  }
  EXPECT_EQ(recovered, 1u);
  ASSERT_EQ(store.waiting().size(), 1u);
  EXPECT_EQ(v->open_file(files::visit_sealed), repaired_wav(data));
  EXPECT_EQ(v->read_meta(files::visit_meta), record("u1"));
}

TEST_F(SmallDisk, ARecordThatCannotBeReplacedStaysReadable) {
  store::Store store{temp.path() / "visits", test_key(3), false};
  auto v = store.new_visit();
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->save(record("u1")));
  write_file(v->dir() / "filler", noise(150 * 1024));
  store::Meta bigger = record("u1");
  bigger.patient_name = std::string(64 * 1024, 'n');
  EXPECT_FALSE(v->save(bigger));
  EXPECT_EQ(v->read_meta(files::visit_meta), record("u1")) << "a failed write left a broken record";
}

}  // namespace
