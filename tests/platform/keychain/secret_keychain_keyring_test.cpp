// The keychain over a real Secret Service (gnome-keyring) as a session's end
// uses it: every request that hears the service's 401 deletes both session
// entries, several at once from threads of their own.
#include <glib.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/secret_keychain.hpp"

namespace {

constexpr std::string_view service = "tallowmere.keychain-test";
constexpr std::string_view account = "token";

// Every critical and warning GLib and the libraries over it log while it
// lives, printed as well.
class LoggedFaults {
 public:
  LoggedFaults() { previous_ = g_log_set_default_handler(&LoggedFaults::note, this); }
  ~LoggedFaults() { g_log_set_default_handler(previous_, nullptr); }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static void note(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
    auto* faults = static_cast<LoggedFaults*>(self);
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
      std::lock_guard lock(faults->mutex_);
      faults->seen_.push_back(std::string(domain != nullptr ? domain : "") + ": " + message);
    }
    g_log_default_handler(domain, level, message, nullptr);
  }

  GLogFunc previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(SecretKeychain, AnEntryRemovedFromManyThreadsAtOnceIsGoneWithoutAFault) {
  // Enough rounds that the removals meet: each looks the entry up before
  // any has deleted it.
  constexpr int rounds = 20;
  constexpr int threads = 4;
  platform::SecretKeychain keychain;
  LoggedFaults faults;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(keychain.set(service, account, "a session token"));
    std::barrier start(threads);
    std::atomic<int> refused = 0;
    {
      std::vector<std::jthread> removers;
      for (int i = 0; i < threads; ++i)
        removers.emplace_back([&] {
          start.arrive_and_wait();
          if (!keychain.remove(service, account)) ++refused;
        });
    }
    // What another removal took first is gone all the same.
    EXPECT_EQ(refused.load(), 0);
    auto left = keychain.get(service, account);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error(), base::Miss::absent);
  }
  EXPECT_EQ(faults.seen(), std::vector<std::string>{});
}

TEST(SecretKeychain, RemovingWhatIsAbsentSucceeds) {
  platform::SecretKeychain keychain;
  LoggedFaults faults;
  ASSERT_TRUE(keychain.remove(service, account));
  EXPECT_TRUE(keychain.remove(service, account));
  EXPECT_EQ(faults.seen(), std::vector<std::string>{});
}

}  // namespace
