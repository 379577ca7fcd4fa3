// A virtual microphone on the private PulseAudio of with-services.sh --pulse:
// a null sink "micfeed" whose monitor a virtual source "vmic" (made the
// default source) repeats, so whatever is played into "micfeed" is heard by
// a program recording the default microphone, in real time. Everything it
// loads is unloaded and the default source restored when it goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

// Sound files for it, made with sox and espeak-ng; false when they failed.
bool make_tone(const std::filesystem::path& wav, std::chrono::seconds length, int hertz = 440, double volume = 0.5);
// Spoken words trimmed to `length` (and padded with silence when shorter).
bool make_speech(const std::filesystem::path& wav, const std::string& words, std::chrono::seconds length);

// Plays `wav` on the PulseAudio sink `device` with a short latency (an idle
// null sink otherwise buffers two seconds); the player's pid, -1 on failure.
pid_t play_on(const std::string& device, const std::filesystem::path& wav);

class VirtualMic {
 public:
  VirtualMic();
  ~VirtualMic();
  VirtualMic(const VirtualMic&) = delete;
  VirtualMic& operator=(const VirtualMic&) = delete;

  bool ok() const { return modules_.size() == 2; }
  // Plays `wav` into the microphone, ending what played before.
  bool play(const std::filesystem::path& wav);
  // Whether the last play ended within `limit`.
  bool wait_played(std::chrono::milliseconds limit);
  void stop();

 private:
  void load(std::vector<std::string> args);

  std::vector<std::string> modules_;
  std::string before_;
  pid_t player_ = -1;
};

}  // namespace support
