// The keychain over the Secret Service (gnome-keyring, KWallet) through
// libsecret. Items are generic passwords found by their `service` and
// `account` attributes alone, so they are the same items that
// `secret-tool lookup service S account A` sees.
#pragma once

#include "base/system/keychain.hpp"

namespace platform {

class SecretKeychain final : public base::Keychain {
 public:
  std::expected<std::string, base::Miss> get(std::string_view service, std::string_view account) override;
  std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                       std::string_view value) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override;
};

}  // namespace platform
