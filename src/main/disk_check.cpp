/*
 * Answers yes, no or unknown about disk encryption by walking block devices downwards in sysfs.
 * The probe asks the file system about the folder first, then follows the folder's device number,
 * and falls back to the mount table only when that number gives no answer. Both routes end in the
 * same recursive walk, where an empty optional means unknown and is kept apart from no. The check
 * runs on a detached thread and leaves its result in Desk.
 */
#include "main/disk_check.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "main/desk/desk.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// dm-crypt devices carry this prefix in their device-mapper uuid.
constexpr std::string_view crypt_uuid_prefix = "CRYPT-";
// Deeper stacks than this are not real; a loop in the tree would be.
constexpr int max_stack_depth = 16;
// A uuid file is one short line.
constexpr std::streamsize max_uuid_bytes = 4096;

// Returns up to max_uuid_bytes, line end included. A file shorter than the buffer sets only the
// end and fail bits, so bad() still lets it through and gcount() gives the real length.
std::optional<std::string> read_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(max_uuid_bytes, '\0');
  in.read(text.data(), max_uuid_bytes);
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Depth-first walk through "slaves", the devices this one is built on. Depth starts at 0 and grows
// by one per layer, so a loop ends as unknown.
std::optional<bool> stack_encrypted(const fs::path& device, int depth) {
  std::error_code ec;
  if (depth > max_stack_depth || !fs::is_directory(device, ec)) return std::nullopt;
  // A loop device's disk is whatever holds its backing file.
  if (fs::exists(device / "loop", ec)) return std::nullopt;
  if (fs::exists(device / "dm", ec)) {
    std::optional<std::string> uuid = read_line(device / "dm" / "uuid");
    if (!uuid) return std::nullopt;
    if (uuid->starts_with(crypt_uuid_prefix)) return true;
  }
  fs::path below = device / "slaves";
  if (!fs::exists(below, ec)) return false;  // a partition: nothing beneath it
  fs::directory_iterator it(below, ec);
  if (ec) return std::nullopt;
  // One yes below decides at once, but an unreadable branch is only remembered, because a later
  // sibling may still say yes. No needs a definite no from every branch.
  bool unknown = false;
  for (const fs::directory_entry& entry : it) {
    fs::path next = fs::canonical(entry.path(), ec);
    std::optional<bool> answer = ec ? std::nullopt : stack_encrypted(next, depth + 1);
    if (answer == true) return true;
    if (!answer) unknown = true;
  }
  if (unknown) return std::nullopt;
  return false;
}

// Climbs until something exists, since stat needs a real path: with only /home/a present,
// /home/a/data/new gives /home/a. The root has no relative part, which ends the loop.
fs::path nearest_existing(fs::path folder) {
  std::error_code ec;
  folder = fs::absolute(folder, ec).lexically_normal();
  while (!fs::exists(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

// The file system encrypts the folder itself: fscrypt, or an eCryptfs mount.
bool folder_encrypted(const fs::path& folder) {
  struct statx info {};
  // The mask tells whether this file system reports the attribute at all; a failed call falls
  // through to the eCryptfs test.
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BASIC_STATS, &info) == 0 &&
      (info.stx_attributes_mask & STATX_ATTR_ENCRYPTED) != 0 && (info.stx_attributes & STATX_ATTR_ENCRYPTED) != 0)
    return true;
  struct statfs fs_info {};
  return ::statfs(folder.c_str(), &fs_info) == 0 && fs_info.f_type == ECRYPTFS_SUPER_MAGIC;
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    std::string_view digits = field.substr(i + 1, 3);
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space. Skipping three here plus the loop's own step
    // passes all four characters.
    if (field[i] == '\\' && digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
      out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Compares whole path components, so /home holds /home/a but not /homework.
bool within(const fs::path& folder, const fs::path& mount_point) {
  auto f = folder.begin();
  for (auto m = mount_point.begin(); m != mount_point.end(); ++m, ++f) {
    if (m->empty()) continue;  // a trailing separator
    if (f == folder.end() || *f != *m) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> mount_source_device(std::string_view mountinfo, const fs::path& folder) {
  std::optional<std::string> source;
  // Component count of the deepest match so far: for /home/a, the mount / counts 1 and /home
  // counts 2, so /home wins.
  std::size_t best = 0;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string_view> fields = split_spaces(line);
    std::size_t dash = 0;
    // The number of optional fields before the "-" varies, so the source is found relative to it,
    // two fields on. Zero can stand for not found because the search begins at 6.
    for (std::size_t i = 6; i < fields.size(); ++i) {
      if (fields[i] == "-") {
        dash = i;
        break;
      }
    }
    if (dash == 0 || dash + 2 >= fields.size()) continue;
    fs::path mount_point = unescape(fields[4]);
    std::size_t length = std::distance(mount_point.begin(), mount_point.end());
    // Later mounts on the same point hide earlier ones.
    if (!within(folder, mount_point) || length < best) continue;
    best = length;
    source = unescape(fields[dash + 2]);
  }
  // Sources such as tmpfs or a network share name no block device.
  if (!source || !source->starts_with("/dev/")) return std::nullopt;
  std::error_code ec;
  fs::path device = fs::canonical(*source, ec);  // /dev/mapper/NAME -> /dev/dm-N
  return (ec ? fs::path(*source) : device).filename().string();
}

std::optional<bool> device_encrypted(const fs::path& sys_root, unsigned major, unsigned minor) {
  std::error_code ec;
  fs::path entry = sys_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  fs::path device = fs::canonical(entry, ec);
  if (ec) return std::nullopt;
  return stack_encrypted(device, 0);
}

std::optional<bool> probe_disk_encryption(const fs::path& folder, const DiskProbeRoots& roots) {
  fs::path existing = nearest_existing(folder);
  if (folder_encrypted(existing)) return true;
  struct stat info {};
  if (::stat(existing.c_str(), &info) != 0) return std::nullopt;
  // Tests whether there is an answer, not whether it is yes: a definite no returns here too.
  if (std::optional<bool> answer = device_encrypted(roots.sys, major(info.st_dev), minor(info.st_dev))) return answer;

  std::ifstream in(roots.mountinfo);
  std::string mountinfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  // The mount table lists resolved paths, so symbolic links in the folder must be resolved before
  // components are compared.
  fs::path real = fs::canonical(existing, ec);
  std::optional<std::string> name = mount_source_device(mountinfo, ec ? existing : real);
  if (!name) return std::nullopt;
  fs::path device = fs::canonical(roots.sys / "class" / "block" / *name, ec);
  if (ec) return std::nullopt;
  return stack_encrypted(device, 0);
}

void check_disk_encryption(Core& core, const fs::path& folder, const DiskProbeRoots& roots) {
  std::optional<bool> answer = probe_disk_encryption(folder, roots);
  if (Desk* desk = core.desk()) desk->disk_encrypted.set(answer);
}

void start_disk_check(Core& core) {
  Desk* desk = core.desk();
  if (desk == nullptr) return;
  // The thread gets its own copy of the path but only a reference to core, which must outlive it.
  fs::path folder = desk->local_store.dir;
  // Like every failure of the environment at start, a thread that cannot be
  // started ends the process.
  if (!core.runtime().detach([&core, folder] { check_disk_encryption(core, folder); })) core.exit(1);
}

}  // namespace app
