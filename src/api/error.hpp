// The failure of one service request, and the short code a page gets for it.
// A page never gets more than the code: an error reply's body could hold
// patient text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace api {

struct ApiError {
  enum class Kind : std::uint16_t {
    SignedOut,  // 401, or no signed-in user
    NoClinic,   // the account has no organization
    Offline,    // not sent, no reply in time, or a 2xx body cut off
    Server,     // any other status
  };
  Kind kind;
  std::uint16_t status = 0;  // only for Server

  static ApiError signed_out() { return {Kind::SignedOut}; }
  static ApiError no_clinic() { return {Kind::NoClinic}; }
  static ApiError offline() { return {Kind::Offline}; }
  static ApiError server(std::uint16_t status) { return {Kind::Server, status}; }

  bool operator==(const ApiError&) const = default;
};

// "signed_out", "no_clinic", "offline" or "server_" + the status.
std::string code(const ApiError& error);

// Worth trying again: no reply (or one cut off), too many requests, or the
// service failing. The upload's own retries and the background sender both
// go by this.
bool worth_retrying(const ApiError& error);

}  // namespace api
