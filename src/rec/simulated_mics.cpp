/*
 * Stands in for capture devices with one detached thread per open microphone. `open` checks the
 * name and starts `simulated_mic`, which sends blocks until the guard is destroyed, the name
 * leaves the list or the receiver refuses a block. The threads share the list with the object and
 * lock it for each look, so list changes reach devices that are already open.
 */
#include "rec/simulated_mics.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace rec {
namespace {

constexpr std::uint32_t simulated_rate = 16000;
constexpr std::size_t samples_per_cycle = 160;
constexpr auto cycle = std::chrono::milliseconds(10);

bool is_listed(SimulatedMics::List& list, const std::string& name) {
  std::lock_guard lock(list.mutex);
  return std::find(list.names.begin(), list.names.end(), name) != list.names.end();
}

class Closed final : public StreamGuard {
 public:
  explicit Closed(std::shared_ptr<std::atomic<bool>> stop) : stop_(std::move(stop)) {}
  // Raises the flag without waiting for the thread, so a block already past the loop's check can
  // still arrive after the guard is gone.
  ~Closed() override { stop_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
};

void simulated_mic(std::shared_ptr<SimulatedMics::List> list, std::string name, CaptureSender to, LostFlag lost,
                   bool tone, std::shared_ptr<std::atomic<bool>> stop, base::Clock* clock) {
  std::uint64_t n = 0;
  // Paced against a schedule rather than by plain 10 ms sleeps, which would
  // add every wake-up delay and run slower than 16 kHz.
  auto due = clock->now();
  while (!stop->load()) {
    // The due time advances by exactly 10 ms: waking 3 ms late makes the next wait about 7 ms, and
    // a thread that is behind schedule sends without sleeping until it has caught up.
    due += cycle;
    const auto wait = due - clock->now();
    if (wait > base::Duration::zero()) clock->sleep_for(wait);
    if (!is_listed(*list, name)) {
      // Set only for a name gone from the list; a close or a refused send ends the thread without
      // it.
      lost->store(true);
      return;
    }
    std::vector<float> samples(samples_per_cycle, 0.0f);
    if (tone)
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = simulated_tone(n + i);
    if (!to.send(Block{Side::Mic, std::move(samples)})) return;
    n += samples_per_cycle;
  }
}

}  // namespace

float simulated_tone(std::uint64_t n) {
  const float t = static_cast<float>(n) / static_cast<float>(simulated_rate);
  const float two_pi = 2.0f * std::numbers::pi_v<float>;
  return std::sin(two_pi * 220.0f * t) * std::fabs(std::sin(1.3f * t)) * 0.3f;
}

SimulatedMics::SimulatedMics(std::vector<std::string> names, base::Clock& clock)
    : list_(std::make_shared<List>()), clock_(&clock) {
  list_->names = std::move(names);
}

std::vector<std::string> SimulatedMics::names() {
  std::lock_guard lock(list_->mutex);
  return list_->names;
}

std::optional<std::string> SimulatedMics::default_name() {
  std::lock_guard lock(list_->mutex);
  if (list_->names.empty()) return std::nullopt;
  return list_->names.front();
}

std::expected<OpenedMic, std::string> SimulatedMics::open(const std::string& name, CaptureSender to, LostFlag lost,
                                                          bool tone) {
  if (!is_listed(*list_, name)) return std::unexpected(no_microphone);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The list is kept alive by the thread's own shared pointer, but the clock is a plain pointer
  // and must outlive the thread.
  std::thread(simulated_mic, list_, name, std::move(to), std::move(lost), tone, stop, clock_).detach();
  return OpenedMic{std::make_unique<Closed>(stop), simulated_rate};
}

void SimulatedMics::set_names(std::vector<std::string> names) {
  std::lock_guard lock(list_->mutex);
  list_->names = std::move(names);
}

void SimulatedMics::plug(const std::string& name) {
  std::lock_guard lock(list_->mutex);
  list_->names.push_back(name);
}

void SimulatedMics::unplug(const std::string& name) {
  std::lock_guard lock(list_->mutex);
  std::erase(list_->names, name);
}

}  // namespace rec
