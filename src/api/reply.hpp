// Checked reads of a service reply. A reply may have any shape (an array
// where an object belongs, a number for an id); every read here gives
// "nothing" for a shape it does not expect, and never throws.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace api {

// The member `key` of an object; null for a missing key or a value that is
// not an object.
inline const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(std::string(key));
  return it == value.end() ? nullptr : &*it;
}

// A copy of the member, or JSON null.
inline nlohmann::json member_or_null(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* found = member(value, key);
  return found ? *found : nlohmann::json(nullptr);
}

// The member when it is a string.
inline const std::string* string_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* found = member(value, key);
  return found && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The member when it is an object.
inline const nlohmann::json* object_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* found = member(value, key);
  return found && found->is_object() ? found : nullptr;
}

}  // namespace api
