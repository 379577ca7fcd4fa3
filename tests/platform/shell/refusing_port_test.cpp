// The port the web views' proxy points at: refused at once, and nobody can
// come to listen there while the application holds it.
#include "platform/shell/refusing_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

using platform::shell::RefusingPort;

// Closes its descriptor at the end of the scope, so a failed ASSERT or a continue, which leave
// early, leaks nothing. The descriptor is -1 when the socket could not be made.
struct Socket {
  int fd;
  explicit Socket(int family) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// errno of a connection to 127.0.0.1:port, 0 when it was taken.
int connect_error(std::uint16_t port) {
  Socket s(AF_INET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // The result is worked out before the destructor closes the socket, so close cannot overwrite
  // the errno returned here.
  return ::connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

TEST(RefusingPort, IsARealPortOfLoopbackThatRefusesAtOnce) {
  auto held = RefusingPort::hold();
  ASSERT_TRUE(held) << held.error();
  // Port 0 only asks the system to choose one, so a held port must report the number it was given.
  EXPECT_NE(held->port(), 0);
  EXPECT_EQ(held->proxy_uri(), "http://127.0.0.1:" + std::to_string(held->port()));
  // Refused, not left to time out: a page's attempt ends there and then.
  EXPECT_EQ(connect_error(held->port()), ECONNREFUSED);
  // The first refusal must not use up the hold.
  EXPECT_EQ(connect_error(held->port()), ECONNREFUSED) << "a second attempt";
}

// Every way another program could take the port to listen on it.
TEST(RefusingPort, NoOtherSocketCanBindIt) {
  auto held = RefusingPort::hold();
  ASSERT_TRUE(held) << held.error();
  struct Case {
    const char* name;
    int family;
    const char* address;
    bool reuse_address;
    bool reuse_port;
  };
  // On Linux either reuse option lets two sockets share a port only when both have set it. The
  // reuse rows would therefore bind if the held socket ever set the same options.
  const Case cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1", false, false},
      {"127.0.0.1 with address reuse", AF_INET, "127.0.0.1", true, false},
      {"127.0.0.1 with port reuse", AF_INET, "127.0.0.1", true, true},
      {"any IPv4 address", AF_INET, "0.0.0.0", true, false},
      {"any address, IPv4 mapped", AF_INET6, "::", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket s(c.family);
    // Only a missing address family is skipped; another failure to make the socket fails the
    // assertion below.
    if (s.fd < 0 && errno == EAFNOSUPPORT) continue;  // a machine without IPv6
    ASSERT_GE(s.fd, 0);
    int on = 1;
    if (c.reuse_address) ASSERT_EQ(::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    if (c.reuse_port) ASSERT_EQ(::setsockopt(s.fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    int result = 0;
    if (c.family == AF_INET) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(held->port());
      ASSERT_EQ(::inet_pton(AF_INET, c.address, &address.sin_addr), 1);
      result = ::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      int off = 0;
      // With this option off, binding :: claims the port for IPv4 as well and so meets the hold on
      // 127.0.0.1. Left on, the two would not conflict and the bind would succeed. It is set
      // explicitly because the default is a system setting.
      ASSERT_EQ(::setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(held->port());
      ASSERT_EQ(::inet_pton(AF_INET6, c.address, &address.sin6_addr), 1);
      result = ::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    EXPECT_EQ(result, -1);
    // This errno shows that the port was taken, rather than the address or a permission being at
    // fault.
    EXPECT_EQ(errno, EADDRINUSE);
  }
}

TEST(RefusingPort, EachHoldIsAPortOfItsOwnAndMovesWithItsHolder) {
  auto first = RefusingPort::hold();
  auto second = RefusingPort::hold();
  // Both are held at once from here on, which is what forces the two numbers to differ.
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->port(), second->port());
  // Noted before the move, so that nothing is read from first afterwards.
  std::uint16_t port = first->port();
  RefusingPort moved = std::move(*first);
  EXPECT_EQ(moved.port(), port);
  EXPECT_EQ(connect_error(port), ECONNREFUSED);
}

}  // namespace
