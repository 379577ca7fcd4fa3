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
  return "offline";
}

bool is_transient(std::string_view code) {
  return code == "offline" || code == "server_429" || code.starts_with("server_5");
}

}  // namespace api
