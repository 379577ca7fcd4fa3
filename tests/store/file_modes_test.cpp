// Every file the store and the recorder create is the owner's alone, whatever
// the umask: a recording or record copied out of its 0700 folder stays private.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "rec/stats.hpp"
#include "rec/tracks.hpp"
#include "store/durable.hpp"
#include "visit_fixture.hpp"

namespace {

using namespace storetest;
namespace files = store::files;

class FileModes : public StoreTest {
 protected:
  void TearDown() override { ::umask(saved_umask); }

  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  // A finished video recording written by the recorder itself.
  void record_video(const store::Unsent& v) {
    rec::TrackPaths paths{v.dir() / files::recording,
                          std::pair(v.dir() / files::recording_mic, v.dir() / files::recording_call)};
    auto tracks = rec::Tracks::open(paths, std::make_shared<rec::Stats>(true), rec::Limits{}, {});
    ASSERT_TRUE(tracks.has_value()) << tracks.error();
    rec::MixedBlocks blocks;
    blocks.mixed.assign(16000, 0.25f);
    blocks.mic = blocks.mixed;
    blocks.call = blocks.mixed;
    EXPECT_EQ(tracks->write(blocks), rec::WriteOutcome::ok);
    ASSERT_TRUE(tracks->finish().has_value());
  }

  mode_t saved_umask = ::umask(022);
};

TEST_F(FileModes, EveryFileCreatedIsOwnerOnly) {
  for (mode_t mask : {mode_t{022}, mode_t{000}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    ::umask(mask);
    std::string id = "mask" + std::to_string(mask);

    // A running visit: its record and its three recording files.
    store::Unsent running = unsent(id + "-running");
    ASSERT_TRUE(running.save_live(record("u1")));
    record_video(running);
    for (auto name : {files::recording_meta, files::recording, files::recording_mic, files::recording_call})
      EXPECT_EQ(mode_of(running.dir() / name), 0600u) << name;

    // The same visit kept: sealed audio, sealed side tracks, its record.
    ASSERT_TRUE(running.keep(record("u1")));
    ASSERT_EQ(names_in(running.dir()),
              (std::vector<std::string>{"call.sealed", "mic.sealed", "visit.meta", "visit.sealed"}));
    for (const auto& name : names_in(running.dir())) EXPECT_EQ(mode_of(running.dir() / name), 0600u) << name;

    // A cut recording kept at start-up.
    store::Unsent cut = unsent(id + "-cut");
    write_cut_wav(cut.dir() / files::recording, 40, 100);
    ASSERT_TRUE(cut.recover());
    for (const auto& name : names_in(cut.dir())) EXPECT_EQ(mode_of(cut.dir() / name), 0600u) << name;

    // Any durable write.
    fs::path plain = temp.path() / (id + ".bin");
    ASSERT_TRUE(store::write_synced(plain, noise(10)));
    EXPECT_EQ(mode_of(plain), 0600u);
  }
}

}  // namespace
