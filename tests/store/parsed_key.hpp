// parse_key as a value, for comparing keys in tests.
#pragma once

#include <optional>
#include <string_view>

#include "store/key.hpp"

namespace storetest {

inline std::optional<store::Key> parsed_key(std::string_view text) {
  store::Key key{};
  if (!store::parse_key(text, key)) return std::nullopt;
  return key;
}

}  // namespace storetest
