/*
 * Builds the request paths that carry an id; a refused id gives the checker's error and no path at
 * all.
 */
#include "api/paths.hpp"

#include "base/safe.hpp"

namespace api {

std::expected<std::string, std::string> appointment_path(std::string_view id, std::string_view tail) {
  auto checked = base::safe(id);
  if (!checked) return std::unexpected(checked.error());
  // Only the id is checked; the tail goes in as given.
  return "api/v1/appointments/" + *checked + std::string(tail);
}

std::expected<std::string, std::string> ask_path(std::string_view id) {
  auto checked = base::safe(id);
  if (!checked) return std::unexpected(checked.error());
  return "api/v1/ask/" + *checked;
}

}  // namespace api
