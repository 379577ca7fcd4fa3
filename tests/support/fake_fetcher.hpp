// An update server in memory: a body (or a failure) per URL, a count of
// requests, and an optional gate that holds downloads until opened.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "main/update/fetch.hpp"

namespace fake {

class Fetcher final : public app::update::Fetcher {
 public:
  using Answer = std::expected<app::update::Bytes, std::string>;

  std::expected<app::update::Bytes, std::string> get(const std::string& url, std::size_t max_bytes) override {
    std::unique_lock lock(mutex_);
    ++requests_[url];
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
    auto it = answers_.find(url);
    if (it == answers_.end()) return std::unexpected("not found");
    if (it->second && it->second->size() > max_bytes) return std::unexpected("too large");
    return it->second;
  }

  void serve(const std::string& url, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(url, std::move(answer));
  }
  void serve_text(const std::string& url, const std::string& text) {
    serve(url, app::update::Bytes(text.begin(), text.end()));
  }
  int requests(const std::string& url) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(url);
    return it == requests_.end() ? 0 : it->second;
  }
  // While held, every request waits; await_waiting(n) returns once n do.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void await_waiting(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> requests_;
  bool held_ = false;
  int waiting_ = 0;
};

}  // namespace fake
