// The service client: every request of the program to the service's HTTPS
// API goes through Api::send. It adds the bearer token and, for the
// authentication paths, the origin; folds every outcome into the reply body
// or one ApiError; and ends the session on any 401.
//
// Built once by setup and shared read-only afterwards: any number of
// requests may run at once, on any thread, and none takes a lock of ours.
// Every call blocks its thread until the exchange ends.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/body.hpp"
#include "api/error.hpp"
#include "api/http_client.hpp"
#include "api/reply_json.hpp"
#include "api/tokens.hpp"
#include "base/system/keychain.hpp"

namespace api {

struct Options {
  std::chrono::milliseconds connect_timeout{15'000};
  // The whole exchange, from connecting until the reply body has been read.
  std::chrono::milliseconds request_timeout{30'000};
  std::chrono::milliseconds upload_timeout{600'000};
  // The audio upload waits retry_delay x 2 x the attempt number between attempts.
  std::chrono::milliseconds retry_delay{2'000};
  // A 2xx body larger than this is refused as malformed, unread beyond it.
  // The largest real reply, a clinician's whole list of visits, is a few
  // megabytes even after years of work (rows of a few hundred bytes).
  std::size_t max_reply_bytes = std::size_t{64} << 20;
  // Trusted roots in place of the system's; tests only.
  std::optional<std::string> ca_file;
};

template <class T>
using Result = std::expected<T, ApiError>;

class Api {
 public:
  // Every trailing "/" of `base_url` is dropped.
  Api(std::string base_url, base::Keychain& keychain, Options options = {});
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  const std::string& base() const { return base_; }
  std::chrono::milliseconds retry_delay() const { return options_.retry_delay; }
  // False when the HTTPS client could not be built; start-up cannot go on then.
  bool usable() const { return client_.usable(); }

  // One request to `path` (relative, no leading "/"; ids in it must have
  // passed app::safe). The whole body of a 2xx reply, possibly empty; empty
  // too when it was over max_reply_bytes.
  Result<Bytes> send(Method method, std::string_view path, const Body& body) const;
  // send, with the reply read as one JSON text; a body that is empty, not
  // JSON, over max_reply_bytes or nested deeper than max_reply_depth reads
  // as null (malformed), never as an error.
  Result<nlohmann::json> json(Method method, std::string_view path, const Body& body) const;
  Result<nlohmann::json> get(std::string_view path) const;

  // The signed-in clinician's id: the keychain's, else the service's (then kept).
  Result<std::string> user_id() const;

  // The sign-in sequence: credentials, the first clinic made active, the
  // session kept in the keychain. A failure after the token was kept clears both entries.
  Result<void> sign_in(std::string_view email, std::string_view password) const;
  // {clinic, email, name} of the session; a session the service no longer
  // knows clears both entries and gives SignedOut.
  Result<nlohmann::json> me() const;

  // The session credentials in the keychain.
  const Tokens tokens;
  // Run after a 401 outside sign-in and sign-out, on the thread that got it.
  // Setup replaces it before the client is shared.
  std::function<void()> on_signed_out = [] {};

 private:
  Result<Reply> request(Method method, std::string_view path, const Body& body) const;

  std::string base_;
  Options options_;
  HttpClient client_;
};

}  // namespace api
