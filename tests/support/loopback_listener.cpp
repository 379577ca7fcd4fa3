/*
 * Listens on loopback and notes what each client says first, without answering. open() binds the
 * sockets and then builds the object, whose constructor starts a thread in serve(). That thread
 * accepts, reads a line, closes the connection and appends to heard_ under mutex_, which heard()
 * also takes to copy the list out. The destructor sets stop_, joins the thread and only then
 * closes the listening sockets, so serve() never polls a closed one.
 */
#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {
namespace {

// Returns a listening socket that the caller has to close, or -1 with the reason in `why`.
int listen_on(int family, std::uint16_t port, std::string& why) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd, 16) != 0) {
    // Read before the close, which could change errno.
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// The request line, or what stands for none.
std::string first_line(int connection) {
  std::string text;
  pollfd ready{connection, POLLIN, 0};
  char buffer[512];
  // The second is counted anew for each read, so a client that keeps sending small pieces is heard
  // until a line end or 4096 bytes. The size is tested before a read of up to 512, so the text can
  // reach 4095 + 512 = 4607 bytes.
  while (text.find('\n') == std::string::npos && text.size() < 4096 && ::poll(&ready, 1, 1000) > 0) {
    ssize_t n = ::read(connection, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Without a line end find_first_of gives npos and the whole text stays. "GET / HTTP/1.1\r\nHost"
  // becomes "GET / HTTP/1.1"; a text that starts with a line end becomes empty and counts as
  // nothing sent.
  text = text.substr(0, text.find_first_of("\r\n"));
  return text.empty() ? "(nothing sent)" : text;
}

}  // namespace

std::expected<std::unique_ptr<LoopbackListener>, std::string> LoopbackListener::open(std::uint16_t port) {
  std::string why;
  int v4 = listen_on(AF_INET, port, why);
  if (v4 < 0) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  // IPv6 takes the port IPv4 was given.
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(v4, reinterpret_cast<sockaddr*>(&bound), &size);
  port = ntohs(bound.sin_port);
  std::vector<int> sockets{v4};
  // IPV6_V6ONLY, set in listen_on, keeps this socket from clashing with the IPv4 one on the same
  // port. A failure is no error: the listener then serves IPv4 alone.
  if (int v6 = listen_on(AF_INET6, port, why); v6 >= 0) sockets.push_back(v6);
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(sockets), port));
}

// Members start in the order the class declares them, and thread_ is declared last, so stop_,
// mutex_ and heard_ exist before serve() uses them.
LoopbackListener::LoopbackListener(std::vector<int> sockets, std::uint16_t port)
    : sockets_(std::move(sockets)), port_(port), thread_([this] { serve(); }) {}

LoopbackListener::~LoopbackListener() {
  stop_ = true;
  thread_.join();
  for (int fd : sockets_) ::close(fd);
}

std::vector<std::string> LoopbackListener::heard() const {
  std::lock_guard lock(mutex_);
  return heard_;
}

// Each connection is read and then closed at once, so a client that got
// through fails fast instead of waiting for an answer.
void LoopbackListener::serve() {
  std::vector<pollfd> waiting;
  for (int fd : sockets_) waiting.push_back({fd, POLLIN, 0});
  while (!stop_) {
    // The 50 ms limit is what lets the loop notice stop_ when nobody connects.
    if (::poll(waiting.data(), waiting.size(), 50) <= 0) continue;
    for (pollfd& socket : waiting) {
      if ((socket.revents & POLLIN) == 0) continue;
      int connection = ::accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string line = first_line(connection);
      ::close(connection);
      // Locked only after the reading is done, so heard() does not wait for a slow client.
      std::lock_guard lock(mutex_);
      heard_.push_back(std::move(line));
    }
  }
}

}  // namespace support
