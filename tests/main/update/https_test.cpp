// The updater against a real HTTPS server on loopback, with a certificate
// and a release key both made at test time.
#include <httplib.h>
#include <gtest/gtest.h>

#include <thread>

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

const std::string old_program = "#!/bin/sh\necho old\n";

// A TLS server inside the test process and a real CurlFetcher that talks to it. The handlers read
// `manifest_body` and `package` when a request comes in, so a test can swap the manifest while the
// server is running.
class UpdateOverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate = support::make_certificate();
    ASSERT_TRUE(certificate) << "openssl could not make a certificate";
    server = std::make_unique<httplib::SSLServer>(certificate->cert.c_str(), certificate->key.c_str());
    ASSERT_TRUE(server->is_valid());
    server->Get("/download/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_body, "application/json");
    });
    server->Get("/moved.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(base + "/download/latest.json");
    });
    server->Get("/download/tallowmere", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    // The system picks the port, so `base` and the package URL inside the manifest can be built
    // only after the bind.
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    base = "https://127.0.0.1:" + std::to_string(port);
    // listen_after_bind() blocks until the server is stopped, so it needs a thread of its own.
    serving = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(1ms);

    fs::create_directories(executable.parent_path());
    support::write_text(executable, old_program);
    key = support::minisign_key(temp.path(), "release");
    support::write_text(temp.path() / "package", package);
    // The trusted comment names product, version and platform. The updater compares it with the
    // manifest, so it must say 1.1.0 just as the manifest does.
    signature = support::minisign_sign(key, temp.path() / "package", "tallowmere 1.1.0 linux-x86_64");
    manifest_body = manifest("1.1.0", base + "/download/tallowmere");
  }
  // Runs even when an ASSERT ended SetUp early, so both may be unset. The server must stop before
  // the join, or listen_after_bind() would not return.
  void TearDown() override {
    if (server) server->stop();
    if (serving.joinable()) serving.join();
  }

  // Puts in the current `signature`, so it is of use only after the package has been signed.
  std::string manifest(const std::string& version, const std::string& url) {
    return Json{{"version", version}, {"packages", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}.dump();
  }
  app::UpdaterSource source(std::string manifest_path = "/download/latest.json",
                            std::optional<fs::path> ca = std::nullopt) {
    // Without a CA of its own the fetcher gets the test's certificate as its root, which is what
    // lets the connection succeed.
    if (!ca) ca = certificate->cert;
    app::update::Config config{base + manifest_path, key.public_base64, "1.0.0", executable, "linux-x86_64"};
    // `build` holds copies of config and ca, which are locals here and gone when it is called.
    // `restart` notes the path and returns a text, as a restart that failed would.
    return app::UpdaterSource{
        .build = [config, ca] {
          return app::update::Updater::build(config, std::make_shared<app::update::CurlFetcher>(ca));
        },
        .restart = [this](const fs::path& exe) {
          restarts.push_back(exe);
          return std::string("not in tests");
        },
    };
  }

  std::unique_ptr<support::TestCertificate> certificate;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread serving;
  int port = 0;
  std::string base;
  support::TempDir temp;
  fake::App app;
  app::Desk& desk = support::place_desk(app, temp.path() / "visits");
  fs::path executable = temp.path() / "bin" / "tallowmere";
  support::MinisignKey key;
  std::string package = "#!/bin/sh\necho 'version 1.1.0'\n";
  std::string signature;
  std::string manifest_body;
  std::vector<fs::path> restarts;
};

TEST_F(UpdateOverHttps, ChecksDownloadsVerifiesAndInstalls) {
  app::check_update(app, source());
  EXPECT_EQ(app.events(), (std::vector<fake::Event>{{"update", Json("1.1.0")}}));
  // Takes up the release that the check left in desk.updater.pending; the second source is built
  // from the same values.
  app::install_update(desk, source());
  EXPECT_EQ(support::read_text(executable), package);
  EXPECT_EQ(restarts, std::vector<fs::path>{executable});
}

TEST_F(UpdateOverHttps, ARedirectIsNotFollowed) {
  app::check_update(app, source("/moved.json"));
  // The redirect leads to the good manifest, so an empty `pending` shows that following it was
  // refused.
  EXPECT_FALSE(desk.updater.pending.get().has_value());
}

TEST_F(UpdateOverHttps, AServerTheSystemDoesNotTrustIsRefused) {
  app::check_update(app, source("/download/latest.json", fs::path(temp.path() / "no-such-ca.pem")));
  EXPECT_FALSE(desk.updater.pending.get().has_value());
  // Built without a CA file, this fetcher relies on the system's roots.
  auto fetched = app::update::CurlFetcher().get(base + "/download/latest.json", 1 << 16);
  EXPECT_FALSE(fetched.has_value()) << "the system's roots do not hold the test's certificate";
}

TEST_F(UpdateOverHttps, OnlyHttpsAndOnlyUpToTheCap) {
  app::update::CurlFetcher fetcher(certificate->cert);
  EXPECT_FALSE(fetcher.get("http://127.0.0.1:" + std::to_string(port) + "/download/latest.json", 1 << 16));
  // The cap is inclusive: the package has 31 bytes, so a cap of 31 lets it through and a cap of 30
  // does not.
  EXPECT_TRUE(fetcher.get(base + "/download/tallowmere", package.size()));
  EXPECT_FALSE(fetcher.get(base + "/download/tallowmere", package.size() - 1));

  // Spaces before a JSON value are legal, so this body would parse. Its size alone has to get it
  // refused.
  manifest_body = std::string(app::update::max_manifest_bytes + 1, ' ') + manifest("1.1.0", base + "/x");
  app::check_update(app, source());
  EXPECT_FALSE(desk.updater.pending.get().has_value());
}

TEST_F(UpdateOverHttps, APackageServedOverHttpIsNeverFetched) {
  // Set by hand, because the check does not keep a release whose package URL is plain http. The
  // install has to refuse it on its own.
  desk.updater.pending.set(app::PendingUpdate{"1.1.0", "http://127.0.0.1:" + std::to_string(port) + "/download/tallowmere",
                                             signature});
  EXPECT_EQ(app::install_update(desk, source()), base::Answer(std::unexpected(app::update_failed)));
  EXPECT_EQ(support::read_text(executable), old_program);
}

}  // namespace
