// A TCP listener on one port of loopback, IPv4 and (where the machine has it)
// IPv6, that keeps the first line of everything it hears and answers nothing.
// A test points the application at it, on a port the application must never
// reach: any free one by default, which any user may bind.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

class LoopbackListener {
 public:
  // Why the port could not be had (taken, or a low port without root) when it
  // cannot listen on 127.0.0.1. Port 0 takes a free one.
  static std::expected<std::unique_ptr<LoopbackListener>, std::string> open(std::uint16_t port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The first line of each connection so far, "(nothing sent)" when it
  // sent nothing before closing or within a second.
  std::vector<std::string> heard() const;
  std::uint16_t port() const { return port_; }

 private:
  LoopbackListener(std::vector<int> sockets, std::uint16_t port);
  void serve();

  std::vector<int> sockets_;
  std::uint16_t port_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heard_;
  std::thread thread_;
};

}  // namespace support
