// The visits folder and its visit folders: creating, listing, finding.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/posix_file.hpp"
#include "store/durable.hpp"
#include "store/store.hpp"

namespace store {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms owner_only = fs::perms::owner_all;
constexpr std::size_t max_page_id = 32;
constexpr std::size_t id_random_chars = 8;
constexpr int id_min_digits = 15;

// Common Linux backup tools skip a folder holding this tag, as Time Machine
// skips an excluded one.
constexpr std::string_view backup_tag_name = "CACHEDIR.TAG";
constexpr std::string_view backup_tag =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by Tallowmere.\n"
    "# Recordings waiting here are sealed and must not be backed up.\n"
    "# For information about cache directory tags see https://bford.info/cachedir/\n";

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A visit folder is a folder of its own: a link to one, wherever it points,
// is no visit, so nothing is ever read or written through it.
bool is_visit_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void set_owner_only(const fs::path& p) {
  std::error_code ignored;
  fs::permissions(p, owner_only, fs::perm_options::replace, ignored);
}

void exclude_from_backups(fs::path visits) {
  std::string_view tag = backup_tag;
  auto written = write_synced(visits / backup_tag_name, {reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()});
  (void)written;  // a missing tag costs nothing but a backup of sealed files
}

std::uint64_t unix_millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string visit_id(std::uint64_t millis, std::string_view random_hex) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*llu", id_min_digits, static_cast<unsigned long long>(millis));
  return std::string(digits) + "-" + std::string(random_hex.substr(0, id_random_chars));
}

}  // namespace

bool is_page_id(std::string_view id) {
  if (id.empty() || id.size() > max_page_id) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::vector<Unsent> Store::all() const {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path p = it->path();
    if (is_visit_folder(p)) folders.push_back(std::move(p));
  }
  std::stable_sort(folders.begin(), folders.end());
  std::vector<Unsent> visits;
  visits.reserve(folders.size());
  for (auto& p : folders) visits.emplace_back(std::move(p), key);
  return visits;
}

std::optional<Unsent> Store::visit(std::string_view id) const {
  // The id is checked before it becomes part of any path.
  if (!is_page_id(id)) return std::nullopt;
  fs::path p = dir / std::string(id);
  if (!is_visit_folder(p)) return std::nullopt;
  return Unsent(std::move(p), key);
}

std::vector<Unsent> Store::waiting() const {
  std::vector<Unsent> visits = all();
  std::erase_if(visits, [](const Unsent& v) { return !v.exists(); });
  return visits;
}

std::expected<Unsent, std::string> Store::new_visit() const {
  if (!is_folder(dir)) {
    // The data folder above the store holds nothing for anyone else either.
    if (auto made = base::make_private_folders(dir); !made) {
      const auto& [folder, err] = made.error();
      return std::unexpected(base::errno_text("cannot create " + folder.filename().string(), err));
    }
    // Only the call that made the folder tags it, off this thread: starting
    // a recording never waits on it.
    try {
      std::thread(exclude_from_backups, dir).detach();
    } catch (const std::system_error&) {
      // No thread, no tag; the recording matters more.
    }
  }
  set_owner_only(dir);

  auto random = new_key();
  if (!random) return std::unexpected(random.error());
  fs::path folder = dir / visit_id(unix_millis_now(), *random);
  if (::mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && is_visit_folder(folder)))
    return std::unexpected(base::errno_text("cannot create the visit folder"));
  set_owner_only(folder);
  return Unsent(std::move(folder), key);
}

}  // namespace store
