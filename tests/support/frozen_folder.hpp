// A folder nothing can be added to, renamed in or removed from, as a store
// on a disk gone read-only behaves: the immutable attribute where the file
// system and our rights allow it (chattr +i), else, for a user other than
// root, a folder without write permission. Undone when the value ends.
#pragma once

#include <filesystem>
#include <string>

namespace support {

class FrozenFolder {
 public:
  explicit FrozenFolder(std::filesystem::path folder);
  ~FrozenFolder();
  FrozenFolder(const FrozenFolder&) = delete;
  FrozenFolder& operator=(const FrozenFolder&) = delete;

  // False when neither way works here; `why` then says so.
  bool frozen() const { return how_ != How::none; }
  const std::string& why() const { return why_; }

 private:
  enum class How { none, immutable, read_only };
  std::filesystem::path folder_;
  How how_ = How::none;
  std::string why_;
};

}  // namespace support
