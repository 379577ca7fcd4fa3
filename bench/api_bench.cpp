// The visit list against the stand-in holding 5,000 visits and 2,000
// patients: the `visits` command (two requests at once, the join of names,
// the newest-first sort) must answer within 2x the time curl takes to fetch
// the same two lists in the same run. Prints both figures and the ratio;
// exits 1 when the ratio is over 2.
// Usage: api_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "main/dispatch.hpp"
#include "standin/standin.hpp"
#include "support/fake_app.hpp"
#include "support/fake_mics.hpp"

extern char** environ;

namespace {

constexpr std::size_t patient_count = 2000;
constexpr std::size_t visit_count = 5000;
constexpr double allowed_ratio = 2.0;

struct World {
  standin::Server server{standin::Server::Config{}};
  std::string token;
  fake::App app;

  World() {
    server.service().seed(patient_count, visit_count);
    if (auto failure = server.start()) throw std::runtime_error(*failure);
    token = *server.service().session_for(standin::demo_email);
    app.fake_keychain().put("tallowmere.session", "token", token);
    auto service = std::make_unique<api::Api>(server.url(), app.keychain());
    app.manage(std::make_unique<app::Desk>(std::move(service), store::Store{"/nonexistent", store::locked_key(), true},
                                           std::make_unique<fake::Mics>()));
  }
};

World& world() {
  static World made;
  return made;
}

void BM_visits_command(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::promise<base::Answer> answer;
    app::dispatch(w.app, "visits", base::Json::object(), [&](base::Answer a) { answer.set_value(std::move(a)); });
    base::Answer rows = answer.get_future().get();
    if (!rows || rows->size() != visit_count + 2) state.SkipWithError("visits did not answer the whole list");
    benchmark::DoNotOptimize(rows);
  }
}

// One curl process fetching both lists over one connection, as a plain
// client would.
void BM_curl_two_lists(benchmark::State& state) {
  World& w = world();
  std::string header = "authorization: Bearer " + w.token;
  std::string appointments = w.server.url() + "/api/v1/appointments";
  std::string patients = w.server.url() + "/api/v1/patients";
  std::vector<std::string> args{"curl",      "-s",         "-f", "-H",        header,  "-o",
                                "/dev/null", appointments, "-o", "/dev/null", patients};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("curl could not be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
}

BENCHMARK(BM_visits_command)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_curl_two_lists)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's mean wall time per iteration, in nanoseconds.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && run.iterations > 0)
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a dropped connection fails a write, as in the app
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  double ours = recorder.seconds["BM_visits_command/min_time:2.000/real_time"];
  double curl = recorder.seconds["BM_curl_two_lists/min_time:2.000/real_time"];
  if (ours <= 0 || curl <= 0) {
    std::printf("visits: missing figures\n");
    return 1;
  }
  double ratio = ours / curl;
  std::printf("visits %.2f ms, curl %.2f ms: ratio %.2f (limit %.1f)\n", ours * 1e3, curl * 1e3, ratio, allowed_ratio);
  world().app.runtime().wait_idle();
  return ratio <= allowed_ratio ? 0 : 1;
}
