#include <gtest/gtest.h>

#include <fstream>

#include "main/background.hpp"
#include "main/disk_check.hpp"
#include "support/fake_app.hpp"
#include "support/placed_desk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A sysfs of block devices: /sys/devices/... holds the devices, /sys/dev/block
// links MAJOR:MINOR to them, and each device's slaves link to what it sits on.
class SysTree {
 public:
  explicit SysTree(fs::path root) : root_(std::move(root)) { fs::create_directories(root_ / "dev" / "block"); }

  fs::path disk(const std::string& name, const std::string& number) {
    fs::path dir = root_ / "devices" / "pci0000:00" / "block" / name;
    fs::create_directories(dir / "slaves");
    link_number(dir, number);
    return dir;
  }
  fs::path partition(const fs::path& disk, const std::string& name, const std::string& number) {
    fs::path dir = disk / name;
    fs::create_directories(dir);
    link_number(dir, number);
    return dir;
  }
  fs::path mapper(const std::string& name, const std::string& number, const std::optional<std::string>& uuid,
                  const std::vector<fs::path>& below) {
    fs::path dir = root_ / "devices" / "virtual" / "block" / name;
    fs::create_directories(dir / "dm");
    fs::create_directories(dir / "slaves");
    if (uuid) std::ofstream(dir / "dm" / "uuid") << *uuid << "\n";
    for (const fs::path& under : below) fs::create_directory_symlink(fs::relative(under, dir / "slaves"), dir / "slaves" / under.filename());
    link_number(dir, number);
    fs::create_directories(root_ / "class" / "block");
    fs::create_directory_symlink(fs::relative(dir, root_ / "class" / "block"), root_ / "class" / "block" / name);
    return dir;
  }

 private:
  void link_number(const fs::path& dir, const std::string& number) {
    fs::create_directory_symlink(fs::relative(dir, root_ / "dev" / "block"), root_ / "dev" / "block" / number);
  }
  fs::path root_;
};

class DiskProbe : public ::testing::Test {
 protected:
  support::TempDir temp;
  fs::path sys = temp.path() / "sys";
  SysTree tree{sys};
};

TEST_F(DiskProbe, ReadsTheDeviceStack) {
  fs::path vda = tree.disk("vda", "254:0");
  fs::path vda1 = tree.partition(vda, "vda1", "254:1");
  fs::path vda2 = tree.partition(vda, "vda2", "254:2");
  // LUKS on a partition, LVM on top of it.
  fs::path crypt = tree.mapper("dm-0", "253:0", "CRYPT-LUKS2-0123456789abcdef-luks", {vda2});
  tree.mapper("dm-1", "253:1", "LVM-abcdef", {crypt});
  // LVM straight on a partition.
  tree.mapper("dm-2", "253:2", "LVM-fedcba", {vda1});
  // A mapping whose uuid cannot be read.
  tree.mapper("dm-3", "253:3", std::nullopt, {vda1});

  struct Case {
    unsigned major, minor;
    std::optional<bool> expected;
  };
  for (Case c : std::vector<Case>{{253, 1, true},  // LVM over dm-crypt
                                  {253, 0, true},  // dm-crypt itself
                                  {254, 2, false},  // a plain partition
                                  {254, 0, false},  // a plain disk
                                  {253, 2, false},  // LVM over a plain partition
                                  {253, 3, std::nullopt},
                                  {8, 0, std::nullopt}}) {  // no such device
    EXPECT_EQ(app::device_encrypted(sys, c.major, c.minor), c.expected) << c.major << ":" << c.minor;
  }
}

TEST_F(DiskProbe, AnUnreadableSysfsTellsNothing) {
  EXPECT_EQ(app::device_encrypted(temp.path() / "no-sys", 254, 0), std::nullopt);
  app::DiskProbeRoots roots{temp.path() / "no-sys", temp.path() / "no-mountinfo"};
  // The folder itself lives on whatever the test machine has; with nothing
  // to read, the answer is unknown unless the file system says otherwise.
  auto answer = app::probe_disk_encryption(temp.path() / "data" / "visits", roots);
  EXPECT_NE(answer, std::optional<bool>(false));
}

TEST_F(DiskProbe, FallsBackToTheMountsSourceWhenTheFileSystemNamesNoDevice) {
  // Numbers no real device of the machine has, so the folder's own device
  // number finds nothing in this tree and the mount table is read.
  fs::path disk = tree.disk("vdz", "250:250");
  fs::path crypt = tree.mapper("dm-0", "250:251", "CRYPT-LUKS2-feed-root", {disk});
  tree.mapper("dm-1", "250:252", "LVM-plain", {disk});
  fs::path folder = temp.path() / "data" / "visits";  // not created yet: its parent is probed
  for (auto [source, expected] : std::vector<std::pair<std::string, std::optional<bool>>>{
           {"/dev/dm-0", true}, {"/dev/dm-1", false}, {"/dev/nothing-here", std::nullopt}}) {
    fs::path mountinfo = temp.path() / "mountinfo";
    std::ofstream(mountinfo) << "1 0 0:1 / / rw shared:1 - btrfs " << source << " rw\n";
    EXPECT_EQ(app::probe_disk_encryption(folder, {sys, mountinfo}), expected) << source;
  }
}

TEST(MountSource, TheLongestMountPointWins) {
  const std::string mountinfo =
      "21 1 0:20 / / rw,relatime shared:1 - overlay overlay rw,lowerdir=/x\n"
      "30 21 0:45 / /home rw,relatime shared:2 - btrfs /dev/dm-2 rw,subvol=/home\n"
      "31 30 0:46 / /home/nurse/My\\040Files rw - btrfs /dev/dm-7 rw\n"
      "32 21 0:47 / /homework rw - ext4 /dev/vdb rw\n";
  EXPECT_EQ(app::mount_source_device(mountinfo, "/home/nurse/.local/share"), "dm-2");
  EXPECT_EQ(app::mount_source_device(mountinfo, "/home/nurse/My Files/x"), "dm-7");
  EXPECT_EQ(app::mount_source_device(mountinfo, "/homework/a"), "vdb");
  EXPECT_EQ(app::mount_source_device(mountinfo, "/srv"), std::nullopt) << "overlay names no device";
  EXPECT_EQ(app::mount_source_device("garbage\n", "/srv"), std::nullopt);
}

TEST(DiskCheck, StoresTheAnswerInDeskAndLeavesUnknownEmpty) {
  support::TempDir temp;
  fake::App app;
  app::Desk& desk = support::place_desk(app, temp.path() / "visits");
  EXPECT_EQ(desk.disk_encrypted.get(), std::nullopt) << "empty before the check";

  app::check_disk_encryption(app, temp.path() / "visits", {temp.path() / "no-sys", temp.path() / "none"});
  auto unknown = desk.disk_encrypted.get();
  EXPECT_NE(unknown, std::optional<bool>(false));

  // The real machine, on its own thread: whatever it says, it says it once.
  app::start_disk_check(app);
  app.runtime().wait_idle();
  auto real = app::probe_disk_encryption(temp.path() / "visits");
  EXPECT_EQ(desk.disk_encrypted.get(), real);
}

}  // namespace
