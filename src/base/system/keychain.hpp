// The system keychain as the core sees it: generic passwords addressed by
// service and account. The Secret Service form lives in secret_keychain.cpp;
// tests use an in-memory fake.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace base {

// Why a lookup gave no value. "absent" must never be reported for a keychain
// that merely could not be read (locked, denied): callers create new secrets
// on "absent", and doing that over an unreadable item would orphan data.
enum class Miss { absent, failed };

class Keychain {
 public:
  virtual ~Keychain() = default;

  virtual std::expected<std::string, Miss> get(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the item; an error string on refusal.
  virtual std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                               std::string_view value) = 0;
  // Deleting an item that does not exist succeeds.
  virtual std::expected<void, std::string> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace base
