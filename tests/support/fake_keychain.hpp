// An in-memory keychain with the failure modes tests need.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/system/keychain.hpp"

namespace fake {

// One mutex guards all state, so a test may script the fake while other threads call it. put,
// put_unreadable, peek and contains go straight to the items whatever the mode and leave writes_
// alone; get, set and remove obey the mode.
class Keychain final : public base::Keychain {
 public:
  enum class Mode {
    normal,      // reads and writes work
    locked,      // every call fails; items stay as they are
    refuse_set,  // reads work, writes and deletes fail
  };

  void set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }
  // An item whose stored bytes cannot be read as text: get fails.
  void put_unreadable(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = std::nullopt;
  }
  void put(const std::string& service, const std::string& account, const std::string& value) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = value;
  }
  // Gives nullopt both for a missing item and for an unreadable one; contains tells the two apart.
  std::optional<std::string> peek(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    return items_.contains({service, account});
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  std::expected<std::string, base::Miss> get(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    // Checked before the lookup, so a locked keychain answers failed even for an item that does
    // not exist, never absent.
    if (mode_ == Mode::locked) return std::unexpected(base::Miss::failed);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::unexpected(base::Miss::absent);
    if (!it->second) return std::unexpected(base::Miss::failed);
    return *it->second;
  }
  std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                       std::string_view value) override {
    std::lock_guard lock(mutex_);
    // Covers locked and refuse_set alike, and returns before the count, so a refusal leaves
    // writes_ and the items untouched.
    if (mode_ != Mode::normal) return std::unexpected("the keychain refused");
    ++writes_;
    items_[{std::string(service), std::string(account)}] = std::string(value);
    return {};
  }
  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (mode_ != Mode::normal) return std::unexpected("the keychain refused");
    // Counted even when there is no such item: erase then removes nothing and the call still
    // succeeds.
    ++writes_;
    items_.erase({std::string(service), std::string(account)});
    return {};
  }

 private:
  mutable std::mutex mutex_;
  Mode mode_ = Mode::normal;
  // An empty optional marks an item that exists but cannot be read; a pair not in the map is
  // absent.
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> items_;
  int writes_ = 0;
};

}  // namespace fake
