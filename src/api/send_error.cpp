/*
 * Gives a SendError its text and tells passing failures from lasting ones. The alternative held
 * decides the route: a service error goes through code(), a local one through the switch below,
 * and a ready sentence comes back unchanged.
 */
#include "api/send_error.hpp"

#include "base/safe.hpp"

namespace api {
namespace {

const char* local_text(LocalError error) {
  switch (error) {
    case LocalError::busy:
      return "busy";
    case LocalError::nothing_unsent:
      return "nothing_unsent";
    case LocalError::owner_unknown:
      return "owner_unknown";
    case LocalError::other_account:
      return "other_account";
    case LocalError::unreadable:
      return "unreadable";
    case LocalError::bad_id:
      return base::bad_id;
    case LocalError::store_failed:
      return store_failed;
    case LocalError::not_saved:
      return not_saved;
  }
  return not_saved;
}

}  // namespace

std::string SendError::text() const {
  if (const auto* error = std::get_if<ApiError>(&why_)) return code(*error);
  if (const auto* error = std::get_if<LocalError>(&why_)) return local_text(*error);
  return std::get<Said>(why_).sentence;
}

// Local outcomes and sentences carry no service error, so "server_503" is transient while "busy"
// is not.
bool is_transient(const SendError& error) {
  const ApiError* service = error.service();
  return service != nullptr && worth_retrying(*service);
}

}  // namespace api
