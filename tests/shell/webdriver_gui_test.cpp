// The development build driven by WebKitWebDriver, as end-to-end page tests
// drive it.
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "main/answer.hpp"
#include "settings.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using app::Json;
using namespace std::chrono_literals;

// Binds to port 0, which makes the kernel choose an unused port, and reads the choice back with
// getsockname. The socket is closed before returning so that the driver can bind the same number.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// The write callback of libcurl. One body may arrive in several pieces, so it appends, and it
// returns the full byte count because any other number makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One WebDriver request; the parsed body, or nothing when no answer came.
std::optional<Json> request(const std::string& method, const std::string& url, const Json& body = nullptr) {
  CURL* curl = curl_easy_init();
  std::string answer, text = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Curl keeps this pointer without copying the text, so `text` has to live until the transfer is
  // over. GET and DELETE skip the option because setting it would give them a body.
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // An HTTP error status is still CURLE_OK here, so nothing is returned only when the transfer
  // itself failed.
  if (code != CURLE_OK) return std::nullopt;
  // With exceptions switched off, an answer that is not JSON becomes a discarded value and does
  // not throw.
  return Json::parse(answer, nullptr, false);
}

// Each test gets its own driver process, home folder and session. SetUp goes from port to process
// to session, and TearDown undoes this in reverse, using the initial values of `driver` and
// `session` to tell how far SetUp came.
class WebDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once, so no child exists and TearDown finds nothing to undo.
    if (!settings::dev_build) GTEST_SKIP() << "automation is only in the development build";
    for (const char* dir : {"home/.local/share", "home/.cache", "home/.config"}) fs::create_directories(root.path() / dir);
    port = free_port();
    base = "http://127.0.0.1:" + std::to_string(port);
    driver = fork();
    if (driver == 0) {
      // The driver starts the application with its own environment.
      setenv("HOME", (root.path() / "home").c_str(), 1);
      setenv("XDG_DATA_HOME", (root.path() / "home/.local/share").c_str(), 1);
      setenv("XDG_CACHE_HOME", (root.path() / "home/.cache").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root.path() / "home/.config").c_str(), 1);
      std::string port_arg = "--port=" + std::to_string(port);
      execlp("WebKitWebDriver", "WebKitWebDriver", port_arg.c_str(), "--host=127.0.0.1", nullptr);
      // Reached only when exec fails. _exit leaves out the exit handlers and stream buffers copied
      // from the test process, and the parent notices the failure as a status poll that never
      // succeeds.
      _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + 10s;
    // Until the driver listens, connections are refused and request() returns nothing, so this
    // polls every 50 ms.
    while (!request("GET", base + "/status")) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "WebKitWebDriver did not start";
      std::this_thread::sleep_for(50ms);
    }
    Json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions",
             {{"binary", std::string(TEST_BINARY_DIR) + "/tallowmere"}, {"args", {"--automation"}}}}}}}}};
    auto created = request("POST", base + "/session", capabilities);
    ASSERT_TRUE(created && (*created)["value"].contains("sessionId")) << (created ? created->dump() : "no answer");
    // Set only once the id has been checked, so TearDown never deletes a session that was not
    // created.
    session = base + "/session/" + (*created)["value"]["sessionId"].get<std::string>();
  }
  void TearDown() override {
    // The session goes first, while the driver is still there to answer.
    if (!session.empty()) request("DELETE", session);
    // The guard matters: kill with -1 would signal every process this user may signal. waitpid
    // then reaps the child.
    if (driver > 0) {
      kill(driver, SIGTERM);
      waitpid(driver, nullptr, 0);
    }
  }
  // WebDriver runs the script as a function body, so it needs its own `return` to yield a value.
  Json execute(const std::string& script) {
    auto answer = request("POST", session + "/execute/sync", {{"script", script}, {"args", Json::array()}});
    EXPECT_TRUE(answer) << script;
    return answer ? (*answer)["value"] : Json();
  }

  support::TempDir root;
  int port = 0;
  pid_t driver = -1;
  std::string base, session;
};

TEST_F(WebDriver, ASessionDrivesTheMainWindowThroughTheCore) {
  auto url = request("GET", session + "/url");
  ASSERT_TRUE(url);
  EXPECT_EQ((*url)["value"], "tallowmere://localhost/main.html");
  EXPECT_EQ(execute("return await window.core.invoke('mics')"), Json({{"default", nullptr}, {"names", Json::array()}}));
  // The script catches the rejection and returns it, so the message arrives as a plain value. The
  // text 'resolved' would show that the unknown command was accepted.
  EXPECT_EQ(execute("try { await window.core.invoke('no_such_command'); return 'resolved'; } catch (e) { return e; }"),
            "command no_such_command not found");
}

}  // namespace
