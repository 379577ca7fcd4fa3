// Uploading a three-hour visit (about 88 MB of IMA ADPCM) to the stand-in on
// loopback: the app's send of a kept visit (reading and opening the sealed
// file, making the visit on the service, the upload, deleting the folder)
// against curl uploading the same bytes to the same stand-in, best of three
// each, in the same run. Prints both times and their ratio, and how far the
// app's RSS rose during the send beside the file's size; exits 1 when the
// time ratio is over 1.5 or the memory ratio over 1.15 (the decrypted
// recording once, and little else: no copy of it per attempt).
// Usage: road_upload_bench [rounds]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "main/desk/sending.hpp"
#include "store/files.hpp"
#include "store/store.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double allowed_ratio = 1.5;
constexpr double allowed_memory_ratio = 1.15;
// Three hours of 16 kHz IMA ADPCM in 256-byte blocks of 505 samples.
constexpr std::size_t three_hours_bytes = 44 + (10800ull * 16000 / 505 + 1) * 256;
constexpr const char* demo_email = "demo@tallowmere.example";
constexpr const char* demo_password = "tallowmere-demo";

class MemoryKeychain final : public base::Keychain {
 public:
  std::expected<std::string, base::Miss> get(std::string_view service, std::string_view account) override {
    auto it = items_.find(std::string(service) + "/" + std::string(account));
    if (it == items_.end()) return std::unexpected(base::Miss::absent);
    return it->second;
  }
  std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                       std::string_view value) override {
    items_[std::string(service) + "/" + std::string(account)] = value;
    return {};
  }
  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
    items_.erase(std::string(service) + "/" + std::string(account));
    return {};
  }

 private:
  std::map<std::string, std::string> items_;
};

// The stand-in in a process of its own, so that its copy of every upload
// does not count in our memory.
struct Standin {
  pid_t pid = 0;
  std::string url;

  Standin() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char exe[] = STANDIN_EXE;
    char port_flag[] = "--port", port[] = "0";
    char* argv[] = {exe, port_flag, port, nullptr};
    if (posix_spawn(&pid, exe, &actions, nullptr, argv, environ) != 0) throw std::runtime_error("no stand-in");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string prefix = "listening on ";
    if (!line.starts_with(prefix)) throw std::runtime_error("the stand-in said: " + line);
    url = line.substr(prefix.size());
  }
  ~Standin() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  return -1;
}

// The peak RSS counts again from the current RSS.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::vector<std::uint8_t> recording_bytes() {
  std::vector<std::uint8_t> bytes(three_hours_bytes);
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t r = random();
    std::memcpy(bytes.data() + i, &r, std::min<std::size_t>(8, bytes.size() - i));
  }
  std::memcpy(bytes.data(), "RIFF", 4);
  return bytes;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a dropped connection fails a write, as in the app
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  Standin standin;
  MemoryKeychain keychain;
  api::Api service(standin.url, keychain);
  if (auto signed_in = service.sign_in(demo_email, demo_password); !signed_in) {
    std::fprintf(stderr, "sign-in failed: %s\n", api::code(signed_in.error()).c_str());
    return 2;
  }
  const std::string token = *service.tokens.get(api::Tokens::token);
  const std::string user = *service.user_id();

  char tmpl[] = "/tmp/road-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 2;
  const fs::path dir = tmpl;
  std::shared_ptr<store::Key> key = store::locked_key();
  key->fill(0x33);
  store::Store local_store{dir / "visits", key, false};
  const fs::path body_file = dir / "body.wav";
  {
    auto bytes = recording_bytes();
    std::ofstream(body_file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
  }

  double best_app = 1e9, best_curl = 1e9;
  long peak_kb = 0, base_kb = 0, most_growth_kb = 0;
  for (int round = 0; round < rounds; ++round) {
    // The app: a kept visit as stop_recording leaves it.
    store::Unsent visit = *local_store.new_visit();
    fs::copy_file(body_file, visit.dir() / store::files::recording);
    store::Meta meta = store::default_meta();
    meta.owner = user;
    if (!visit.keep(meta)) return 2;
    base_kb = status_kb("VmRSS:");
    reset_peak();
    auto start = Clock::now();
    auto sent = app::visit::send_visit(service, base::system_clock(), visit, [] {});
    double app_s = seconds_since(start);
    const long round_peak_kb = status_kb("VmHWM:");
    peak_kb = std::max(peak_kb, round_peak_kb);
    most_growth_kb = std::max(most_growth_kb, round_peak_kb - base_kb);
    if (!sent) {
      std::fprintf(stderr, "send failed: %s\n", sent.error().text().c_str());
      return 2;
    }

    // curl: the same bytes to a fresh appointment of the same stand-in.
    store::Meta other = store::default_meta();
    auto appointment = app::visit::create_visit(service, other);
    if (!appointment) return 2;
    std::string command = "curl -sS -o /dev/null --fail -X POST -H 'Authorization: Bearer " + token +
                          "' -H 'Content-Type: application/octet-stream' --data-binary '@" + body_file.string() +
                          "' '" + standin.url + "/api/v1/appointments/" + *appointment + "/audio'";
    start = Clock::now();
    int curl_status = std::system(command.c_str());
    double curl_s = seconds_since(start);
    if (curl_status != 0) return 2;

    std::printf("round %d: app %.3f s, curl %.3f s\n", round + 1, app_s, curl_s);
    best_app = std::min(best_app, app_s);
    best_curl = std::min(best_curl, curl_s);
  }
  fs::remove_all(dir);

  const double ratio = best_app / best_curl;
  std::printf("three-hour visit: %.1f MB\n", static_cast<double>(three_hours_bytes) / 1e6);
  std::printf("app send (best of %d): %.3f s\n", rounds, best_app);
  std::printf("curl upload (best of %d): %.3f s\n", rounds, best_curl);
  std::printf("ratio app/curl: %.2f (allowed %.1f)\n", ratio, allowed_ratio);
  std::printf("app RSS before the send: %.1f MB, peak during it: %.1f MB\n", base_kb / 1024.0, peak_kb / 1024.0);
  const double file_mb = static_cast<double>(three_hours_bytes) / (1024.0 * 1024.0);
  const double memory_ratio = (most_growth_kb / 1024.0) / file_mb;
  std::printf("peak RSS growth during the send: %.1f MiB for a %.1f MiB file, ratio %.2f (allowed %.2f)\n",
              most_growth_kb / 1024.0, file_mb, memory_ratio, allowed_memory_ratio);
  return ratio <= allowed_ratio && memory_ratio <= allowed_memory_ratio ? 0 : 1;
}
