// Links planted inside a visit folder, symbolic or hard (a second name of a
// file outside the store): nothing outside the store is ever truncated,
// rewritten, sealed or read through one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "visit_fixture.hpp"

namespace {

using namespace storetest;
namespace files = store::files;

// Both kinds are tried because they are recognised differently: a symbolic link has a file type of
// its own, while a hard link looks like an ordinary file and gives itself away only by its link
// count.
enum class Link { symbolic, hard };
constexpr Link link_kinds[] = {Link::symbolic, Link::hard};

std::string kind_name(Link kind) { return kind == Link::symbolic ? "symbolic" : "hard"; }

// `at` made another name of `target`.
void plant(Link kind, const fs::path& target, const fs::path& at) {
  if (kind == Link::symbolic) {
    fs::create_symlink(target, at);
  } else {
    fs::create_hard_link(target, at);
  }
}

class PlantedLinks : public StoreTest {
 protected:
  // The base class is built first, so temp is ready when this is set.
  fs::path outside_dir = temp.path() / "outside";

  // A file outside the store that a recovery would happily keep: a cut
  // recording of 40 whole blocks and a partial one.
  fs::path outside_recording(const std::string& name) {
    fs::create_directories(outside_dir);
    fs::path p = outside_dir / name;
    write_cut_wav(p, 40, 100, 11);
    return p;
  }
};

TEST_F(PlantedLinks, RecoveryNeverWritesThroughALinkedRecording) {
  struct Case {
    std::string_view linked;
    bool kept;  // the real recording beside it is still kept
  };
  // Without the main recording there is nothing to keep, so linking that one makes recovery fail.
  // A linked side track costs only the side tracks: they are kept as a pair or not at all, and the
  // main recording is still kept.
  const Case cases[] = {
      {files::recording, false},
      {files::recording_mic, true},
      {files::recording_call, true},
  };
  for (Link kind : link_kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(kind_name(kind) + " " + std::string(c.linked));
      std::string id = kind_name(kind) + "-" + std::string(c.linked);
      store::Unsent v = unsent(id);
      fs::path target = outside_recording(id);
      Bytes before = read_file(target);
      // Everything else a video visit leaves behind, cut off as well.
      for (auto name : {files::recording, files::recording_mic, files::recording_call}) {
        // The names that are not linked get real recordings, so a refusal can be put down to the
        // link alone.
        if (name != c.linked) write_cut_wav(v.dir() / name, 40, 100, 11);
      }
      plant(kind, target, v.dir() / c.linked);

      EXPECT_EQ(v.recover(), c.kept);
      EXPECT_EQ(read_file(target), before) << "the file outside was changed";
      EXPECT_EQ(fs::file_size(target), before.size());
      // When the call track is the linked one, the microphone track is a real file and could have
      // been sealed by itself. That it was not shows the rule about pairs.
      EXPECT_FALSE(fs::exists(v.dir() / files::mic_sealed)) << "a side track went along without its pair";
      // symlink_status asks about the directory entry itself, where a plain exists would follow
      // the link to the file outside. Removing the entry does no harm to that file, which still
      // has its own name.
      EXPECT_FALSE(fs::exists(fs::symlink_status(v.dir() / c.linked))) << "the link stayed";
      if (c.kept) {
        EXPECT_TRUE(v.exists());
      } else {
        EXPECT_FALSE(fs::exists(v.dir())) << "a visit holding only a link is no recording";
      }
    }
  }
}

TEST_F(PlantedLinks, KeepingSealsNothingReadThroughALink) {
  for (Link kind : link_kinds) {
    SCOPED_TRACE(kind_name(kind));
    store::Unsent v = unsent(kind_name(kind));
    fs::path target = outside_recording(kind_name(kind) + "-finished.wav");
    Bytes before = read_file(target);
    plant(kind, target, v.dir() / files::recording);

    // The link leads to a file with a recording's content, so following it would give keep
    // something to seal. It has to refuse before any sealed file is made.
    EXPECT_FALSE(v.keep(record()));
    EXPECT_FALSE(fs::exists(v.dir() / files::visit_sealed));
    EXPECT_EQ(read_file(target), before);
  }
}

TEST_F(PlantedLinks, ALinkedSealedFileOrRecordIsNoVisit) {
  // A complete visit kept outside, and a folder in the store that links to
  // its files one by one.
  store::Unsent real = unsent("real");
  // Both files are complete, so a folder that accepted them through its links would pass for a
  // kept visit.
  write_file(real.dir() / files::visit_sealed, *real.seal(noise(600, 3)));
  ASSERT_TRUE(real.save(record("u1")));

  struct Case {
    const char* id;
    bool link_sealed, link_meta;
  };
  const Case cases[] = {{"sealed-linked", true, false}, {"meta-linked", false, true}, {"both-linked", true, true}};
  for (Link kind : link_kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(kind_name(kind) + " " + c.id);
      store::Unsent v = unsent(kind_name(kind) + "-" + c.id);
      // Each of the two files is either linked or copied. The copy has the same bytes, so the only
      // difference between an accepted and a refused file is the link.
      for (auto [link, name] : {std::pair(c.link_sealed, files::visit_sealed), std::pair(c.link_meta, files::visit_meta)}) {
        if (link) {
          plant(kind, real.dir() / name, v.dir() / name);
        } else {
          fs::copy_file(real.dir() / name, v.dir() / name);
        }
      }
      // A visit exists only when the sealed sound and the record are both real files, and each
      // case links at least one of them.
      EXPECT_FALSE(v.exists());
      // has_sealed asks for less: one real file of the two is enough. With "sealed-linked" the
      // copied record still counts, and only "both-linked" gives false.
      EXPECT_EQ(store::Unsent::has_sealed(v.dir()), !(c.link_sealed && c.link_meta));
      if (c.link_meta) {
        EXPECT_FALSE(v.read_meta(files::visit_meta).has_value());
      }
      if (c.link_sealed) {
        EXPECT_FALSE(v.open_file(files::visit_sealed).has_value());
      }
    }
  }
}

TEST_F(PlantedLinks, ARecordWrittenOverALinkReplacesTheLink) {
  fs::create_directories(outside_dir);
  for (Link kind : link_kinds) {
    SCOPED_TRACE(kind_name(kind));
    fs::path target = outside_dir / (kind_name(kind) + "-notes.txt");
    write_text(target, "keep me");
    store::Unsent v = unsent(kind_name(kind));
    plant(kind, target, v.dir() / files::visit_meta);

    // Saving writes a temporary file and renames it over the name. That replaces the directory
    // entry, link or not, and never opens the file it led to.
    ASSERT_TRUE(v.save(record("u1")));
    EXPECT_EQ(read_file(target), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    // Says something for symbolic links only; for a hard link the unchanged content of the target
    // is the proof.
    EXPECT_FALSE(fs::is_symlink(v.dir() / files::visit_meta));
    EXPECT_EQ(v.read_meta(files::visit_meta), record("u1"));
  }
}

TEST_F(PlantedLinks, ALinkedVisitFolderIsNeitherListedNorWritten) {
  fs::create_directories(outside_dir);
  // Named like a visit's own recording, so recovery would find it if it followed the folder link.
  fs::path cut = outside_recording(std::string(files::recording));
  Bytes before = read_file(cut);
  // No visit has been made in this test, so the store folder may not exist yet, and the link needs
  // it.
  fs::create_directories(store.dir);
  fs::create_directory_symlink(outside_dir, store.dir / "linked");

  EXPECT_TRUE(store.all().empty());
  EXPECT_FALSE(store.visit("linked").has_value());
  // Built directly, past the check in store.visit, so recover and save have to refuse a linked
  // folder by themselves.
  store::Unsent through(store.dir / "linked", store.key);
  EXPECT_FALSE(through.recover());
  EXPECT_FALSE(through.save(record()));
  EXPECT_EQ(read_file(cut), before);
  // Neither a record nor a temporary file was left in the folder outside.
  EXPECT_EQ(names_in(outside_dir), (std::vector<std::string>{"recording.wav"}));
}

}  // namespace
