/*
 * Starts WebKitWebDriver as a child process, opens one session through it over HTTP and takes both
 * down again. start() picks a port, forks the driver into its own process group, polls until it
 * answers and then asks for a session, whose URL the later requests build on. The group id is the
 * driver's pid, so stop() can signal the driver and the application together and watch /proc until
 * none of them is left.
 */
#include "support/webdriver.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace support {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back; the
// socket is closed so that the driver can listen there.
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

// curl may deliver a body in several pieces; returning a count other than the one received would
// abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Whether a live member of the process group is left, reaping the leader when
// it ended. Members that ended but nobody reaped (a container's first process
// may never reap) do not count.
bool group_alive(pid_t group) {
  waitpid(group, nullptr, WNOHANG);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // After the command name, in brackets: state, parent, group.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    // From "812 (my (app)) S 800 812" this reads S, 800 and 812. Cutting at the last bracket keeps
    // a name with brackets of its own from shifting the fields.
    char state = 0;
    pid_t parent = 0, member_of = 0;
    if (rest >> state >> parent >> member_of && member_of == group && state != 'Z') return true;
  }
  return false;
}

}  // namespace

std::optional<Json> webdriver_request(const std::string& method, const std::string& url, const Json& body) {
  CURL* curl = curl_easy_init();
  std::string answer, text = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps only the pointer, so `text` must live until the transfer is over.
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return std::nullopt;
  // A body that is not JSON gives a discarded value instead of an exception, so nullopt stands for
  // a failed transfer alone.
  return Json::parse(answer, nullptr, false);
}

std::optional<std::string> WebDriverSession::start(const Options& options) {
  const int port = free_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  driver_ = fork();
  if (driver_ == 0) {
    setpgid(0, 0);
    // The driver starts the application with its own environment.
    setenv("HOME", options.home.c_str(), 1);
    setenv("XDG_DATA_HOME", (options.home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (options.home / ".cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (options.home / ".config").c_str(), 1);
    // Later steps win: `environment` can replace the folders set above, and `unset` removes a name
    // even if it was just set.
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : options.unset) unsetenv(name.c_str());
    if (options.log) {
      // The descriptor itself closes at exec, while the copies made by dup2 stay open for the
      // driver and what it starts.
      int log = open(options.log->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
      }
    }
    std::string port_arg = "--port=" + std::to_string(port);
    execlp("WebKitWebDriver", "WebKitWebDriver", port_arg.c_str(), "--host=127.0.0.1", nullptr);
    // Reached only when exec failed; _exit leaves the exit handlers and stream buffers copied from
    // the test process alone.
    _exit(127);
  }
  if (driver_ < 0) return "cannot fork the driver";
  // Set from both sides so the group exists before either goes on.
  setpgid(driver_, driver_);

  auto end = std::chrono::steady_clock::now() + 10s;
  // Any HTTP answer counts as started. A driver that could not be executed shows up here as the
  // timeout, and driver_ stays set on failure so that stop() still cleans up.
  while (!webdriver_request("GET", base + "/status")) {
    if (std::chrono::steady_clock::now() > end) return "WebKitWebDriver did not start";
    std::this_thread::sleep_for(50ms);
  }
  Json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", options.binary.string()}, {"args", {"--automation"}}}}}}}}};
  auto created = webdriver_request("POST", base + "/session", capabilities);
  if (!created || !(*created)["value"].contains("sessionId"))
    return "no session: " + (created ? created->dump() : std::string("no answer"));
  session_ = base + "/session/" + (*created)["value"]["sessionId"].get<std::string>();
  return std::nullopt;
}

void WebDriverSession::stop() {
  // Sent while the driver still runs, so it can close the application itself before the signals
  // below.
  if (!session_.empty()) webdriver_request("DELETE", session_);
  session_.clear();
  if (driver_ <= 0) return;
  kill(-driver_, SIGTERM);
  auto end = std::chrono::steady_clock::now() + 5s;
  while (group_alive(driver_) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  if (group_alive(driver_)) kill(-driver_, SIGKILL);
  // Fails at once, without harm, when group_alive has already reaped the driver.
  waitpid(driver_, nullptr, 0);
  driver_ = -1;
}

Json WebDriverSession::execute(const std::string& script) const {
  auto answer = webdriver_request("POST", session_ + "/execute/sync", {{"script", script}, {"args", Json::array()}});
  return answer ? (*answer)["value"] : Json();
}

}  // namespace support
