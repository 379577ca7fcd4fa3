// Release keys and signatures made by the minisign tool itself, at test time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/text_files.hpp"

namespace support {

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // The whole public key file in Base64: the form the build carries.
  std::string public_base64;
};

// A new passwordless key pair in `dir`, named `name`.
MinisignKey minisign_key(const std::filesystem::path& dir, const std::string& name);

// Signs `file` and returns the text of its .minisig file.
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                          const std::string& trusted_comment = "release", bool legacy = false);

// Whether the minisign tool accepts `signature` for `file` under `key`.
bool minisign_verifies(const MinisignKey& key, const std::filesystem::path& file, const std::string& signature);

// Line `index` (0 to 3) of a .minisig text decoded from Base64, changed by
// `edit` and encoded again: for signatures that are well formed but wrong.
std::string minisign_edit_line(const std::string& signature, int index,
                               const std::function<void(std::vector<std::uint8_t>&)>& edit);

}  // namespace support
