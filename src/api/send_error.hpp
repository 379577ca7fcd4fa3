// Why a visit was not made, finished or sent: the service's error, an
// outcome on this computer, or a sentence already in the clinician's words.
// It stays a value until a command answers or the sender reports it; only
// then does it become the text a page sees.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "api/error.hpp"

namespace api {

enum class LocalError : std::uint8_t {
  busy,            // another send holds the one upload
  nothing_unsent,  // the visit is gone, or the service has it already
  owner_unknown,   // nobody is named as its clinician: it is claimed first
  other_account,   // another clinician recorded it
  unreadable,      // its sealed audio does not open
  bad_id,          // the service gave an id that cannot go into a path
  store_failed,    // its record cannot be written, so nothing is made on the service
  not_saved,       // the finished recording could be neither kept nor recovered
};

// The visit's record cannot be written: the ids the service would give it
// could not be kept, so nothing is made on the service.
inline constexpr const char* store_failed =
    "The visit couldn't be saved on this computer. Check that it has free space, then send it again.";
inline constexpr const char* not_saved = "The recording couldn't be saved. Please record the visit again.";

class SendError {
 public:
  SendError(ApiError error) : why_(error) {}
  SendError(LocalError error) : why_(error) {}
  // A sentence of another part (the recorder's), passed on as it stands.
  static SendError said(std::string sentence) { return SendError(Said{std::move(sentence)}); }

  // The service's error, when it is one.
  const ApiError* service() const { return std::get_if<ApiError>(&why_); }
  // What a command answers and the sender reports: the service's code
  // ("offline", "server_503", ...), a short local code ("busy",
  // "owner_unknown", ...) or a whole sentence.
  std::string text() const;

  bool operator==(const SendError&) const = default;
  friend bool operator==(const SendError& error, std::string_view text) { return error.text() == text; }
  friend std::ostream& operator<<(std::ostream& out, const SendError& error) { return out << error.text(); }

 private:
  struct Said {
    std::string sentence;
    bool operator==(const Said&) const = default;
  };
  explicit SendError(Said said) : why_(std::move(said)) {}
  std::variant<ApiError, LocalError, Said> why_;
};

// Worth sending again later: a passing failure of the service, never a
// local outcome.
bool is_transient(const SendError& error);

// An appointment id, or why there is none.
using Sent = std::expected<std::string, SendError>;

}  // namespace api
