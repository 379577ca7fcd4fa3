/*
 * Makes test sounds and feeds them to a recording program by running sox, espeak-ng, paplay and
 * pactl as child processes. The constructor loads the sink before the source that listens to its
 * monitor, then switches the default source; the destructor ends the player, restores the default
 * and unloads in reverse order. One player is tracked at a time, so play() stops the former one
 * first.
 */
#include "support/virtual_mic.hpp"

#include "support/processes.hpp"

namespace support {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

bool make_tone(const std::filesystem::path& wav, std::chrono::seconds length, int hertz, double volume) {
  return run({"sox", "-n", "-r", "48000", "-c", "1", wav.string(), "synth", std::to_string(length.count()), "sine",
              std::to_string(hertz), "vol", std::to_string(volume)})
             .code == 0;
}

bool make_speech(const std::filesystem::path& wav, const std::string& words, std::chrono::seconds length) {
  const std::filesystem::path spoken = wav.string() + ".spoken.wav";
  if (run({"espeak-ng", "-w", spoken.string(), words}, std::chrono::seconds(30)).code != 0) return false;
  const std::string seconds = std::to_string(length.count());
  // Pads by the full length, then cuts there: with `length` 5, two seconds of speech become seven
  // and then five, and eight become thirteen and then five.
  bool made = run({"sox", spoken.string(), "-r", "48000", "-c", "1", wav.string(), "pad", "0", seconds, "trim", "0",
                   seconds})
                  .code == 0;
  std::filesystem::remove(spoken);
  return made;
}

pid_t play_on(const std::string& device, const std::filesystem::path& wav) {
  return spawn({"paplay", "--device=" + device, "--latency-msec=30", wav.string()});
}

VirtualMic::VirtualMic() {
  load({"module-null-sink", "sink_name=micfeed", "rate=48000", "channels=1"});
  load({"module-virtual-source", "source_name=vmic", "master=micfeed.monitor"});
  before_ = trimmed(run({"pactl", "get-default-source"}).out);
  run({"pactl", "set-default-source", "vmic"});
}

VirtualMic::~VirtualMic() {
  stop();
  if (!before_.empty()) run({"pactl", "set-default-source", before_});
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) run({"pactl", "unload-module", *it});
}

bool VirtualMic::play(const std::filesystem::path& wav) {
  stop();
  player_ = play_on("micfeed", wav);
  return player_ > 0;
}

bool VirtualMic::wait_played(std::chrono::milliseconds limit) {
  bool ended = wait_child(player_, limit).has_value();
  // Forgets the pid, which the system may give to another process.
  if (ended) player_ = -1;
  return ended;
}

void VirtualMic::stop() { end_child(player_); }

void VirtualMic::load(std::vector<std::string> args) {
  args.insert(args.begin(), {"pactl", "load-module"});
  Ran ran = run(args);
  std::string module = trimmed(ran.out);
  // pactl prints the index of the loaded module, which unloading needs; a failed load adds
  // nothing, and so ok() turns false.
  if (ran.code == 0 && !module.empty()) modules_.push_back(module);
}

}  // namespace support
