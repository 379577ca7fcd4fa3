// Speed and memory of the visit store on a three-hour recording (88 MB):
//  - sealing and opening, side by side with `openssl speed -evp aes-256-gcm`
//    at 16 KB blocks in the same run: sealing must reach half of OpenSSL's
//    figure;
//  - keeping such a recording: seconds, and peak RSS growth, which must stay
//    under 2.5 times the file.
// Usage: store_bench [folder for the keep run] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "rec/wav_header.hpp"
#include "store/meta.hpp"
#include "store/sealing.hpp"
#include "store/unsent.hpp"

namespace {

namespace fs = std::filesystem;

// Three hours of 16 kHz IMA ADPCM: 342,179 blocks of 256 bytes and the header.
constexpr std::size_t recording_data = 342179u * 256u;
constexpr std::size_t recording_bytes = recording_data + rec::header_bytes;

const store::SharedKey& bench_key() {
  static const store::SharedKey key = [] {
    auto k = store::locked_key();
    for (std::size_t i = 0; i < k->size(); ++i) (*k)[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return k;
  }();
  return key;
}

store::Bytes noise(std::size_t n) {
  store::Bytes out(n);
  std::mt19937_64 gen(42);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// kB from /proc/self/status ("VmRSS", "VmHWM").
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Bytes per second of `openssl speed` at 16 KB blocks, or 0.
double openssl_figure() {
  FILE* pipe = ::popen("openssl speed -evp aes-256-gcm -bytes 16384 -seconds 3 2>/dev/null", "r");
  if (!pipe) return 0;
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  // The last line: "AES-256-GCM   <thousands of bytes per second>k".
  auto end = out.find_last_of('k');
  if (end == std::string::npos) return 0;
  auto start = out.find_last_of(" \t", end);
  try {
    return std::stod(out.substr(start + 1, end - start - 1)) * 1000.0;
  } catch (...) {
    return 0;
  }
}

struct KeepFigures {
  double seconds = 0;
  double growth_ratio = 0;
  bool ok = false;
};

// Runs first, while the process is still small, so that its high-water mark
// is keep's own.
KeepFigures measure_keep(const fs::path& where) {
  fs::path folder = where / "store-bench-visit";
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    std::ofstream out(folder / "recording.wav", std::ios::binary);
    auto header = rec::wav_header(static_cast<std::uint32_t>(recording_data));
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::mt19937_64 gen(1);
    std::vector<std::uint64_t> chunk(1 << 16);
    for (std::size_t left = recording_data; left > 0;) {
      for (auto& v : chunk) v = gen();
      std::size_t n = std::min(left, chunk.size() * 8);
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  store::Unsent visit(folder, bench_key());
  long before_kb = status_kb("VmRSS");
  auto start = std::chrono::steady_clock::now();
  auto kept = visit.keep(store::default_meta());
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long peak_kb = status_kb("VmHWM");
  fs::remove_all(folder);
  KeepFigures f;
  f.ok = kept.has_value();
  f.seconds = seconds;
  f.growth_ratio = static_cast<double>(peak_kb - before_kb) * 1024.0 / static_cast<double>(recording_bytes);
  if (!kept) std::fprintf(stderr, "keep failed: %s\n", kept.error().c_str());
  return f;
}

const store::Bytes& recording() {
  static const store::Bytes bytes = noise(recording_bytes);
  return bytes;
}

// How keep seals a recording: in place, in the buffer it was read into.
void BM_Seal(benchmark::State& state) {
  store::Bytes framed(recording_bytes + store::seal_overhead);
  std::copy(recording().begin(), recording().end(), framed.begin() + store::nonce_size);
  for (auto _ : state) {
    auto sealed = store::seal_in_place(*bench_key(), framed);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording_bytes));
}
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Sealing into a fresh buffer: the same work plus memory new to the process,
// which is what dominates on machines where page faults are slow.
void BM_SealCopy(benchmark::State& state) {
  const auto& plain = recording();
  for (auto _ : state) {
    auto sealed = store::seal(*bench_key(), plain);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_SealCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// How a kept recording is opened for upload: in the buffer it was read into.
void BM_Open(benchmark::State& state) {
  static const store::Bytes sealed = *store::seal(*bench_key(), recording());
  store::Bytes buffer = sealed;
  for (auto _ : state) {
    auto plain = store::open_in_place(*bench_key(), std::move(buffer));
    state.PauseTiming();
    if (!plain) state.SkipWithError("did not open");
    buffer = std::move(*plain);
    buffer.resize(sealed.size());
    std::copy(sealed.begin(), sealed.end(), buffer.begin());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (sealed.size() - store::seal_overhead)));
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps the console output and notes each run's throughput.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path where = fs::temp_directory_path();
  if (argc > 1 && argv[1][0] != '-') {
    where = argv[1];
    --argc;
    ++argv;
  }
  KeepFigures keep = measure_keep(where);

  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  double ours = collector.rates["BM_Seal/min_time:2.000/real_time"];
  double copied = collector.rates["BM_SealCopy/min_time:2.000/real_time"];
  double opened = collector.rates["BM_Open/min_time:2.000/real_time"];
  double theirs = openssl_figure();

  const double mb = 1e6;
  std::printf("\nsealing 88 MB:   %8.0f MB/s (in place, as keep does)\n", ours / mb);
  std::printf("sealing to a new buffer: %.0f MB/s\n", copied / mb);
  std::printf("opening 88 MB:   %8.0f MB/s\n", opened / mb);
  std::printf("openssl speed:   %8.0f MB/s (aes-256-gcm, 16 KB blocks)\n", theirs / mb);
  bool seal_ok = theirs > 0 && ours >= theirs / 2;
  std::printf("seal / openssl:  %8.2f   (target >= 0.50) %s\n", theirs > 0 ? ours / theirs : 0.0,
              seal_ok ? "met" : "MISSED");
  bool keep_ok = keep.ok && keep.growth_ratio < 2.5;
  std::printf("keep 88 MB:      %8.2f s, peak RSS growth %.2f x the file (target < 2.50) %s\n", keep.seconds,
              keep.growth_ratio, keep_ok ? "met" : "MISSED");
  benchmark::Shutdown();
  return seal_ok && keep_ok ? 0 : 1;
}
