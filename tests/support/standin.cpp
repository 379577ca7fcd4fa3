/*
 * Gives tests the server side they need: one server shared by the whole program, TLS certificates
 * made on request, and a port number with no listener. The server is built on first use and kept,
 * while the other two do their work afresh at each call. A server or port that cannot be had
 * throws; a certificate that cannot be made is null.
 */
#include "support/standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace support {

standin::Server& shared_standin() {
  // Initialised once, even if several threads arrive together. If the start throws, nothing is
  // kept and the next call tries again.
  static std::unique_ptr<standin::Server> server = [] {
    standin::Server::Config config;
    // Short, so that a connection a test leaves open cannot hold up the end.
    config.keep_alive_seconds = 1;
    auto made = std::make_unique<standin::Server>(config);
    if (auto failure = made->start()) throw std::runtime_error("the stand-in did not start: " + *failure);
    return made;
  }();
  return *server;
}

std::unique_ptr<TestCertificate> make_certificate() {
  auto made = std::make_unique<TestCertificate>();
  made->cert = (made->dir.path() / "cert.pem").string();
  made->key = (made->dir.path() / "key.pem").string();
  // -nodes leaves the key unencrypted, so nobody is asked for a password. The address is listed as
  // an IP entry because TLS clients match an address against those, not against the common name.
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost"
      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
      made->key + "' -out '" + made->cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return nullptr;
  return made;
}

int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, which getsockname then reads back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port");
  // The socket was bound but never listened on; closing it gives the port back, and only the
  // number is returned.
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace support
