#include "standin/masking.hpp"

#include <nlohmann/json.hpp>

namespace standin {

std::string masked_authorization(const std::string& value) {
  return value.starts_with("Bearer ") ? "Bearer ***" : "***";
}

std::string masked_body(const std::string& path, const std::string& body) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    if (path.find("/sign-in") != std::string::npos) return "(" + std::to_string(body.size()) + " bytes, not shown)";
    return body;
  }
  auto it = value.find("password");
  if (it == value.end()) return body;
  // Rewritten rather than patched in place: a repeated key or an escaped
  // spelling could otherwise leave a copy of the password behind.
  *it = "***";
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace standin
