#include "api/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <variant>

#include "settings.hpp"

namespace api {
namespace {

// Idle handles kept for reuse: each keeps its open connection to the service.
constexpr std::size_t max_idle = 8;

bool global_init() {
  // SIGPIPE is the program's to ignore (main.cpp): a handle set to
  // CURLOPT_NOSIGNAL leaves it alone.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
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
  ByteView bytes;
  std::size_t pos = 0;
};

extern "C" size_t read_track(char* buffer, size_t size, size_t count, void* user) {
  auto* track = static_cast<Track*>(user);
  std::size_t n = std::min(size * count, track->bytes.size() - track->pos);
  std::copy_n(track->bytes.data() + track->pos, n, buffer);
  track->pos += n;
  return n;
}

extern "C" int seek_track(void* user, curl_off_t offset, int origin) {
  auto* track = static_cast<Track*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > track->bytes.size())
    return CURL_SEEKFUNC_CANTSEEK;
  track->pos = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool add_track(curl_mime* mime, const char* name, const char* file, Track& track) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (part == nullptr) return false;
  return curl_mime_name(part, name) == CURLE_OK && curl_mime_filename(part, file) == CURLE_OK &&
         curl_mime_type(part, "audio/wav") == CURLE_OK &&
         curl_mime_data_cb(part, static_cast<curl_off_t>(track.bytes.size()), read_track, seek_track, nullptr,
                           &track) == CURLE_OK;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// The options every exchange sets afresh on a pooled handle.
void configure(CURL* handle, CURLSH* share, const HttpClient::Settings& settings, const std::string& url,
               std::chrono::milliseconds timeout) {
  curl_easy_setopt(handle, CURLOPT_SHARE, share);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Plain http exists only for the development build's local stand-in; the
  // caller checks the host.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, settings::dev_build ? "http,https" : "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.ca_file) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_file->c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
}

// What a request's handle points at: its header lines and its body, kept
// alive until the exchange ends. The handle lets go of both before they are
// freed (curl touches a form it still refers to when it lets go of it).
class Outgoing {
 public:
  explicit Outgoing(CURL* handle) : handle_(handle) {}
  ~Outgoing() {
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle_, CURLOPT_MIMEPOST, nullptr);
  }
  Outgoing(const Outgoing&) = delete;
  Outgoing& operator=(const Outgoing&) = delete;

  bool headers(const std::vector<Header>& headers) {
    for (const auto& [name, value] : headers)
      if (!header(name + ": " + value)) return false;
    return true;
  }

  // The method, the body and its content type. A request without a body
  // names no content type: curl would otherwise send its form type.
  bool body(Method method, const Body& body) {
    if (method == Method::Get) {
      curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
      return header("Content-Type:");
    }
    if (method == Method::Patch) curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "PATCH");
    return std::visit([this](const auto& kind) { return attach(kind); }, body.kind);
  }

  // Last, once the body has added its content type.
  void hand_over() { curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list_.get()); }

 private:
  bool header(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list_.release();
    list_.reset(grown);
    return true;
  }

  void fields(ByteView bytes) {
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    // Not copied by curl: the bytes are read where they lie.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data()));
  }

  bool attach(const Body::None&) {
    fields({});
    return header("Content-Type:");
  }
  bool attach(const Body::Json& json) {
    try {
      json_text_ = json.value.dump();
    } catch (...) {
      return false;  // text that is not UTF-8 cannot be sent as JSON
    }
    fields({reinterpret_cast<const std::uint8_t*>(json_text_.data()), json_text_.size()});
    return header("Content-Type: application/json");
  }
  bool attach(const Body::Bytes& bytes) {
    fields(bytes.bytes);
    return header("Content-Type: application/octet-stream");
  }
  // The form sets its own content type, with the boundary.
  bool attach(const Body::Multipart& parts) {
    mime_.reset(curl_mime_init(handle_));
    mic_ = Track{parts.mic};
    call_ = Track{parts.call};
    if (!mime_ || !add_track(mime_.get(), "mic", "mic.wav", mic_) || !add_track(mime_.get(), "call", "call.wav", call_))
      return false;
    curl_easy_setopt(handle_, CURLOPT_MIMEPOST, mime_.get());
    return true;
  }

  CURL* handle_;
  std::unique_ptr<curl_slist, SlistFree> list_;
  std::string json_text_;
  std::unique_ptr<curl_mime, MimeFree> mime_;
  Track mic_, call_;
};

// Runs the exchange and reads its outcome: a 2xx reply with its body, any
// other final status without one, or nothing when no reply came whole.
std::optional<Reply> perform(CURL* handle, std::size_t max_body) {
  Sink sink{handle, max_body, {}};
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

// A pooled handle for the length of one exchange.
struct HttpClient::Lease {
  Shared& shared;
  CURL* handle;
  explicit Lease(Shared& from) : shared(from), handle(from.acquire()) {}
  ~Lease() {
    if (handle != nullptr) shared.release(handle);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
};

HttpClient::HttpClient(Settings settings) : settings_(std::move(settings)), shared_(std::make_unique<Shared>()) {}

HttpClient::~HttpClient() = default;

bool HttpClient::usable() const { return shared_->share != nullptr; }

std::optional<Reply> HttpClient::exchange(Method method, const std::string& url, const std::vector<Header>& headers,
                                          const Body& body, std::chrono::milliseconds timeout) const {
  if (!usable()) return std::nullopt;
  Lease lease(*shared_);
  if (lease.handle == nullptr) return std::nullopt;
  configure(lease.handle, shared_->share, settings_, url, timeout);

  Outgoing outgoing(lease.handle);
  if (!outgoing.headers(headers) || !outgoing.body(method, body)) return std::nullopt;
  outgoing.hand_over();
  return perform(lease.handle, settings_.max_body);
}

}  // namespace api
