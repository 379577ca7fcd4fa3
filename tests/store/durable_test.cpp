/*
 * Checks synced writes and whole-file reads against real files in a fresh temporary folder per
 * test. The write tests call write_synced and then look at the disk directly, through the file's
 * bytes, its size and a listing of the folder. The listing matters because a leftover temporary
 * file would change nothing else that the tests look at.
 */
#include "store/durable.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "visit_fixture.hpp"

namespace {

using namespace storetest;

TEST(Durable, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  support::TempDir temp;
  fs::path p = temp.path() / "visit.meta";
  ASSERT_TRUE(store::write_synced(p, noise(5000, 1)));
  Bytes shorter = noise(10, 2);
  ASSERT_TRUE(store::write_synced(p, shorter));
  EXPECT_EQ(read_file(p), shorter) << "no tail of the longer file may remain";
  ASSERT_TRUE(store::write_synced(p, {}));
  // Writing no bytes succeeds and leaves a file of length zero; file_size throws if the file is
  // gone.
  EXPECT_EQ(fs::file_size(p), 0u);
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"visit.meta"}));
}

TEST(Durable, FailsIntoAMissingFolder) {
  support::TempDir temp;
  auto written = store::write_synced(temp.path() / "gone" / "visit.meta", noise(10));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("visit.meta"), std::string::npos);
}

TEST(Durable, AFailedReplaceLeavesTheOldFileWhole) {
  support::TempDir temp;
  fs::path p = temp.path() / "visit.meta";
  Bytes old = noise(100, 3);
  ASSERT_TRUE(store::write_synced(p, old));
  // The target turned into a folder: the rename fails after the new bytes
  // were written to the temporary file.
  fs::path folder_target = temp.path() / "visit.sealed";
  fs::create_directories(folder_target / "x");
  EXPECT_FALSE(store::write_synced(folder_target, noise(100, 4)));
  EXPECT_EQ(read_file(p), old);
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"visit.meta", "visit.sealed"})) << "temporary file left";
}

TEST(Durable, ReadsWholeFilesAndRefusesFolders) {
  support::TempDir temp;
  // 3 MiB plus 5 bytes is 3145733, an odd length, so a reader that works in even-sized chunks must
  // also handle a short last piece.
  Bytes big = noise((3 << 20) + 5, 5);
  write_file(temp.path() / "big", big);
  EXPECT_EQ(store::read_whole(temp.path() / "big"), big);
  EXPECT_FALSE(store::read_whole(temp.path()));
  EXPECT_FALSE(store::read_whole(temp.path() / "missing"));
}

}  // namespace
