// WebKitWebDriver driving the development build, for tests that exercise the
// application from outside as a page test would.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/answer.hpp"

namespace support {

// One WebDriver request; the parsed body, or nothing when no answer came.
std::optional<base::Json> webdriver_request(const std::string& method, const std::string& url,
                                           const base::Json& body = nullptr);

// The driver on a free local port with one session on the application. The
// driver runs in a process group of its own, so ending it also ends every
// copy of the application it started, even one that refused to quit.
class WebDriverSession {
 public:
  struct Options {
    std::filesystem::path binary;  // the application the session starts
    std::filesystem::path home;    // HOME, with XDG_{DATA,CACHE,CONFIG}_HOME inside it
    std::vector<std::pair<std::string, std::string>> environment{};  // set in addition
    std::vector<std::string> unset{};                                  // removed from it
    std::optional<std::filesystem::path> log{};  // the driver's and the application's output
  };

  WebDriverSession() = default;
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;
  ~WebDriverSession() { stop(); }

  // Starts the driver and opens the session; what went wrong otherwise.
  std::optional<std::string> start(const Options& options);
  // Deletes the session and ends the driver's process group.
  void stop();

  // The session's own URL, for example session() + "/url".
  const std::string& session() const { return session_; }
  // The value of a script run in the page with execute/sync; null when no answer came.
  base::Json execute(const std::string& script) const;
  // The driver's process group, which holds the application it started; -1 when stopped.
  pid_t group() const { return driver_; }

 private:
  pid_t driver_ = -1;
  std::string session_;
};

}  // namespace support
