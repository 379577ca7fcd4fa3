/*
 * Binds a TCP socket to a loopback port and owns its descriptor until the object ends. hold()
 * builds the owning object, and moves hand the descriptor on. The source of a move is left with -1
 * and port 0, so one descriptor is closed by one object.
 */
#include "platform/shell/refusing_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::shell {

std::expected<RefusingPort, std::string> RefusingPort::hold() {
  auto failed = [](const char* step) { return std::unexpected(std::string(step) + ": " + std::strerror(errno)); };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("cannot make a socket for the web views' proxy");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then writes the chosen port back into address, in
  // network byte order.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The message is built before close, which may overwrite errno.
    auto error = failed("cannot hold a loopback port for the web views' proxy");
    ::close(fd);
    return error;
  }
  return RefusingPort(fd, ntohs(address.sin_port));
}

RefusingPort::RefusingPort(RefusingPort&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), port_(std::exchange(other.port_, 0)) {}

RefusingPort& RefusingPort::operator=(RefusingPort&& other) noexcept {
  if (this != &other) {
    if (socket_ >= 0) ::close(socket_);
    socket_ = std::exchange(other.socket_, -1);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

RefusingPort::~RefusingPort() {
  if (socket_ >= 0) ::close(socket_);
}

std::string RefusingPort::proxy_uri() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace platform::shell
