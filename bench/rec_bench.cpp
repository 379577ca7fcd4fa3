// Speed and memory of the recording pipeline.
//
// Three hours of a two-sided 48 kHz video visit go through what the recording
// thread does with them: capture blocks of 10 ms sent over the capture
// channel, drained in passes of 100 ms, resampled, metered, mixed and written
// into the three files (by default in /dev/shm), with the limits of a real
// recording: the side files close at 6000 s and the mix runs on. Measured on
// this thread's CPU clock, system time included. Then sox resamples, mixes
// and encodes the same input (a shorter stretch of it, as raw files) and the
// two are compared per second of audio.
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "rec/capture.hpp"
#include "rec/mixer.hpp"
#include "rec/tracks.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t input_rate = 48000;
constexpr std::size_t block_samples = 480;   // 10 ms at 48 kHz
constexpr std::size_t blocks_per_pass = 10;  // 100 ms
constexpr double real_time_target = 3000.0;
constexpr double sox_target = 10.0;
constexpr double rss_target_mb = 5.0;

struct Options {
  double hours = 3.0;
  double sox_seconds = 600.0;
  fs::path dir = "/dev/shm";
};

// One second of each side, looped: a voice-like tone with noise for the
// microphone, another for the call.
struct Input {
  std::vector<float> mic = make(140.0, 1);
  std::vector<float> call = make(210.0, 2);

  static std::vector<float> make(double hz, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> out(input_rate);
    for (std::size_t n = 0; n < out.size(); ++n) {
      const double t = static_cast<double>(n) / input_rate;
      out[n] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * t) *
                                  (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t))) +
               noise(gen);
    }
    return out;
  }
};

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double children_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double rss_mb() {
  long pages = 0, resident = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Run {
  double cpu = 0;
  double rss_growth = 0;
  double rss_peak_growth = 0;
};

// What the recording thread does with `seconds` of audio.
Run run_pipeline(const Input& in, double seconds, const fs::path& dir, const rec::Limits& limits) {
  auto stats = std::make_shared<rec::Stats>(true);
  auto tracks = rec::Tracks::open({dir / "bench.wav", std::pair{dir / "bench-mic.wav", dir / "bench-call.wav"}},
                                  stats, limits, {});
  if (!tracks) {
    std::fprintf(stderr, "rec_bench: %s\n", tracks.error().c_str());
    std::exit(1);
  }
  auto [tx, rx] = rec::channel<rec::Block>();
  rec::Mixer mixer(stats, input_rate, rec::call_capture_rate);
  rec::MixedBlocks out;

  const auto passes = static_cast<std::size_t>(seconds * 10);
  const double rss_start = rss_mb();
  double rss_peak = rss_start;
  std::size_t at = 0;
  const double t0 = thread_cpu_seconds();
  for (std::size_t pass = 0; pass < passes; ++pass) {
    // The capture callbacks: one new block per 10 ms and side.
    for (std::size_t b = 0; b < blocks_per_pass; ++b) {
      tx.send({rec::Side::Mic, std::vector<float>(in.mic.begin() + at, in.mic.begin() + at + block_samples)});
      tx.send({rec::Side::Call, std::vector<float>(in.call.begin() + at, in.call.begin() + at + block_samples)});
      at = (at + block_samples) % input_rate;
    }
    // The recording thread's pass.
    while (auto block = rx.try_receive()) mixer.take(block->side, block->samples);
    out.clear();
    mixer.mix(out);
    if (tracks->write(out) != rec::WriteOutcome::ok) {
      std::fprintf(stderr, "rec_bench: a write failed\n");
      std::exit(1);
    }
    if (pass % 6000 == 0) rss_peak = std::max(rss_peak, rss_mb());
  }
  if (!tracks->finish()) std::exit(1);
  const double cpu = thread_cpu_seconds() - t0;
  const double rss_end = rss_mb();
  return {cpu, rss_end - rss_start, std::max(rss_peak, rss_end) - rss_start};
}

void write_raw(const fs::path& path, const std::vector<float>& second, double seconds) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  for (std::size_t s = 0; s < static_cast<std::size_t>(seconds); ++s)
    f.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size() * 4));
}

// sox doing the same: each side resampled and encoded, and the two mixed
// (unscaled), resampled and encoded. Dither off, which only spares sox work.
double run_sox(const fs::path& dir, const fs::path& mic, const fs::path& call) {
  const std::string in = " -t raw -e floating-point -b 32 -r 48000 -c 1 ";
  const std::string out = " -D -t wav -e ima-adpcm -r 16000 ";
  const std::string cmds[] = {
      "sox" + in + mic.string() + out + (dir / "sox-mic.wav").string(),
      "sox" + in + call.string() + out + (dir / "sox-call.wav").string(),
      "sox -m -v 1" + in + mic.string() + " -v 1" + in + call.string() + out + (dir / "sox-mix.wav").string(),
  };
  const double before = children_cpu_seconds();
  for (const auto& cmd : cmds) {
    if (std::system((cmd + " 2>/dev/null").c_str()) != 0) return -1;
  }
  return children_cpu_seconds() - before;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--hours") o.hours = std::atof(argv[i + 1]);
    else if (key == "--sox-seconds") o.sox_seconds = std::atof(argv[i + 1]);
    else if (key == "--dir") o.dir = argv[i + 1];
  }
  return o;
}

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const fs::path dir = o.dir / ("tm-rec-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const Input input;
  bool ok = true;

  // The product's own limits: the side files close at 6000 s, the mix runs on.
  const double seconds = o.hours * 3600;
  const Run big = run_pipeline(input, seconds, dir, rec::Limits{});
  const double speed = seconds / big.cpu;
  std::printf("pipeline: %.0f s of two-sided 48 kHz audio into three files in %.2f s of CPU: %.0fx real time "
              "(target %.0fx) %s\n",
              seconds, big.cpu, speed, real_time_target, verdict(speed >= real_time_target));
  std::printf("memory: RSS grew by %.2f MB over the run (peak %.2f MB; target < %.0f MB) %s\n", big.rss_growth,
              big.rss_peak_growth, rss_target_mb, verdict(big.rss_peak_growth < rss_target_mb));
  ok = ok && speed >= real_time_target && big.rss_peak_growth < rss_target_mb;
  fs::remove(dir / "bench.wav");
  fs::remove(dir / "bench-mic.wav");
  fs::remove(dir / "bench-call.wav");

  if (std::system("command -v sox >/dev/null 2>&1") != 0) {
    std::printf("sox: not installed, no comparison\n");
  } else {
    write_raw(dir / "mic.f32", input.mic, o.sox_seconds);
    write_raw(dir / "call.f32", input.call, o.sox_seconds);
    const double ours = run_pipeline(input, o.sox_seconds, dir, rec::Limits{}).cpu;
    const double theirs = run_sox(dir, dir / "mic.f32", dir / "call.f32");
    if (theirs < 0) {
      std::printf("sox: failed\n");
      ok = false;
    } else {
      const double ratio = theirs / ours;
      std::printf("sox: the same %.0f s in %.2f s of CPU, ours in %.3f s: %.1fx faster than sox (target %.0fx) %s\n",
                  o.sox_seconds, theirs, ours, ratio, sox_target, verdict(ratio >= sox_target));
      ok = ok && ratio >= sox_target;
    }
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
