// Keeping finished recordings and recovering cut ones.
#include <gtest/gtest.h>

#include "visit_fixture.hpp"

namespace {

using namespace storetest;
namespace files = store::files;

class Keeping : public StoreTest {
 protected:
  // A finished recording: whole blocks and a header that matches.
  Bytes finished_wav(const fs::path& p, std::size_t blocks, std::uint32_t seed) {
    // The header is made to match before writing, so a test can compare the opened sealed file
    // with these bytes one for one.
    Bytes wav = repaired_wav(noise(blocks * block, seed));
    write_file(p, wav);
    return wav;
  }
  Bytes opened(const store::Unsent& v, std::string_view name) {
    auto plain = v.open_file(name);
    EXPECT_TRUE(plain.has_value()) << name;
    // A file that does not open gives empty bytes after the failed check, so the test goes on and
    // its comparison fails as well.
    return plain.value_or(Bytes{});
  }
};

TEST_F(Keeping, AnInPersonVisitIsSealedAndItsPlainFilesRemoved) {
  store::Unsent v = unsent("v");
  Bytes wav = finished_wav(v.dir() / files::recording, 40, 1);
  ASSERT_TRUE(v.save_live(record("u1")));
  ASSERT_TRUE(v.keep(record("u1")));
  EXPECT_EQ(names_in(v.dir()), (std::vector<std::string>{"visit.meta", "visit.sealed"}));
  EXPECT_EQ(opened(v, files::visit_sealed), wav);
  EXPECT_EQ(v.read_meta(files::visit_meta), record("u1"));
  EXPECT_TRUE(v.exists());
}

TEST_F(Keeping, SideTracksAreSealedOnlyWhenBothMatchTheMix) {
  struct Case {
    const char* name;
    // No value means the track's file is not written at all, unlike a track that is merely short.
    std::optional<std::size_t> mic_blocks, call_blocks;
    bool sealed;
  };
  // Each track is measured against the 20 blocks of the mix, not against the other track: 12 and
  // 12 agree with each other and are still dropped. One bad track drops both, and keep succeeds
  // without them.
  const Case cases[] = {
      {"both as long as the mix", 20, 20, true},
      {"both capped shorter", 12, 12, false},
      {"one shorter", 20, 19, false},
      {"call track missing", 20, std::nullopt, false},
  };
  for (const auto& c : cases) {
    store::Unsent v = unsent(c.name);
    finished_wav(v.dir() / files::recording, 20, 1);
    Bytes mic, call;
    if (c.mic_blocks) mic = finished_wav(v.dir() / files::recording_mic, *c.mic_blocks, 2);
    if (c.call_blocks) call = finished_wav(v.dir() / files::recording_call, *c.call_blocks, 3);
    ASSERT_TRUE(v.keep(record())) << c.name;
    std::vector<std::string> expected = {"visit.meta", "visit.sealed"};
    if (c.sealed) expected = {"call.sealed", "mic.sealed", "visit.meta", "visit.sealed"};
    EXPECT_EQ(names_in(v.dir()), expected) << c.name;
    if (c.sealed) {
      EXPECT_EQ(opened(v, files::mic_sealed), mic);
      EXPECT_EQ(opened(v, files::call_sealed), call);
    }
  }
}

TEST_F(Keeping, KeepWithoutARecordingFailsAndChangesNothing) {
  store::Unsent v = unsent("v");
  ASSERT_TRUE(v.save_live(record()));
  auto kept = v.keep(record());
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().find("recording.wav"), std::string::npos);
  // The live record survives a failed keep, and no half-made sealed file is left.
  EXPECT_EQ(names_in(v.dir()), (std::vector<std::string>{"recording.meta"}));
}

TEST_F(Keeping, RecoverTable) {
  struct Case {
    const char* name;
    std::size_t blocks, extra;
    bool with_record;
    bool kept;
  };
  // 16 whole blocks is the smallest recording kept. The 255 extra bytes after 15 blocks do not
  // count, as only whole blocks do.
  const Case cases[] = {
      {"40 blocks and a partial one", 40, 100, true, true},
      {"16 blocks are enough", 16, 0, true, true},
      {"15 blocks are too few", 15, 255, true, false},
      {"a header cut short", 0, 0, true, false},
      {"record lost: the default record", 30, 5, false, true},
  };
  for (const auto& c : cases) {
    store::Unsent v = unsent(c.name);
    Bytes data = write_cut_wav(v.dir() / files::recording, c.blocks, c.extra);
    // 30 bytes is less than the usual 44-byte WAV header, so there is no audio to recover.
    if (c.blocks == 0) fs::resize_file(v.dir() / files::recording, 30);
    if (c.with_record) ASSERT_TRUE(v.save_live(record("u1")));
    // Read before recovery, because the default record takes its consent time during recover and
    // so cannot be earlier.
    std::uint64_t before = store::unix_seconds_now();
    EXPECT_EQ(v.recover(), c.kept) << c.name;
    if (!c.kept) {
      EXPECT_FALSE(fs::exists(v.dir())) << c.name << ": nothing sealed beside it, so the folder goes";
      continue;
    }
    EXPECT_EQ(names_in(v.dir()), (std::vector<std::string>{"visit.meta", "visit.sealed"})) << c.name;
    EXPECT_EQ(opened(v, files::visit_sealed), repaired_wav(data)) << c.name;
    auto meta = v.read_meta(files::visit_meta);
    ASSERT_TRUE(meta) << c.name;
    if (c.with_record) {
      EXPECT_EQ(*meta, record("u1")) << c.name;
    } else {
      EXPECT_EQ(meta->consent, "verbal");
      EXPECT_GE(*meta->consent_at, before);
      EXPECT_FALSE(meta->owner.has_value()) << "a recovered visit without record belongs to nobody";
      EXPECT_FALSE(meta->mode.has_value());
    }
  }
}

TEST_F(Keeping, RecoveredSideTracksOfDifferentLengthAreDropped) {
  store::Unsent v = unsent("v");
  Bytes data = write_cut_wav(v.dir() / files::recording, 30, 10, 1);
  write_cut_wav(v.dir() / files::recording_mic, 30, 10, 2);
  // 29 whole blocks against 30 in the mix. The microphone track matches, but it is dropped along
  // with this one.
  write_cut_wav(v.dir() / files::recording_call, 29, 200, 3);
  ASSERT_TRUE(v.recover());
  EXPECT_EQ(names_in(v.dir()), (std::vector<std::string>{"visit.meta", "visit.sealed"}));
}

TEST_F(Keeping, RecoveredSideTracksOfTheMixLengthAreKept) {
  store::Unsent v = unsent("v");
  write_cut_wav(v.dir() / files::recording, 30, 10, 1);
  // The partial tails of 10, 77 and 0 bytes differ, but each track has 30 whole blocks, so the
  // lengths agree once the tails are cut off.
  Bytes mic = write_cut_wav(v.dir() / files::recording_mic, 30, 77, 2);
  Bytes call = write_cut_wav(v.dir() / files::recording_call, 30, 0, 3);
  ASSERT_TRUE(v.recover());
  EXPECT_EQ(opened(v, files::mic_sealed), repaired_wav(mic));
  EXPECT_EQ(opened(v, files::call_sealed), repaired_wav(call));
}

TEST_F(Keeping, AStaleShortRecordingBesideAKeptVisitIsCleanedUp) {
  store::Unsent v = kept("v", record("u1"));
  Bytes sealed_before = read_file(v.dir() / files::visit_sealed);
  // 3 blocks are under the minimum of 16, so recover returns false. Here that removes only the
  // plain recording and its live record; the kept visit and its owner "u1" stay as they were.
  write_cut_wav(v.dir() / files::recording, 3, 0);
  ASSERT_TRUE(v.save_live(record("u2")));
  EXPECT_FALSE(v.recover());
  EXPECT_EQ(names_in(v.dir()), (std::vector<std::string>{"visit.meta", "visit.sealed"}));
  EXPECT_EQ(read_file(v.dir() / files::visit_sealed), sealed_before);
  EXPECT_EQ(v.read_meta(files::visit_meta), record("u1"));
}

TEST_F(Keeping, AFailedKeepNeverDeletesTheOnlyPlainCopy) {
  // visit.meta cannot be written (a folder is in its way): keeping fails
  // after visit.sealed was written, as it would on a full disk.
  store::Unsent v = unsent("v");
  Bytes data = write_cut_wav(v.dir() / files::recording, 40, 100);
  ASSERT_TRUE(v.save_live(record("u1")));
  fs::create_directories(v.dir() / files::visit_meta / "x");
  EXPECT_FALSE(v.recover());
  // The file holds the repaired bytes rather than the original ones: recover mends the recording
  // in place before it tries to keep it, and a failed keep leaves that mended copy.
  EXPECT_EQ(read_file(v.dir() / files::recording), repaired_wav(data)) << "the recording was deleted";
  // The live record must survive too, or the next recovery would fall back to the default record
  // without an owner.
  EXPECT_EQ(v.read_meta(files::recording_meta), record("u1"));

  // The next start, with the obstacle gone, keeps it.
  fs::remove_all(v.dir() / files::visit_meta);
  EXPECT_TRUE(v.recover());
  EXPECT_EQ(opened(v, files::visit_sealed), repaired_wav(data));
  EXPECT_EQ(v.read_meta(files::visit_meta), record("u1"));
}

TEST_F(Keeping, RecoveryDeletesNothingThroughALinkedFolder) {
  fs::path outside = temp.path() / "outside";
  fs::create_directories(outside);
  // Too short to keep and with nothing sealed beside it: in a real visit folder this is the case
  // where recover removes the whole folder.
  write_cut_wav(outside / files::recording, 3, 0);
  fs::create_directories(store.dir);
  fs::create_directory_symlink(outside, store.dir / "linked");
  EXPECT_TRUE(store.all().empty()) << "a link is no visit folder";
  // Built by hand from the path, since the store does not list a link as a visit.
  store::Unsent v(store.dir / "linked", store.key);
  EXPECT_FALSE(v.recover());
  EXPECT_TRUE(fs::exists(outside / files::recording)) << "deleted through a link";

  // Same with a sealed visit beside it: only plain files would go.
  write_file(outside / files::visit_sealed, noise(40));
  // A second link, so this step does not depend on what the first recover did to the first one.
  fs::create_directory_symlink(outside, store.dir / "linked2");
  EXPECT_FALSE(store::Unsent(store.dir / "linked2", store.key).recover());
  EXPECT_TRUE(fs::exists(outside / files::recording));
}

}  // namespace
