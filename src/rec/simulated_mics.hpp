// Microphones that exist only as a list of names, for tests and for running
// without audio hardware. Each open device sends 160 samples every 10 ms at
// 16 kHz (a 220 Hz tone under a slow swell, or silence) until it is closed or
// its name leaves the list, which counts as unplugging it. The default is the
// first name of the list.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "rec/mics.hpp"

namespace rec {

class SimulatedMics final : public Mics {
 public:
  explicit SimulatedMics(std::vector<std::string> names = {}, base::Clock& clock = base::system_clock());

  std::vector<std::string> names() override;
  std::optional<std::string> default_name() override;
  std::expected<OpenedMic, std::string> open(const std::string& name, CaptureSender to, LostFlag lost,
                                             bool tone) override;

  void set_names(std::vector<std::string> names);
  void plug(const std::string& name);
  void unplug(const std::string& name);

  struct List {
    std::mutex mutex;
    std::vector<std::string> names;
  };

 private:
  std::shared_ptr<List> list_;
  base::Clock* clock_;
};

// One sample of the simulated tone; n counts samples since the device opened.
float simulated_tone(std::uint64_t n);

}  // namespace rec
