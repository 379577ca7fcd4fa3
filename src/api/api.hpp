// PLACEHOLDER written by the foundation; the service-client work replaces this file.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/keychain.hpp"

namespace api {

class Api {
 public:
  Api(std::string base, platform::Keychain& keychain) : base_(std::move(base)), keychain_(&keychain) {}
  const std::string& base() const { return base_; }
  // Run after a 401 outside sign-in and sign-out.
  std::function<void()> on_signed_out = [] {};

 private:
  std::string base_;
  platform::Keychain* keychain_;
};

}  // namespace api
