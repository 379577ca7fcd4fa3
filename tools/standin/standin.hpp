// A stand-in of the documentation service's HTTPS API on this machine: the
// demo account, the 21 endpoints, stateful visits and questions, faults
// scripted by tests, and a log of every request with the token and the
// password masked. Serves plain http on loopback, or https with a given
// certificate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standin/service.hpp"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace standin {

// One scripted misbehaviour, applied to the next `times` requests that match.
struct Fault {
  enum class Act {
    reply,     // answer `status` with `body` (any shape, any status)
    pass,      // wait `delay`, then answer normally
    drop,      // close the connection without a reply
    truncate,  // a 2xx whose body stops half way (the length promised is not sent)
    stall,     // half the body, then `delay`, then the rest
    redirect,  // `status` (302 by default) to `location`
  };
  std::string method;  // empty: any
  std::string path;    // "/api/v1/patients"; empty: any
  Act act = Act::reply;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string location;                // empty: this server's "/elsewhere"
  std::chrono::milliseconds delay{0};  // before the act
  int times = 1;                       // -1: every matching request

  // Builders: Fault::reply(500).on("GET", "/api/v1/patients").repeated(2).
  static Fault reply(int status, std::string body = "", std::string content_type = "application/json");
  static Fault pass() { return with_act(Act::pass); }
  static Fault drop() { return with_act(Act::drop); }
  static Fault truncate(std::string body = "");
  static Fault stall(std::chrono::milliseconds delay, std::string body = "");
  static Fault redirect(int status = 302, std::string location = "");
  Fault on(std::string method, std::string path) const;
  Fault on(std::string path) const { return on("", std::move(path)); }
  Fault after(std::chrono::milliseconds wait) const;
  Fault repeated(int count) const;

 private:
  static Fault with_act(Act act);
};

// One request as the log keeps it.
struct Logged {
  std::string method;
  std::string path;
  std::optional<std::string> authorization;  // "Bearer ***" when sent
  std::optional<std::string> user;           // whose token it was, when the token was live
  std::optional<std::string> origin;
  std::optional<std::string> content_type;
  std::optional<std::string> content_length;
  std::string body;  // the password masked; multipart bodies are not kept
  std::vector<Part> parts;
  int remote_port = 0;                       // tells connections apart
  std::chrono::steady_clock::time_point at;  // arrival

  std::string json_line() const;
};

class Server {
 public:
  struct Config {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::optional<std::string> tls_cert;
    std::optional<std::string> tls_key;
    std::optional<std::string> log_file;  // JSON lines; "-" for standard output
    int keep_alive_seconds = 5;
    // Keep the bytes of multipart bodies in the log kept in memory (tests that
    // listen to the tracks); never in the log file.
    bool keep_parts = false;
  };

  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and serves on a thread of its own; an error text on failure.
  std::optional<std::string> start();
  void stop();
  // Blocks until stop() (the program's main thread).
  void wait();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (https when serving TLS).
  std::string url() const;

  void script(Fault fault);
  void clear_faults();
  std::vector<Logged> requests() const;
  void clear_log();
  // Back to the start state: the demo data, no faults, an empty log.
  void reset();

  Service& service() { return *service_; }

 private:
  void handle(const httplib::Request& request, void* response, const std::string& body, std::vector<Part> parts);
  std::optional<Fault> take_fault(const std::string& method, const std::string& path);
  bool sleep(std::chrono::milliseconds d);  // false when stopped meanwhile
  void log(Logged entry);

  Config config_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<Service> service_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::vector<Fault> faults_;
  std::vector<Logged> log_;
  std::FILE* log_file_ = nullptr;
};

}  // namespace standin
