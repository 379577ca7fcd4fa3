// Helpers of the tests that talk to a real PulseAudio server: running pactl
// and pacat, virtual microphones (a null sink fed by pacat, with a virtual
// source on its monitor, clocked in real time), tone files, and private
// servers that a test starts and stops itself.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/eventually.hpp"

extern char** environ;

namespace live {

namespace fs = std::filesystem;

struct Ran {
  int code = -1;
  std::string out;
};

// Our environment with `env`'s entries in place of those of the same name:
// a program reads the first entry of a name.
inline std::vector<std::string> child_environment(const std::vector<std::string>& env) {
  auto overridden = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& e : env)
      if (std::string_view(e).substr(0, e.find('=')) == name) return true;
    return false;
  };
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e)
    if (!overridden(*e)) out.emplace_back(*e);
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

// `strings` as the null-terminated array exec takes; they must outlive it.
inline std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Runs `argv` (no shell) with `env` added to the environment; returns its
// exit code and its output and errors together.
inline Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const auto envs = child_environment(env);
  auto args = c_strings(argv), envp = c_strings(envs);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  Ran ran;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) ran.out.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  if (spawned != 0) return ran;
  int status = 0;
  waitpid(pid, &status, 0);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// A background process, ended by its PID when this goes.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, const fs::path& log = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log_path = log.empty() ? "/dev/null" : log.string();
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto envs = child_environment(env);
    auto args = c_strings(argv), envp = c_strings(envs);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  ~Child() { stop(); }

  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  void signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
  }
  void stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

inline Ran pactl(std::vector<std::string> args) {
  args.insert(args.begin(), "pactl");
  return run(args);
}

// The server's default source, as pactl reports it.
inline std::string default_source() {
  std::istringstream lines(pactl({"info"}).out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Default Source: ", 0) == 0) return line.substr(16);
  return {};
}

// Record streams that clients hold (not those of virtual sources).
inline int source_outputs() {
  std::istringstream lines(pactl({"list", "short", "source-outputs"}).out);
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find("protocol-native") != std::string::npos) ++count;
  return count;
}

inline std::string unique_tag() {
  static int n = 0;
  return "tmtest_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

// Modules left behind by a test process that died: unloaded, so that the
// lists of the following tests hold only their own devices.
inline void unload_leftovers() {
  std::istringstream lines(pactl({"list", "short", "modules"}).out);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("tmtest_");
    if (at == std::string::npos) continue;
    const int pid = std::atoi(line.c_str() + at + 7);
    if (pid > 0 && pid != getpid() && kill(pid, 0) == 0) continue;
    pactl({"unload-module", line.substr(0, line.find('\t'))});
  }
}

// Mono 32-bit float little-endian samples at 48 kHz, played by pacat.
inline fs::path write_signal(const fs::path& path, double seconds, const std::function<float(double)>& at) {
  constexpr int signal_rate = 48000;
  std::vector<float> samples(static_cast<std::size_t>(seconds * signal_rate));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = at(static_cast<double>(i) / signal_rate);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  return path;
}

inline fs::path write_tone(const fs::path& path, double hz, double seconds = 30, float amplitude = 0.5f) {
  return write_signal(path, seconds, [&](double t) {
    return amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * t));
  });
}

inline fs::path write_constant(const fs::path& path, float value, double seconds = 30) {
  return write_signal(path, seconds, [&](double) { return value; });
}

// Plays a signal file of write_signal into the sink `sink` until stopped,
// `buffer` ahead of the sink: a short one follows changes at once, a long
// one keeps playing while a busy machine leaves the player waiting.
inline Child play(const std::string& sink, const fs::path& signal,
                  std::chrono::milliseconds buffer = std::chrono::milliseconds(30)) {
  return Child({"pacat", "--playback", "--device=" + sink, "--format=float32le", "--rate=48000", "--channels=1",
                "--latency-msec=" + std::to_string(buffer.count()), signal.string()});
}

// The frequency of the loudest tone in `samples`, to a few hertz, as a
// loaded machine still delivers it: the peak of the power spectrum summed
// over pieces of under a tenth of a second. Such a machine leaves gaps where
// the player waited or a block was lost, and each gap shifts the tone's
// phase; every piece still holds the tone at its own frequency, where a
// count of zero crossings over the whole counts the gaps as a lower one.
inline double loudest_frequency(const std::vector<float>& samples, double rate) {
  std::size_t piece = 1;
  while (piece * 2 <= rate / 10) piece *= 2;
  std::vector<std::vector<double>> pieces;  // each Hann-windowed
  for (std::size_t at = 0; at + piece <= samples.size(); at += piece) {
    std::vector<double> windowed(piece);
    for (std::size_t i = 0; i < piece; ++i)
      windowed[i] = samples[at + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                            static_cast<double>(piece - 1)));
    pieces.push_back(std::move(windowed));
  }
  if (pieces.empty()) return 0;

  // The loudest bin of the pieces' spectra (iterative radix-2 FFT)...
  std::vector<double> spectrum(piece / 2);
  for (const auto& p : pieces) {
    std::vector<std::complex<double>> x(p.begin(), p.end());
    for (std::size_t i = 1, j = 0; i < piece; ++i) {
      std::size_t bit = piece >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= piece; len <<= 1) {
      const auto turn = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
      for (std::size_t i = 0; i < piece; i += len) {
        std::complex<double> w = 1;
        for (std::size_t k = 0; k < len / 2; ++k, w *= turn) {
          const auto even = x[i + k], odd = x[i + k + len / 2] * w;
          x[i + k] = even + odd;
          x[i + k + len / 2] = even - odd;
        }
      }
    }
    for (std::size_t k = 1; k < piece / 2; ++k) spectrum[k] += std::norm(x[k]);
  }
  const auto bin = static_cast<double>(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
  if (bin == 0) return 0;

  // ...refined in half-hertz steps within two bins of it (Goertzel).
  const auto power = [&](double hz) {
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double sum = 0;
    for (const auto& p : pieces) {
      double s1 = 0, s2 = 0;
      for (double x : p) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      sum += s1 * s1 + s2 * s2 - k * s1 * s2;
    }
    return sum;
  };
  const double width = rate / static_cast<double>(piece);
  double best = bin * width, best_power = 0;
  for (double hz = (bin - 2) * width; hz <= (bin + 2) * width; hz += 0.5) {
    if (const double p = power(hz); p > best_power) best = hz, best_power = p;
  }
  return best;
}

// Escapes a text for a double-quoted property inside a single-quoted
// module argument.
inline std::string property(const std::string& key, const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "'" + key + "=\"" + escaped + "\"'";
}

// How long a null sink that was idle takes to render its first block for a
// new input: it wakes on its idle period of 2 s before it notices the
// input's short latency. After that, blocks flow every few milliseconds.
inline constexpr auto warm_up = std::chrono::milliseconds(2200);

// A microphone made of a null sink (the feed), played by pacat from the
// moment it exists, and a virtual source on the feed's monitor, described
// as `description`: the device that plug() and unplug() load and unload.
// Its blocks flow once settle() has returned; a device plugged after that
// delivers at once.
class VirtualMic {
 public:
  enum class Plug { now, later };

  VirtualMic(std::string description, const fs::path& signal, unsigned rate = 48000, unsigned channels = 1,
             const std::string& format = "s16le", Plug plugged = Plug::now,
             std::chrono::milliseconds player_buffer = std::chrono::milliseconds(30))
      : description_(std::move(description)),
        tag_(unique_tag()),
        created_(std::chrono::steady_clock::now()),
        spec_{"rate=" + std::to_string(rate), "channels=" + std::to_string(channels), "format=" + format} {
    std::vector<std::string> sink{"load-module", "module-null-sink", "sink_name=" + feed(),
                                  "sink_properties=" + property("device.description", tag_ + " feed")};
    sink.insert(sink.end(), spec_.begin(), spec_.end());
    feed_module_ = load(sink);
    if (!feed_module_.empty()) player_ = play(feed(), signal, player_buffer);
    asked_ = plugged;
    if (plugged == Plug::now) plug();
  }
  ~VirtualMic() {
    unplug();
    player_.stop();
    if (!feed_module_.empty()) pactl({"unload-module", feed_module_});
  }
  VirtualMic(const VirtualMic&) = delete;
  VirtualMic& operator=(const VirtualMic&) = delete;

  bool ok() const { return !feed_module_.empty() && (asked_ == Plug::later || !source_module_.empty()); }
  const std::string& description() const { return description_; }
  std::string feed() const { return tag_ + "_feed"; }
  std::string source() const { return tag_ + "_mic"; }

  void settle() const { std::this_thread::sleep_until(created_ + warm_up); }
  void make_default() { pactl({"set-default-source", source()}); }
  bool plug() {
    std::vector<std::string> mic{"load-module", "module-virtual-source", "source_name=" + source(),
                                 "master=" + feed() + ".monitor",
                                 "source_properties=" + property("device.description", description_)};
    mic.insert(mic.end(), spec_.begin(), spec_.end());
    source_module_ = load(mic);
    return !source_module_.empty();
  }
  // Pulls the device out: its module goes, as when a USB microphone is unplugged.
  void unplug() {
    if (!source_module_.empty()) pactl({"unload-module", std::exchange(source_module_, "")});
  }

 private:
  static std::string load(const std::vector<std::string>& args) {
    Ran ran = pactl(args);
    if (ran.code != 0) return {};
    while (!ran.out.empty() && (ran.out.back() == '\n' || ran.out.back() == ' ')) ran.out.pop_back();
    return ran.out;
  }

  std::string description_;
  std::string tag_;
  std::chrono::steady_clock::time_point created_;
  std::vector<std::string> spec_;
  std::string feed_module_;
  std::string source_module_;
  Plug asked_ = Plug::now;
  Child player_;
};

// Plays `signal` to the speaker until it goes; settle() as for VirtualMic.
class SpeakerPlayer {
 public:
  explicit SpeakerPlayer(const fs::path& signal)
      : player_(play("speaker", signal)), created_(std::chrono::steady_clock::now()) {}
  void settle() const { std::this_thread::sleep_until(created_ + warm_up); }
  void stop() { player_.stop(); }

 private:
  Child player_;
  std::chrono::steady_clock::time_point created_;
};

// Polls `cond` in real time for up to `limit`, gently: conditions here ask
// the sound server.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  return support::eventually(std::move(cond), limit, std::chrono::milliseconds(10));
}

// A scratch folder removed with this.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/tm-live.XXXXXX";
    path_ = mkdtemp(name);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A PulseAudio server of the test's own, on its own socket, with the
// modules given. PULSE_SERVER of this process points at it, so it must be
// started before the process first talks to a server.
class PrivateServer {
 public:
  explicit PrivateServer(const std::vector<std::string>& modules) { start(modules); }
  ~PrivateServer() { stop(); }

  void start(const std::vector<std::string>& modules) {
    fs::create_directories(scratch_.path() / "run", ec_);
    fs::permissions(scratch_.path() / "run", fs::perms::owner_all, ec_);
    socket_ = (scratch_.path() / "run" / "native").string();
    std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                                  "--disallow-exit", "--use-pid-file=no",
                                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    for (const auto& m : modules) argv.push_back("--load=" + m);
    // Kept off the session bus: a second PulseAudio on one bus refuses to start
    // ("org.PulseAudio1 already taken") when the test command's own server runs.
    server_ = Child(argv, {"XDG_RUNTIME_DIR=" + (scratch_.path() / "run").string(),
                           "HOME=" + scratch_.path().string(),
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tallowmere-no-bus"},
                    scratch_.path() / "server.log");
    setenv("PULSE_SERVER", address().c_str(), 1);
    ready_ = eventually([&] { return pactl({"info"}).code == 0; }, std::chrono::milliseconds(5000));
  }
  // Gone at once, as a crashed server is.
  void stop() { server_.stop(SIGKILL); }
  // Alive but answering nothing.
  void freeze() { server_.signal(SIGSTOP); }
  void thaw() { server_.signal(SIGCONT); }

  bool ready() const { return ready_; }
  std::string address() const { return "unix:" + socket_; }

 private:
  Scratch scratch_;
  std::error_code ec_;
  std::string socket_;
  Child server_;
  bool ready_ = false;
};

}  // namespace live
