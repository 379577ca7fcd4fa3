// tallowmere-pagehost: serves the embedded pages to the page tests over
// loopback HTTP, answered by the core's own serve with the shell's headers.
//
//   tallowmere-pagehost [--fixtures DIR]
//
//   --fixtures DIR   also serve the files of DIR under /_fixtures/, by the
//                    same rule and with the same policy as the app's pages
//
// Listens on 127.0.0.1 on a free port and prints one JSON line on standard
// output: {"url": "http://127.0.0.1:PORT/", "commands": the core's command
// table}. Serves until standard input closes (the test runner went away) or
// SIGTERM.
#include <httplib.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "fixture_pages.hpp"
#include "main/command_table.hpp"
#include "shell_core/serve.hpp"

namespace {

constexpr std::string_view fixture_prefix = "/_fixtures/";

int usage(const char* why) {
  std::fprintf(stderr, "tallowmere-pagehost: %s\nusage: tallowmere-pagehost [--fixtures DIR]\n", why);
  return 2;
}

// The shell is handed the path as it arrived, still percent-encoded.
std::string raw_path(const httplib::Request& request) {
  return request.target.substr(0, request.target.find_first_of("?#"));
}

void answer(httplib::Response& response, const shell_core::Served& served) {
  response.status = served.status;
  std::string content_type;
  for (const auto& [name, value] : shell_core::headers(served)) {
    if (name == "Content-Type")
      content_type = value;
    else
      response.set_header(name.c_str(), value);
  }
  response.set_content(reinterpret_cast<const char*>(served.body.data()), served.body.size(), content_type.c_str());
}

// The table the stub core checks invocations against, from the core itself.
nlohmann::json command_table() {
  nlohmann::json commands = nlohmann::json::array();
  for (const app::Command& command : app::command_table()) {
    nlohmann::json args = nlohmann::json::array();
    for (const app::ArgSpec& spec : command.args)
      args.push_back({{"key", spec.key},
                      {"type", spec.type == app::Type::string ? "string" : "boolean"},
                      {"optional", spec.optional}});
    commands.push_back({{"name", command.name}, {"args", args}, {"synchronous", command.synchronous}});
  }
  return commands;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<pagehost::FixturePages> fixtures;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag != "--fixtures" || i + 1 >= argc) return usage("unknown option or missing value");
    auto read = pagehost::FixturePages::read(argv[++i]);
    if (!read) return usage(read.error().c_str());
    fixtures.emplace(std::move(*read));
  }

  // SIGTERM is taken by a thread of its own, so the server stops cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  httplib::Server server;
  server.Get(R"(.*)", [&](const httplib::Request& request, httplib::Response& response) {
    std::string path = raw_path(request);
    if (fixtures && path.starts_with(fixture_prefix))
      return answer(response, shell_core::serve(fixtures->assets(), config::app().csp,
                                         path.substr(fixture_prefix.size() - 1)));
    answer(response, shell_core::serve(path));
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return usage("cannot listen on 127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  nlohmann::json ready{{"url", "http://127.0.0.1:" + std::to_string(port) + "/"}, {"commands", command_table()}};
  std::cout << ready.dump() << std::endl;

  std::thread stdin_watch([&] {
    for (int c; (c = std::getchar()) != EOF;) {
    }
    server.stop();
  });
  stdin_watch.detach();
  std::thread signal_watch([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
  });
  signal_watch.detach();
  serving.join();
  return 0;
}
