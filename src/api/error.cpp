/*
 * Turns a failed request into its short code and decides from the kind and status alone whether a
 * repeat could help.
 */
#include "api/error.hpp"

namespace api {

std::string code(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::SignedOut:
      return "signed_out";
    case ApiError::Kind::NoClinic:
      return "no_clinic";
    case ApiError::Kind::Offline:
      return "offline";
    case ApiError::Kind::Server:
      return "server_" + std::to_string(error.status);
  }
  // Reached only by a kind outside the enumerators; without a default case, compilers can warn
  // about one left out.
  return "offline";
}

bool worth_retrying(const ApiError& error) {
  constexpr std::uint16_t too_many_requests = 429;
  if (error.kind == ApiError::Kind::Offline) return true;
  // The 5xx class only: a status beyond 599 means nothing to HTTP.
  return error.kind == ApiError::Kind::Server && (error.status == too_many_requests || error.status / 100 == 5);
}

}  // namespace api
