#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <httplib.h>

#include "standin/masking.hpp"
#include "standin/standin.hpp"

namespace standin {
namespace {

// The poll step of an interruptible wait.
constexpr auto stop_check = std::chrono::milliseconds(20);

// Ports are held in network byte order, hence ntohs. Other address families give -1, which is no
// real port.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// Closes the request's connection without a reply. The server library gives
// no handle on the socket, so it is found among the process's descriptors by
// its two ports; shutting it down (not closing it) leaves the descriptor to
// its owner.
void drop_connection(const httplib::Request& request) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    // Files and pipes fail here, and a listening socket fails the next call because it has no
    // peer.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    // The order matters: a client in the same process owns a socket with the same two ports
    // swapped, and that end must stay untouched.
    if (port_of(local) == request.local_port && port_of(peer) == request.remote_port) {
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// Keeps an absent header apart from an empty one; get_header_value alone gives an empty string for
// both.
std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

std::optional<std::string> bearer_of(const httplib::Request& request) {
  auto value = header(request, "Authorization");
  if (!value || !value->starts_with("Bearer ")) return std::nullopt;
  return value->substr(7);
}

}  // namespace

Fault Fault::with_act(Act act) {
  Fault made;
  made.act = act;
  return made;
}

Fault Fault::reply(int status, std::string body, std::string content_type) {
  Fault made = with_act(Act::reply);
  made.status = status;
  made.body = std::move(body);
  made.content_type = std::move(content_type);
  return made;
}

// The full length is announced but only the first half is sent. An empty body stands for the
// service's own answer.
Fault Fault::truncate(std::string body) {
  Fault made = with_act(Act::truncate);
  made.body = std::move(body);
  return made;
}

// Here the delay is the pause between the two halves of the body, not a wait before the reply.
Fault Fault::stall(std::chrono::milliseconds delay, std::string body) {
  Fault made = with_act(Act::stall);
  made.delay = delay;
  made.body = std::move(body);
  return made;
}

// An empty location leads to "/elsewhere" on this server, and a status outside 300 to 399 is sent
// as 302.
Fault Fault::redirect(int status, std::string location) {
  Fault made = with_act(Act::redirect);
  made.status = status;
  made.location = std::move(location);
  return made;
}

// on(), after() and repeated() change a copy, so they can be chained. An empty method or path
// matches any request.
Fault Fault::on(std::string method, std::string path) const {
  Fault made = *this;
  made.method = std::move(method);
  made.path = std::move(path);
  return made;
}

Fault Fault::after(std::chrono::milliseconds wait) const {
  Fault made = *this;
  made.delay = wait;
  return made;
}

// take_fault() counts this down and removes the fault at zero; a count of 0 is never used up.
Fault Fault::repeated(int count) const {
  Fault made = *this;
  made.times = count;
  return made;
}

// Absent optional fields are left out, and parts show their size but not their data. Line breaks
// in values are escaped, so an entry stays on one line; invalid UTF-8 is replaced, where dump()
// would otherwise throw.
std::string Logged::json_line() const {
  Json line{{"method", method}, {"path", path}, {"body", body}};
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value) line[key] = *value;
  };
  put("authorization", authorization);
  put("user", user);
  put("origin", origin);
  put("contentType", content_type);
  put("contentLength", content_length);
  if (!parts.empty()) {
    Json list = Json::array();
    for (const Part& part : parts)
      list.push_back(
          {{"name", part.name}, {"filename", part.filename}, {"contentType", part.content_type}, {"size", part.size}});
    line["parts"] = std::move(list);
  }
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Server::Server(Config config) : config_(std::move(config)), service_(std::make_unique<Service>()) {}

// Destroying a std::thread that is still joinable ends the process, so it is joined here through
// stop().
Server::~Server() { stop(); }

std::optional<std::string> Server::start() {
  // A client that goes away mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (config_.tls_cert.has_value() != config_.tls_key.has_value())
    return "a certificate needs its key, and a key its certificate";
  if (config_.tls_cert)
    http_ = std::make_unique<httplib::SSLServer>(config_.tls_cert->c_str(), config_.tls_key->c_str());
  else
    http_ = std::make_unique<httplib::Server>();
  if (!http_->is_valid()) return "the certificate or its key could not be loaded";

  if (config_.log_file) {
    log_file_ = *config_.log_file == "-" ? stdout : std::fopen(config_.log_file->c_str(), "a");
    if (log_file_ == nullptr) return "the log file could not be opened";
  }

  // Every kept-alive connection holds a worker: leave room for many.
  http_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  http_->set_keep_alive_timeout(config_.keep_alive_seconds);
  // Replies go out at once, not after the peer's delayed acknowledgement.
  http_->set_tcp_nodelay(true);
  auto plain = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, &response, request.body, {});
  };
  http_->Get(".*", plain);
  http_->Patch(".*", plain);
  http_->Post(
      ".*", [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
        std::string body;
        std::vector<Part> parts;
        if (request.is_multipart_form_data()) {
          // The first callback opens a part at its header and the second gets the bytes that
          // follow, so back() is the part being read. Sizes are counted even when the data is not
          // kept, because Service::upload() adds them up.
          reader(
              [&](const httplib::MultipartFormData& file) {
                parts.push_back({file.name, file.filename, file.content_type, 0, {}});
                return true;
              },
              [&](const char* data, size_t length) {
                if (parts.empty()) return true;
                parts.back().size += length;
                if (config_.keep_parts) parts.back().data.append(data, length);
                return true;
              });
        } else {
          reader([&](const char* data, size_t length) {
            body.append(data, length);
            return true;
          });
        }
        handle(request, &response, body, std::move(parts));
      });

  // bind_to_any_port gives the chosen port or -1; the bool of bind_to_port is brought to the same
  // form so that one test covers both.
  port_ = config_.port == 0 ? http_->bind_to_any_port(config_.host)
                            : (http_->bind_to_port(config_.host, config_.port) ? config_.port : -1);
  if (port_ <= 0) return "could not listen on " + config_.host + ":" + std::to_string(config_.port);
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // A stop() that came before the accept loop runs would be lost and leave
  // that loop running for ever: wait until it runs.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!http_->is_running()) {
    if (std::chrono::steady_clock::now() > limit) return "the server did not start accepting connections";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

// The flag is set and announced first, so a handler in sleep() returns at once; otherwise the join
// would wait out its delay. The lock is released before the join because running handlers need it
// to log and to take faults. A second call finds nothing left to join or close.
void Server::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (log_file_ != nullptr && log_file_ != stdout) std::fclose(log_file_);
  log_file_ = nullptr;
}

std::string Server::url() const {
  std::string host = config_.host.find(':') != std::string::npos ? "[" + config_.host + "]" : config_.host;
  return std::string(config_.tls_cert ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void Server::script(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void Server::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<Logged> Server::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void Server::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// The service takes and releases its own lock before mutex_ is taken, so the two are not held
// together.
void Server::reset() {
  service_->reset();
  std::lock_guard lock(mutex_);
  faults_.clear();
  log_.clear();
}

// Takes the oldest match. With times at 2, the first match leaves 1 and the second removes the
// fault; later faults wait their turn.
std::optional<Fault> Server::take_fault(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (!it->path.empty() && it->path != path) continue;
    Fault taken = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

// True after the full time, false as soon as the server is stopping. The wait releases mutex_, so
// other requests can go on.
bool Server::sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !stopped_cv_.wait_for(lock, d, [&] { return stopping_; });
}

// Writing under the lock keeps the lines of parallel requests whole. The entry is moved last,
// after json_line() has read it.
void Server::log(Logged entry) {
  std::lock_guard lock(mutex_);
  if (log_file_ != nullptr) {
    std::fputs((entry.json_line() + "\n").c_str(), log_file_);
    std::fflush(log_file_);
  }
  log_.push_back(std::move(entry));
}

// The pointer `out` must be an httplib::Response, since the cast is unchecked. Logging comes
// before any fault, so a dropped request is in the log too.
void Server::handle(const httplib::Request& http_request, void* out, const std::string& body, std::vector<Part> parts) {
  auto& response = *static_cast<httplib::Response*>(out);
  Request request{http_request.method,
                  http_request.path,
                  bearer_of(http_request),
                  http_request.get_header_value("Content-Type"),
                  body,
                  parts};

  Logged entry;
  entry.method = request.method;
  entry.path = request.path;
  entry.remote_port = http_request.remote_port;
  entry.at = std::chrono::steady_clock::now();
  if (auto value = header(http_request, "Authorization")) entry.authorization = masked_authorization(*value);
  // Looked up before the service acts, so a sign-out is still logged with its user.
  if (request.bearer) entry.user = service_->user_of(*request.bearer);
  entry.origin = header(http_request, "Origin");
  entry.content_type = header(http_request, "Content-Type");
  entry.content_length = header(http_request, "Content-Length");
  if (parts.empty()) entry.body = masked_body(request.path, body);
  entry.parts = std::move(parts);
  log(std::move(entry));

  auto fault = take_fault(request.method, request.path);
  // A stall waits in the middle of its body instead.
  if (fault && fault->act != Fault::Act::stall && fault->delay.count() > 0 && !sleep(fault->delay)) {
    drop_connection(http_request);
    return;
  }
  if (fault && fault->act == Fault::Act::reply) {
    response.status = fault->status;
    response.set_content(fault->body, fault->content_type);
    return;
  }
  if (fault && fault->act == Fault::Act::drop) {
    drop_connection(http_request);
    return;
  }
  if (fault && fault->act == Fault::Act::redirect) {
    response.set_redirect(fault->location.empty() ? url() + "/elsewhere" : fault->location,
                          fault->status / 100 == 3 ? fault->status : 302);
    return;
  }

  // Reply, drop and redirect have returned by now without touching the service. For truncate and
  // stall it does its work first, so an upload changes its visit even though the client gets a
  // broken reply.
  Answer answer = service_->handle(request);
  if (fault && (fault->act == Fault::Act::truncate || fault->act == Fault::Act::stall)) {
    // The provider runs after handle() has returned, so the body and the flag live in shared
    // pointers that it keeps alive.
    auto full = std::make_shared<std::string>(fault->body.empty() ? answer.body : fault->body);
    bool cut = fault->act == Fault::Act::truncate;
    auto wait = fault->delay;
    auto first = std::make_shared<bool>(true);
    response.status = 200;
    response.set_content_provider(full->size(), answer.content_type,
                                  [this, full, cut, wait, first](size_t offset, size_t, httplib::DataSink& sink) {
                                    // Of 11 bytes the first call sends 5. A cut then returns
                                    // false, which ends the connection short of the announced
                                    // length; a stall is called again with offset 5, waits, and
                                    // sends the other 6.
                                    if (*first) {
                                      *first = false;
                                      sink.write(full->data(), full->size() / 2);
                                      return !cut;
                                    }
                                    if (!sleep(wait)) return false;
                                    sink.write(full->data() + offset, full->size() - offset);
                                    return true;
                                  });
    return;
  }
  response.status = answer.status;
  response.set_content(answer.body, answer.content_type);
}

}  // namespace standin
