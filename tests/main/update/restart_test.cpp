// The whole update in a child process: the check, the install over HTTPS,
// and the restart, which must run the new executable in place of the old.
#include <httplib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "main/update/restart.hpp"
#include "main/update/update.hpp"
#include "support/fake_app.hpp"
#include "support/minisign_tool.hpp"
#include "support/placed_desk.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

// What the child reports when it did not end in the new program.
enum ChildExit { no_release = 10, install_returned = 11 };

[[noreturn]] void run_child(const std::string& base, const fs::path& ca, const std::string& public_key,
                            const fs::path& executable, const fs::path& visits) {
  fake::App app;
  app::Desk& desk = support::place_desk(app, visits);
  app::update::Config config{base + "/download/latest.json", public_key, "1.0.0", executable, "linux-x86_64"};
  app::UpdaterSource source{
      .build = [config, ca] {
        return app::update::Updater::build(config, std::make_shared<app::update::CurlFetcher>(ca));
      },
      .restart = app::update::restart_with,
  };
  app::check_update(app, source);
  if (!desk.updater.pending.get()) _exit(no_release);
  app::install_update(desk, source);
  _exit(install_returned);
}

TEST(UpdateRestart, TheRestartRunsTheNewExecutable) {
  support::TempDir temp;
  auto certificate = support::make_certificate();
  ASSERT_TRUE(certificate);
  fs::path executable = temp.path() / "bin" / "tallowmere";
  fs::path marker = temp.path() / "restarted";
  fs::create_directories(executable.parent_path());
  support::write_text(executable, "#!/bin/sh\nexit 42\n");
  fs::permissions(executable, fs::perms(0755));
  // The new version writes down how it was started.
  std::string package = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + marker.string() + "'\n";
  support::write_text(temp.path() / "package", package);
  auto key = support::minisign_key(temp.path(), "release");
  std::string signature = support::minisign_sign(key, temp.path() / "package", "tallowmere 1.1.0 linux-x86_64");

  httplib::SSLServer server(certificate->cert.c_str(), certificate->key.c_str());
  ASSERT_TRUE(server.is_valid());
  int port = server.bind_to_any_port("127.0.0.1");
  std::string base = "https://127.0.0.1:" + std::to_string(port);
  std::string manifest =
      Json{{"version", "1.1.0"},
           {"packages", {{"linux-x86_64", {{"url", base + "/download/tallowmere"}, {"signature", signature}}}}}}
          .dump();
  server.Get("/download/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest, "application/json");
  });
  server.Get("/download/tallowmere", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/octet-stream");
  });

  // Forked before any thread of ours exists: the listening socket is already
  // bound, so the child's requests wait in its backlog until we serve.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) run_child(base, certificate->cert, key.public_base64, executable, temp.path() / "visits");

  std::thread serving([&] { server.listen_after_bind(); });
  int status = 0;
  for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
    if (waited > 15000) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the child did not end";
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  server.stop();
  serving.join();

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no release found; 11: install returned; 42: the old program ran";
  EXPECT_EQ(support::read_text(executable), package);
  // The new program is started with this test program's own arguments.
  std::string cmdline = support::read_text("/proc/self/cmdline");
  std::string expected = executable.string() + "\n";
  for (std::size_t at = cmdline.find('\0'); at != std::string::npos && at + 1 < cmdline.size();) {
    std::size_t end = cmdline.find('\0', at + 1);
    expected += cmdline.substr(at + 1, end - at - 1) + "\n";
    at = end;
  }
  EXPECT_EQ(support::read_text(marker), expected);
}

}  // namespace
