/*
 * Turns a dispatch that answers through a callback into a blocking call: the reply fills a shared
 * slot and wakes the caller, who waits for it up to the limit.
 */
#include "support/command_call.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "main/dispatch.hpp"

namespace support {

base::Answer call(app::Core& core, std::string_view name, const base::Json& args, std::chrono::milliseconds limit) {
  // Shared with the reply: a late answer after a time-out has somewhere to go.
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<base::Answer> answer;
  };
  auto slot = std::make_shared<Slot>();
  EXPECT_TRUE(app::dispatch(core, name, args, [slot](base::Answer answer) {
    std::lock_guard lock(slot->mutex);
    slot->answer = std::move(answer);
    slot->cv.notify_all();
  })) << name << " is not a command";
  // Taken only after dispatch returns, so a reply made during dispatch can lock the mutex; the
  // predicate then sees its answer without waiting.
  std::unique_lock lock(slot->mutex);
  EXPECT_TRUE(slot->cv.wait_for(lock, limit, [&] { return slot->answer.has_value(); })) << name << " never answered";
  return slot->answer.value_or(std::unexpected("no answer"));
}

}  // namespace support
