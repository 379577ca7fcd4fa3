#include "api/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <csignal>
#include <mutex>

#include "settings.hpp"

namespace api {
namespace {

// Idle handles kept for reuse: each keeps its open connection to the service.
constexpr std::size_t max_idle = 8;

bool global_init() {
  static const bool ok = [] {
    // A peer that has gone away must make a write fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return ok;
}

// Where the reply body goes: into `out` for a 2xx status, up to `max` bytes;
// for any other status the transfer is stopped at the first byte, so that
// body is never read.
struct Sink {
  CURL* handle;
  std::size_t max;
  Bytes out;
  bool refused = false;
  bool failed = false;
  bool oversized = false;
};

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  long status = 0;
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    sink->refused = true;
    return 0;
  }
  if (size * count > sink->max - sink->out.size()) {
    sink->oversized = true;
    return 0;
  }
  try {
    sink->out.insert(sink->out.end(), data, data + size * count);
  } catch (...) {
    sink->failed = true;
    return 0;
  }
  return size * count;
}

// One side track of a multipart upload, read in place (no copy of the audio).
struct Track {
  const Bytes* bytes;
  std::size_t pos = 0;
};

extern "C" size_t read_track(char* buffer, size_t size, size_t count, void* user) {
  auto* track = static_cast<Track*>(user);
  std::size_t n = std::min(size * count, track->bytes->size() - track->pos);
  std::copy_n(track->bytes->data() + track->pos, n, buffer);
  track->pos += n;
  return n;
}

extern "C" int seek_track(void* user, curl_off_t offset, int origin) {
  auto* track = static_cast<Track*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > track->bytes->size())
    return CURL_SEEKFUNC_CANTSEEK;
  track->pos = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool add_track(curl_mime* mime, const char* name, const char* file, Track& track) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (part == nullptr) return false;
  return curl_mime_name(part, name) == CURLE_OK && curl_mime_filename(part, file) == CURLE_OK &&
         curl_mime_type(part, "audio/wav") == CURLE_OK &&
         curl_mime_data_cb(part, static_cast<curl_off_t>(track.bytes->size()), read_track, seek_track, nullptr,
                           &track) == CURLE_OK;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

}  // namespace

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  Shared() {
    if (!global_init()) return;
    share = curl_share_init();
    if (share == nullptr) return;
    // Name lookups and TLS sessions are shared between the pooled handles.
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }

  // The most recently used idle handle (its connection is the likeliest to
  // be open still), else a new one.
  CURL* acquire() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }
  void release(CURL* handle) {
    // Reset keeps the handle's open connections and caches, drops every option.
    curl_easy_reset(handle);
    std::lock_guard lock(idle_mutex);
    if (idle.size() < max_idle) {
      idle.push_back(handle);
      return;
    }
    curl_easy_cleanup(handle);
  }
};

HttpClient::HttpClient(Settings settings) : settings_(std::move(settings)), shared_(std::make_unique<Shared>()) {}

HttpClient::~HttpClient() = default;

bool HttpClient::usable() const { return shared_->share != nullptr; }

std::optional<Reply> HttpClient::exchange(Method method, const std::string& url, const std::vector<Header>& headers,
                                          Body body, std::chrono::milliseconds timeout) const {
  if (!usable()) return std::nullopt;
  CURL* handle = shared_->acquire();
  if (handle == nullptr) return std::nullopt;
  struct Release {
    Shared& shared;
    CURL* handle;
    ~Release() { shared.release(handle); }
  } release{*shared_, handle};

  curl_easy_setopt(handle, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Plain http exists only for the development build's local stand-in; the
  // caller checks the host.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, settings::dev_build ? "http,https" : "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings_.ca_file) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.ca_file->c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }

  std::unique_ptr<curl_slist, SlistFree> list;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : headers)
    if (!add_header(name + ": " + value)) return std::nullopt;

  // The body, kept alive until the exchange ends.
  std::string json_text;
  std::unique_ptr<curl_mime, MimeFree> mime;
  Track mic_track{nullptr}, call_track{nullptr};
  // The handle must let go of the header list and the form before they are
  // freed (curl touches a form it still refers to when it lets go of it).
  struct Unlink {
    CURL* handle;
    ~Unlink() {
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
    }
  } unlink{handle};
  const char* content_type = nullptr;
  bool sends_body = method != Method::Get;

  if (sends_body) {
    if (auto* json = std::get_if<Body::Json>(&body.kind)) {
      try {
        json_text = json->value.dump();
      } catch (...) {
        return std::nullopt;  // text that is not UTF-8 cannot be sent as JSON
      }
      content_type = "application/json";
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_text.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json_text.c_str());
    } else if (auto* bytes = std::get_if<Body::Bytes>(&body.kind)) {
      content_type = "application/octet-stream";
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->bytes.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS,
                       bytes->bytes.empty() ? "" : reinterpret_cast<const char*>(bytes->bytes.data()));
    } else if (auto* parts = std::get_if<Body::Multipart>(&body.kind)) {
      mime.reset(curl_mime_init(handle));
      mic_track.bytes = &parts->mic;
      call_track.bytes = &parts->call;
      if (!mime || !add_track(mime.get(), "mic", "mic.wav", mic_track) ||
          !add_track(mime.get(), "call", "call.wav", call_track))
        return std::nullopt;
      curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    } else {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    }
    if (method == Method::Patch) curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  // A bodyless POST would otherwise get curl's form content type.
  if (!mime && !add_header(content_type ? std::string("Content-Type: ") + content_type : "Content-Type:"))
    return std::nullopt;
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());

  Sink sink{handle, settings_.max_body, {}};
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

  if (status >= 200 && status <= 299) {
    if (sink.oversized) return Reply{status, {}, true};
    if (rc != CURLE_OK || sink.failed) return std::nullopt;
    return Reply{status, std::move(sink.out)};
  }
  // Any other final status is a reply, whatever became of its body.
  if (status >= 300 && status <= 999) return Reply{status, {}};
  return std::nullopt;
}

}  // namespace api
