// The stand-in's state and its 21 endpoints, without any HTTP: a request
// goes in as method, path, bearer token and body, an answer comes out as a
// status and a JSON text. Every call holds one lock for its whole length.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::json;

// The demo account the README's run command signs in with.
inline constexpr const char* demo_email = "demo@tallowmere.example";
inline constexpr const char* demo_password = "tallowmere-demo";
inline constexpr const char* demo_name = "Dr. Rowan Ashby";
inline constexpr const char* demo_clinic = "Harbour Lane Clinic";
// An account that belongs to no clinic.
inline constexpr const char* solo_email = "solo@tallowmere.example";

// One part of a multipart body, as received.
struct Part {
  std::string name;
  std::string filename;
  std::string content_type;
  std::size_t size = 0;
  std::string data;  // the bytes, only when the server keeps them (Config::keep_parts)
};

struct Request {
  std::string method;
  std::string path;
  std::optional<std::string> bearer;
  std::string content_type;
  std::string body;
  std::vector<Part> parts;  // a multipart body
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class Service {
 public:
  Service();

  Answer handle(const Request& request);

  // The user id of a live session's token.
  std::optional<std::string> user_of(const std::string& token);
  // A session for the account, its first clinic active (tests and benchmarks).
  std::optional<std::string> session_for(const std::string& email);
  // Adds `patients` patients and `appointments` visits to the demo clinic.
  void seed(std::size_t patients, std::size_t appointments);
  // Back to the demo data alone.
  void reset();

 private:
  struct Account {
    std::string id, name, email, password;
    std::vector<std::string> clinics;
  };
  struct Session {
    std::string user;
    std::optional<std::string> clinic;
  };
  struct Visit {
    Json value;
    std::string clinic;
    bool audio_ok = true;
  };
  struct Question {
    Json value;
    std::string clinic;
    std::string user;
    int polls = 0;
  };
  struct Clinic {
    std::string id, name, slug;
    std::vector<Json> patients;
    std::vector<std::string> visit_order;
  };

  void load_demo();
  std::string next_id(const char* prefix);
  // The session of the request's token, or nothing.
  Session* session(const Request& request);
  Clinic* active_clinic(const Request& request);
  Visit* visit_of(const Request& request, const std::string& id);
  void advance(Visit& visit);

  Answer sign_in(const Request& request);
  Answer clinic_list(const Request& request);
  Answer set_active(const Request& request);
  Answer sign_out(const Request& request);
  Answer get_session(const Request& request);
  Answer full_clinic(const Request& request);
  Answer delete_account(const Request& request);
  Answer create_patient(const Request& request);
  Answer create_visit(const Request& request);
  Answer upload(const Request& request, const std::string& id);
  Answer list_visits(const Request& request);
  Answer list_patients(const Request& request);
  Answer list_templates(const Request& request);
  Answer get_visit(const Request& request, const std::string& id);
  Answer visit_status(const Request& request, const std::string& id);
  Answer save_note(const Request& request, const std::string& id);
  Answer sign_note(const Request& request, const std::string& id);
  Answer retry(const Request& request, const std::string& id);
  Answer ask(const Request& request);
  Answer ask_answer(const Request& request, const std::string& id);
  Answer ask_latest(const Request& request);

  std::mutex mutex_;
  std::size_t counter_ = 0;
  std::map<std::string, Account> accounts_;  // by id
  std::map<std::string, Session> sessions_;  // by token
  std::map<std::string, Clinic> clinics_;    // by id
  std::map<std::string, Visit> visits_;      // by id
  std::map<std::string, Question> questions_;
  std::map<std::string, std::string> latest_question_;  // user -> question id
  Json templates_;
};

}  // namespace standin
