// A port of 127.0.0.1 this process holds bound and never listens on. A
// connection to it is refused at once, and while the process lives no other
// program can listen there: the socket is bound without address reuse, which
// every later bind of that port on IPv4 (or on IPv6 with IPv4 mapped) runs
// into. A real port number, which no URI parser turns into another.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace platform::shell {

class RefusingPort {
 public:
  // A free port of loopback, or why none could be held.
  static std::expected<RefusingPort, std::string> hold();
  RefusingPort(RefusingPort&& other) noexcept;
  RefusingPort& operator=(RefusingPort&& other) noexcept;
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort();

  std::uint16_t port() const { return port_; }
  // The held socket, for a test that listens on it to see who comes.
  int socket() const { return socket_; }
  // An http proxy at the port: "http://127.0.0.1:<port>".
  std::string proxy_uri() const;

 private:
  RefusingPort(int socket, std::uint16_t port) : socket_(socket), port_(port) {}

  int socket_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace platform::shell
