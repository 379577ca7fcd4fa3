// A TCP listener on one port of loopback, IPv4 and (where the machine has it)
// IPv6, that keeps the first line of everything it hears and answers nothing.
// A test points it at a port the application must never reach.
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
  // cannot listen on 127.0.0.1.
  static std::expected<std::unique_ptr<LoopbackListener>, std::string> open(std::uint16_t port);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The first line of each connection so far, "(nothing sent)" when it
  // sent nothing before closing or within a second.
  std::vector<std::string> heard() const;

 private:
  explicit LoopbackListener(std::vector<int> sockets);
  void serve();

  std::vector<int> sockets_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heard_;
  std::thread thread_;
};

}  // namespace support
