// The one HTTPS client of the process, over libcurl. It knows nothing of the
// service: it sends one request and hands back the status and, for a 2xx
// reply only, the body. The body of any other reply is never read into
// memory, so nothing of it can reach a caller.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/body.hpp"

namespace api {

using Header = std::pair<std::string, std::string>;

struct Reply {
  long status = 0;
  Bytes body;              // empty unless 2xx
  bool oversized = false;  // a 2xx body over the cap: the transfer was stopped, nothing kept
};

class HttpClient {
 public:
  struct Settings {
    std::chrono::milliseconds connect_timeout;
    // Trust these roots instead of the system's (tests with a certificate
    // made at test time); none: the roots the system trusts.
    std::optional<std::string> ca_file;
    // The most of a 2xx body that is read into memory.
    std::size_t max_body;
  };

  explicit HttpClient(Settings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // False when libcurl could not be set up; every exchange then fails.
  bool usable() const;

  // No reply at all (no connection, TLS refused, reset, time-out) and a 2xx
  // body that broke off both give nothing. `timeout` covers the whole
  // exchange. Redirects are handed back, never followed. Audio in `body` is
  // read where it lies.
  std::optional<Reply> exchange(Method method, const std::string& url, const std::vector<Header>& headers,
                                const Body& body, std::chrono::milliseconds timeout) const;

 private:
  struct Shared;
  struct Lease;
  Settings settings_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace api
