// tallowmere-standin: a stand-in of the documentation service for running
// and testing Tallowmere on a machine without the real service.
//
//   tallowmere-standin [--host ADDR] [--port N] [--tls-cert FILE --tls-key FILE]
//                      [--log FILE] [--seed PATIENTS,VISITS]
//
//   --host ADDR       address to listen on (default 127.0.0.1)
//   --port N          port to listen on (default 0: any free port)
//   --tls-cert FILE   serve https with this PEM certificate ...
//   --tls-key FILE    ... and this PEM private key (both or neither)
//   --log FILE        append one JSON line per request; "-" for standard
//                     output. Tokens and passwords are masked.
//   --seed P,V        add P patients and V visits to the demo clinic
//
// Prints "listening on URL" once it accepts connections, then serves until
// SIGINT or SIGTERM. The demo account is demo@tallowmere.example with the
// password "tallowmere-demo"; solo@tallowmere.example (same password) has no
// clinic. Point the development build at it with TALLOWMERE_SERVICE_URL=URL.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "standin/standin.hpp"

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "tallowmere-standin: %s\n", why);
  std::fputs(
      "usage: tallowmere-standin [--host ADDR] [--port N] [--tls-cert FILE --tls-key FILE] [--log FILE] "
      "[--seed PATIENTS,VISITS]\n",
      stderr);
  return 2;
}

bool parse_count(std::string_view text, std::size_t& out) {
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  standin::Server::Config config;
  std::size_t seed_patients = 0, seed_visits = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) return usage("every option takes a value");
    std::string value = argv[++i];
    if (flag == "--host") {
      config.host = value;
    } else if (flag == "--port") {
      std::size_t port = 0;
      if (!parse_count(value, port) || port > 65535) return usage("--port takes a number from 0 to 65535");
      config.port = static_cast<int>(port);
    } else if (flag == "--tls-cert") {
      config.tls_cert = value;
    } else if (flag == "--tls-key") {
      config.tls_key = value;
    } else if (flag == "--log") {
      config.log_file = value;
    } else if (flag == "--seed") {
      auto comma = value.find(',');
      if (comma == std::string::npos || !parse_count(std::string_view(value).substr(0, comma), seed_patients) ||
          !parse_count(std::string_view(value).substr(comma + 1), seed_visits))
        return usage("--seed takes PATIENTS,VISITS");
    } else {
      return usage(("unknown option " + std::string(flag)).c_str());
    }
  }

  // Signals are taken by sigwait below, never by the serving threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  standin::Server server(config);
  if (seed_patients > 0 || seed_visits > 0) server.service().seed(seed_patients, seed_visits);
  if (auto failure = server.start()) {
    std::fprintf(stderr, "tallowmere-standin: %s\n", failure->c_str());
    return 1;
  }
  std::printf("listening on %s\n", server.url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
