// Whether the disk that holds the data folder is encrypted: yes when its
// block device stack holds a dm-crypt layer or the file system encrypts the
// folder itself, no for a plain block device, unknown otherwise. Read from
// sysfs and procfs; no shell, no tool.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "main/core.hpp"

namespace app {

// Where the probe reads the kernel's view; tests point it at fixture trees.
struct DiskProbeRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
};

// The encryption of the disk holding `folder` (or its nearest existing parent).
std::optional<bool> probe_disk_encryption(const std::filesystem::path& folder, const DiskProbeRoots& roots = {});

// The block device `sys_root`/dev/block/MAJOR:MINOR and everything beneath it.
std::optional<bool> device_encrypted(const std::filesystem::path& sys_root, unsigned major, unsigned minor);

// The device name (as in /sys/class/block) that mountinfo gives as the source
// of the mount holding `folder`, for file systems whose own device number
// names no block device (btrfs, for one).
std::optional<std::string> mount_source_device(std::string_view mountinfo, const std::filesystem::path& folder);

// The body of the one-shot thread: stores the answer in Desk::disk_encrypted.
void check_disk_encryption(Core& core, const std::filesystem::path& folder, const DiskProbeRoots& roots = {});

}  // namespace app
