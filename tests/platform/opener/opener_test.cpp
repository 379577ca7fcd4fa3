// The GIO opener for real: a temporary desktop whose mimeapps.list sends
// mailto: and https: links to a handler that writes down what it was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "main/dispatch.hpp"
#include "main/links.hpp"
#include "platform/opener/gio_opener.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/minisign_tool.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

// GIO reads the desktop's folders once, on first use: they are set before
// main, for this whole test program.
struct Desktop {
  Desktop() {
    char pattern[] = "/tmp/tallowmere-opener-XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    fs::create_directories(root / "config-dirs");
    fs::create_directories(root / "home-data");
    handler = root / "handler.sh";
    support::write_text(handler, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (root / "received.tmp").string() + "\"\nmv \"" +
                                     (root / "received.tmp").string() + "\" \"" + received().string() + "\"\n");
    fs::permissions(handler, fs::perms(0755));
    support::write_text(root / "data" / "applications" / "recorder.desktop",
                        "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + handler.string() +
                            " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/https;\nNoDisplay=true\n");
    support::write_text(root / "config" / "mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/mailto=recorder.desktop\n"
                        "x-scheme-handler/https=recorder.desktop\n");
    setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home-data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "config-dirs").c_str(), 1);
    setenv("GIO_USE_VFS", "local", 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  ~Desktop() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path received() const { return root / "received"; }

  // What the handler wrote, once it has run.
  std::optional<std::string> await_received() const {
    for (int i = 0; i < 10000; ++i) {
      if (fs::exists(received())) {
        std::string text = support::read_text(received());
        fs::remove(received());
        return text;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  fs::path root;
  fs::path handler;
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}
const bool desktop_ready = (desktop(), true);

class GioOpener : public ::testing::Test {
 protected:
  void SetUp() override { app.use_opener(std::make_shared<platform::GioOpener>()); }

  base::Answer call(std::string_view name, const Json& args) {
    return support::call(app, name, args);
  }
  fake::App app;
};

TEST_F(GioOpener, TheHandlerGetsTheLinkExactlyAsSent) {
  for (const std::string url : {"mailto:a%2Bb%40example.com?subject=Hi", "https://tallowmere.example/help?a=1&b=%20"}) {
    ASSERT_EQ(call("open_link", {{"url", url}}), base::Answer(Json(nullptr))) << url;
    EXPECT_EQ(desktop().await_received(), url);
  }
}

TEST_F(GioOpener, AQuoteOrSemicolonReachesTheHandlerAsOneArgument) {
  // Nothing in the link is read by a shell on the way. The command refuses
  // such a draft (its fields are not percent-encoded), so the opener that
  // hands links to the desktop is given it directly.
  fs::path pwned = desktop().root / "pwned";
  std::string url = "mailto:a@example.com?subject=x';touch${IFS}" + pwned.string() + ";'&body=$(touch " +
                    pwned.string() + ")`touch " + pwned.string() + "`";
  EXPECT_EQ(call("open_link", {{"url", url}}), base::Answer(std::unexpected("bad_link")));
  platform::GioOpener opener;
  ASSERT_TRUE(opener.open(url));
  EXPECT_EQ(desktop().await_received(), url);
  EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(GioOpener, ASchemeWithoutAHandlerIsReportedAndAPaneIsBestEffort) {
  platform::GioOpener opener;
  EXPECT_FALSE(opener.open("x-no-such-scheme:anything"));
  EXPECT_EQ(call("open_privacy", {{"what", "disk"}}), base::Answer(Json(nullptr)));
  EXPECT_EQ(call("open_privacy", {{"what", "mic"}}), base::Answer(Json(nullptr)));
  EXPECT_FALSE(fs::exists(desktop().received())) << "a pane never goes to the browser";
}

}  // namespace
