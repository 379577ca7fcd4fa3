// The development build driven by WebKitWebDriver, as end-to-end page tests
// drive it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/answer.hpp"
#include "settings.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;

// Every test gets its own home directory and its own browser session, so nothing the app stores
// carries over from one test to the next.
class WebDriver : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so other builds start no
  // driver.
  void SetUp() override {
    if (!settings::dev_build) GTEST_SKIP() << "automation is only in the development build";
    for (const char* dir : {"home/.local/share", "home/.cache", "home/.config"}) fs::create_directories(root.path() / dir);
    auto failed = driver.start({.binary = fs::path(TEST_BINARY_DIR) / "tallowmere", .home = root.path() / "home"});
    ASSERT_FALSE(failed) << *failed;
  }
  Json execute(const std::string& script) { return driver.execute(script); }

  // Declared before the driver, so it is destroyed after it: the session ends while its home
  // directory still exists.
  support::TempDir root;
  support::WebDriverSession driver;
};

TEST_F(WebDriver, ASessionDrivesTheMainWindowThroughTheCore) {
  auto url = support::webdriver_request("GET", driver.session() + "/url");
  ASSERT_TRUE(url);
  EXPECT_EQ((*url)["value"], "tallowmere://localhost/main.html");
  EXPECT_EQ(execute("return await window.core.invoke('mics')"), Json({{"default", nullptr}, {"names", Json::array()}}));
  // The script catches the rejected promise and returns its value, so the test can compare the
  // error text itself.
  EXPECT_EQ(execute("try { await window.core.invoke('no_such_command'); return 'resolved'; } catch (e) { return e; }"),
            "command no_such_command not found");
}

}  // namespace
