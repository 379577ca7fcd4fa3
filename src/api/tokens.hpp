// The session credentials: two items of the system keychain under the service
// "tallowmere.session". Nothing is held in memory, so every part of the
// program sees the keychain's current state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/system/keychain.hpp"

namespace api {

class Tokens {
 public:
  enum Entry { token = 0, user = 1 };

  explicit Tokens(base::Keychain& keychain) : keychain_(&keychain) {}

  // The entry's text. A missing item, a keychain that refuses or is locked,
  // and bytes that are not UTF-8 all read as absent.
  std::optional<std::string> get(Entry entry) const;
  // Stores the value, or deletes the item when there is none. Failures are
  // dropped: a credential that could not be deleted simply stays.
  void set(Entry entry, std::optional<std::string_view> value) const;
  // Both entries gone, the token first.
  void clear() const;

 private:
  base::Keychain* keychain_;
};

}  // namespace api
