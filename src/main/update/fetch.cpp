/*
 * Downloads one HTTPS resource into memory with libcurl, within a byte limit set by the caller.
 * `get` configures a fresh handle for each call and blocks until the transfer ends, while
 * `on_data` collects the body in a `Sink` on the stack. Bytes are handed back only for a complete
 * transfer with status 200; the other outcomes become an error text.
 */
#include "main/update/fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "settings.hpp"

namespace app::update {
namespace {

constexpr long connect_timeout_s = 15;
// A download that moves slower than this for this long has stalled.
constexpr long stall_bytes_per_s = 1024;
constexpr long stall_time_s = 30;

struct Sink {
  Bytes body;
  std::size_t max_bytes = 0;
  bool too_big = false;
};

// libcurl calls this for each piece of the body. With a limit of 10 and 8 bytes held, a piece of 3
// makes 11 and is refused whole, so the body never grows past the limit.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_big = true;
    return 0;  // aborts the transfer
  }
  sink->body.insert(sink->body.end(), data, data + n);
  return n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// libcurl's global set-up must happen once before handles are used; call_once also makes threads
// arriving together wait for it.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<Bytes, std::string> CurlFetcher::get(const std::string& url, std::size_t max_bytes) {
  if (!url.starts_with("https://")) return std::unexpected("not an https address");
  init_once();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::unexpected("no HTTP client");

  Sink sink;
  sink.max_bytes = max_bytes;
  std::string agent = std::string(settings::product_name) + "/" + settings::version;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed, so a 3xx answer ends at the status check below as an error.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_bundle_) curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle_->c_str());
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  // There is no limit on total time: a slow but steady download may finish, while one under 1024
  // bytes per second for 30 seconds is aborted.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, stall_bytes_per_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_time_s);
  // Refuses early when the server announces too large a size; `on_data` covers answers that
  // announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  CURLcode code = curl_easy_perform(c);
  // Tested before the general failure, because the abort from `on_data` would otherwise be
  // reported as a mere write error.
  if (sink.too_big || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected("the download is larger than allowed");
  if (code != CURLE_OK) return std::unexpected(std::string("download failed: ") + curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::unexpected("the server answered " + std::to_string(status));
  return std::move(sink.body);
}

}  // namespace app::update
