// The three-day expiry of visits that were never uploaded.
#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "store/files.hpp"
#include "store/removal.hpp"
#include "store/store.hpp"
#include "store/text.hpp"

namespace store {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Counted from consent.
constexpr std::uint64_t max_age_seconds = 259200;
// An empty folder this young may be a recording being started whose record
// is not written yet; its id is not yet known to the caller to spare.
constexpr auto young_folder_age = std::chrono::seconds(60);

enum class Contents { unlistable, empty, some };

Contents contents(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Contents::unlistable;
  return it == fs::directory_iterator() ? Contents::empty : Contents::some;
}

bool is_young(const fs::path& folder, system_clock::time_point now) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  auto changed = system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec)) +
                 std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  auto age = now - changed;
  return age < young_folder_age && age > -young_folder_age;
}

}  // namespace

std::size_t Store::expire(const std::optional<std::string>& spare) const {
  return expire_at(spare, system_clock::now());
}

std::size_t Store::expire_at(const std::optional<std::string>& spare, system_clock::time_point now) const {
  if (locked) return 0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Before 1970 nothing is old on this pass.
  std::optional<std::uint64_t> cutoff;
  if (secs >= 0) {
    auto s = static_cast<std::uint64_t>(secs);
    cutoff = s > max_age_seconds ? s - max_age_seconds : 0;
  }

  std::size_t old_count = 0;
  for (const Unsent& visit : all()) {
    if (spare && visit.id() == *spare) continue;
    bool old = false;
    if (cutoff) {
      auto meta = visit.read_meta(files::visit_meta);
      old = meta && meta->consent_at && *meta->consent_at < *cutoff;
    }
    switch (contents(visit.dir())) {
      case Contents::unlistable: remove_tree(visit.dir()); break;
      case Contents::empty:
        if (!is_young(visit.dir(), now)) remove_tree(visit.dir());
        break;
      case Contents::some:
        if (old) remove_tree(visit.dir());
        break;
    }
    if (old) ++old_count;
  }
  return old_count;
}

}  // namespace store
