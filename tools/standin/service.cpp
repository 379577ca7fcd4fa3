/*
 * Plays a small clinic service wholly in memory: accounts, sessions, clinics, visits and questions
 * sit in maps that refer to each other by id. handle() takes mutex_, splits the path and picks a
 * handler, which goes from the bearer token to the session, and where needed on to the active
 * clinic and a visit, refusing when a required step fails. The handlers and their helpers take no
 * lock themselves, so they must run under the one handle() holds. Background work is imitated by
 * polling: looking at an uploaded visit or an open question moves it one step on.
 */
#include "standin/service.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string_view>

namespace standin {
namespace {

// Invalid UTF-8 is replaced, where dump() would by default throw in the middle of a request.
Answer reply(int status, const Json& value) {
  return {status, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Answer refuse(int status, std::string_view message) { return reply(status, Json{{"message", message}}); }

// Stands for a missing or unknown session. A session without an active clinic gets 403 from the
// handlers that need one, so a client can tell the two apart.
Answer unauthorized() { return refuse(401, "Unauthorized"); }

// Writes UTC with milliseconds: 1500 ms after the epoch gives "1970-01-01T00:00:01.500Z".
std::string iso_time(std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  // The _r form fills a local struct; plain gmtime shares one buffer between threads.
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

std::string now_iso() { return iso_time(std::chrono::system_clock::now()); }

// Each of the 32 digits carries 4 bits, 128 in all, so callers store a new token without looking
// for a clash.
std::string random_token() {
  std::random_device source;
  std::string token;
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token.push_back(hex[source() % 16]);
  return token;
}

// Empty segments are kept: "/api/v1" gives "api" and "v1", "/api/v1/" gives a third, empty one,
// and "/" gives one empty segment. A path without a leading slash gives none, so it matches no
// route.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  if (!path.starts_with('/')) return out;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    // Without a further slash the count is npos and substr takes the rest of the path.
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The sizes are compared first because std::equal is given no end for b and would read past it.
// The casts are needed since std::tolower is undefined for negative char values.
bool same_address(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A JSON object body, or nothing.
std::optional<Json> object_body(const Request& request) {
  // The false turns exceptions off, so malformed text comes back as a discarded value and the
  // handler can answer 400.
  Json value = Json::parse(request.body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Null for a missing key as well as for a value that is not a string. The pointer leads into the
// object, so callers keep the parsed body in a local variable for as long as they use it.
const std::string* text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// YYYY-MM-DDTHH:MM:SSZ, the consent time the client sends.
bool consent_time(const std::string& value) {
  // The shortest form has a four-digit year and 20 characters, as in "2024-05-01T09:30:00Z". Only
  // the shape is checked, not the range of month, day or time.
  if (value.size() < 20 || value.back() != 'Z') return false;
  // What follows the year takes 16 characters, Z included, so 20 characters leave 4 for the year
  // and 21 leave 5. A time with ".000" has 24, which makes the year 8 digits long, and its first
  // dash is then refused.
  std::size_t year_digits = value.size() - 16;
  for (std::size_t i = 0; i < value.size() - 1; ++i) {
    // Maps each position to where it would stand after a four-digit year, so the separators are at
    // 4, 7, 10, 13 and 16 for a year of any length. Year digits all map to 0.
    std::size_t k = i < year_digits ? 0 : i - year_digits + 4;
    char c = value[i];
    bool separator = k == 4 || k == 7 || k == 10 || k == 13 || k == 16;
    if (i >= year_digits && separator) {
      char want = k == 10 ? 'T' : (k == 13 || k == 16) ? ':' : '-';
      if (c != want) return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// The numbers 37.9 and 14 in this text are the ones load_demo() and advance() list in
// checkNumbers; change them together. Neither occurs in the transcript below, while 128 and 82 do.
const char* draft_note =
    "Subjective\n"
    "Cough for about two weeks, worse at night. No fever at home. Sleeping poorly.\n\n"
    "Objective\n"
    "Blood pressure 128/82. Temperature 37.9 C. Chest clear on both sides.\n\n"
    "Assessment\n"
    "Post-viral cough.\n\n"
    "Plan\n"
    "Honey and warm fluids. Review in 14 days, sooner if short of breath.";

// ask_answer() quotes the patient's second sentence word for word, so the two must stay in step.
const char* draft_transcript =
    "Clinician: What brings you in today?\n"
    "Patient: This cough. It's been about two weeks now, and it's worse at night.\n"
    "Clinician: Any fever at home?\n"
    "Patient: No, nothing like that. I just can't sleep.\n"
    "Clinician: Your blood pressure is 128 over 82, that's fine. Let me listen to your chest.\n"
    "Clinician: Both sides sound clear.";

}  // namespace

// No lock is needed here, since no other thread can know the object yet.
Service::Service() { load_demo(); }

// Setting the counter back to 0 gives the demo records the same ids as a fresh start: accounts 1
// and 2, patients 3 to 5, visits 6 and 7. Tokens handed out before are no longer known. The
// templates are not cleared because load_demo() assigns them anew.
void Service::reset() {
  std::lock_guard lock(mutex_);
  counter_ = 0;
  accounts_.clear();
  sessions_.clear();
  clinics_.clear();
  visits_.clear();
  questions_.clear();
  latest_question_.clear();
  load_demo();
}

// One counter serves all prefixes, so a number is not used twice between resets: usr_000002 is
// followed by pat_000003. Six digits are the minimum width, not a limit. The caller must hold the
// lock.
std::string Service::next_id(const char* prefix) {
  char id[32];
  std::snprintf(id, sizeof id, "%s_%06zu", prefix, ++counter_);
  return id;
}

// Expects empty maps and a counter at 0. The clinic is built as a local value and stored at the
// end, once its patients and visits are complete.
void Service::load_demo() {
  Clinic clinic{"org_harbour", demo_clinic, "harbour-lane", {}, {}};
  std::string demo = next_id("usr");
  // The clinic list holds ids, not clinics. The second account gets an empty one, which makes it
  // the case of a user who belongs nowhere.
  accounts_[demo] = {demo, demo_name, demo_email, demo_password, {clinic.id}};
  std::string solo = next_id("usr");
  accounts_[solo] = {solo, "Dr. Jules Marlow", solo_email, demo_password, {}};

  const std::pair<const char*, const char*> people[] = {
      {"Maya Ortiz", "1984-03-12"}, {"Samuel Okafor", "1952-11-02"}, {"Lena Fischer", "1990-07-25"}};
  for (auto [name, dob] : people)
    clinic.patients.push_back({{"id", next_id("pat")}, {"name", name}, {"dob", dob}, {"createdAt", now_iso()}});

  templates_ = Json::array({{{"id", "tpl_soap"}, {"name", "SOAP note"}},
                            {{"id", "tpl_follow"}, {"name", "Follow-up visit"}},
                            {{"id", "tpl_therapy"}, {"name", "Therapy progress note"}}});

  // One time serves as creation, consent and, for a signed visit, signing time. Each visit goes
  // both into visits_ by id and into the clinic's order; the lists walk the order and look the
  // value up.
  auto add_visit = [&](const Json& patient, const char* status, std::chrono::hours ago) {
    std::string id = next_id("apt");
    std::string at = iso_time(std::chrono::system_clock::now() - ago);
    Json value{{"id", id},
               {"patientId", patient["id"]},
               {"templateId", "tpl_soap"},
               {"status", status},
               {"createdAt", at},
               {"consent", {{"method", "verbal"}, {"at", at}}},
               {"hasAudio", true},
               {"note", draft_note},
               {"transcript", draft_transcript},
               {"checkNumbers", Json::array({"37.9", "14"})},
               {"signedAt", nullptr}};
    if (std::string_view(status) == "signed") value["signedAt"] = at;
    visits_[id] = {std::move(value), clinic.id, true};
    clinic.visit_order.push_back(id);
  };
  // The older visit is added first, so the order runs from old to new, as it does when
  // create_visit() appends.
  add_visit(clinic.patients[1], "signed", std::chrono::hours(50));
  add_visit(clinic.patients[0], "review", std::chrono::hours(3));
  // This must stay last: the clinic is moved from, and the lines above still read its id and
  // patients.
  clinics_[clinic.id] = std::move(clinic);
}

// Adds to what is there, so repeated calls pile up. The lookup of the clinic does not throw, since
// load_demo() creates it and no handler removes clinics.
void Service::seed(std::size_t patients, std::size_t appointments) {
  std::lock_guard lock(mutex_);
  Clinic& clinic = clinics_.at("org_harbour");
  std::size_t first = clinic.patients.size();
  for (std::size_t i = 0; i < patients; ++i)
    clinic.patients.push_back({{"id", next_id("pat")},
                               {"name", "Patient " + std::to_string(i)},
                               {"dob", "1970-01-01"},
                               {"createdAt", now_iso()}});
  // A fixed seed gives the same choice of patients and the same ages of visits for the same
  // arguments. Each visit draws twice, first the patient and then the age, so an extra draw would
  // shift everything after it.
  std::minstd_rand pick(7);
  auto now = std::chrono::system_clock::now();
  // Seeded visits name the seeded patients (all patients when none were seeded).
  std::size_t base = patients > 0 ? first : 0;
  // With the three demo patients, seed(5, 10) picks from indexes 3 to 7 and seed(0, 10) from 0 to
  // 2. The demo patients also keep the pool above zero, which the remainder below needs.
  std::size_t pool = patients > 0 ? patients : clinic.patients.size();
  for (std::size_t i = 0; i < appointments; ++i) {
    const Json& patient = clinic.patients[base + pick() % pool];
    std::string id = next_id("apt");
    // Up to 499999 minutes back, a little over 347 days. Seeded visits are therefore not in order
    // of time within visit_order.
    std::string at = iso_time(now - std::chrono::minutes(pick() % 500000));
    // Signed visits are left alone by advance(), and their note is text, so ask() includes them.
    visits_[id] = {Json{{"id", id},
                        {"patientId", patient["id"]},
                        {"templateId", "tpl_soap"},
                        {"status", "signed"},
                        {"createdAt", at},
                        {"consent", {{"method", "written"}, {"at", at}}},
                        {"hasAudio", true},
                        {"note", "Seeded visit."},
                        {"transcript", nullptr},
                        {"checkNumbers", Json::array()},
                        {"signedAt", at}},
                   clinic.id, true};
    clinic.visit_order.push_back(id);
  }
}

// Takes the lock itself, unlike session(), because the server calls it from outside handle() when
// it logs a request.
std::optional<std::string> Service::user_of(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.user;
}

// Opens a session without a password, and with the account's first clinic already active, where
// sign_in() leaves that choice to set_active(). An unknown address gives nothing.
std::optional<std::string> Service::session_for(const std::string& email) {
  std::lock_guard lock(mutex_);
  for (auto& [id, account] : accounts_) {
    if (!same_address(account.email, email)) continue;
    std::string token = random_token();
    sessions_[token] = {id, account.clinics.empty() ? std::nullopt : std::optional(account.clinics.front())};
    return token;
  }
  return std::nullopt;
}

// A missing token and an unknown one both give null. The pointer leads into sessions_ and must not
// be used after that session is erased.
Service::Session* Service::session(const Request& request) {
  if (!request.bearer) return nullptr;
  auto it = sessions_.find(*request.bearer);
  return it == sessions_.end() ? nullptr : &it->second;
}

// Null may mean no session or no clinic chosen, so handlers test session() first to answer 401 for
// the one and 403 for the other.
Service::Clinic* Service::active_clinic(const Request& request) {
  Session* current = session(request);
  if (current == nullptr || !current->clinic) return nullptr;
  auto it = clinics_.find(*current->clinic);
  return it == clinics_.end() ? nullptr : &it->second;
}

// A visit of another clinic gives null just as an unknown id does, so both end in the same 404.
Service::Visit* Service::visit_of(const Request& request, const std::string& id) {
  Clinic* clinic = active_clinic(request);
  auto it = visits_.find(id);
  if (clinic == nullptr || it == visits_.end() || it->second.clinic != clinic->id) return nullptr;
  return &it->second;
}

// The service works on an uploaded visit one step per look at it.
void Service::advance(Visit& visit) {
  Json& value = visit.value;
  std::string status = value.value("status", "");
  // After an upload the first look shows "drafting" and the second "review" with the note filled
  // in. Audio marked as bad goes to "failed" instead and stays there until retry(). The other
  // states do not change here.
  if (status == "transcribing") {
    value["status"] = visit.audio_ok ? "drafting" : "failed";
  } else if (status == "drafting") {
    value["status"] = "review";
    value["note"] = draft_note;
    value["transcript"] = draft_transcript;
    value["checkNumbers"] = Json::array({"37.9", "14"});
  }
}

// The lock is held for the whole request, so handlers run one at a time and may keep pointers into
// the maps. A known path with an unsupported method falls through to the 404 at the end.
Answer Service::handle(const Request& r) {
  std::lock_guard lock(mutex_);
  const std::vector<std::string> s = segments(r.path);
  const std::string& m = r.method;
  // The sizes are compared first, so a path matches only as a whole and std::equal stays within
  // both ranges.
  auto is = [&](std::initializer_list<std::string_view> want) {
    return s.size() == want.size() && std::equal(want.begin(), want.end(), s.begin());
  };

  if (m == "POST" && is({"api", "auth", "sign-in", "email"})) return sign_in(r);
  if (m == "GET" && is({"api", "auth", "organization", "list"})) return clinic_list(r);
  if (m == "POST" && is({"api", "auth", "organization", "set-active"})) return set_active(r);
  if (m == "POST" && is({"api", "auth", "sign-out"})) return sign_out(r);
  if (m == "GET" && is({"api", "auth", "get-session"})) return get_session(r);
  if (m == "GET" && is({"api", "auth", "organization", "get-full-organization"})) return full_clinic(r);
  if (m == "POST" && is({"api", "v1", "account", "delete"})) return delete_account(r);
  if (is({"api", "v1", "patients"})) {
    if (m == "POST") return create_patient(r);
    if (m == "GET") return list_patients(r);
  }
  if (is({"api", "v1", "appointments"})) {
    if (m == "POST") return create_visit(r);
    if (m == "GET") return list_visits(r);
  }
  if (m == "GET" && is({"api", "v1", "templates"})) return list_templates(r);
  // An empty id is kept out here: "/api/v1/appointments/" has four segments, the last one empty,
  // and ends as 404.
  if (s.size() >= 4 && s.size() <= 5 && s[0] == "api" && s[1] == "v1" && s[2] == "appointments" && !s[3].empty()) {
    const std::string& id = s[3];
    // A fifth segment that is empty counts as no tail, so an id followed by a slash reaches the
    // same handlers as the bare id.
    std::string_view tail = s.size() == 5 ? std::string_view(s[4]) : std::string_view();
    if (tail.empty() && m == "GET") return get_visit(r, id);
    if (tail.empty() && m == "PATCH") return save_note(r, id);
    if (tail == "status" && m == "GET") return visit_status(r, id);
    if (tail == "audio" && m == "POST") return upload(r, id);
    if (tail == "sign" && m == "POST") return sign_note(r, id);
    if (tail == "retry" && m == "POST") return retry(r, id);
  }
  if (is({"api", "v1", "ask"})) {
    if (m == "POST") return ask(r);
    if (m == "GET") return ask_latest(r);
  }
  if (m == "GET" && s.size() == 4 && s[0] == "api" && s[1] == "v1" && s[2] == "ask" && !s[3].empty())
    return ask_answer(r, s[3]);
  return refuse(404, "Not found");
}

// A wrong address and a wrong password get the same 401. The address ignores case, the password
// does not.
Answer Service::sign_in(const Request& r) {
  auto body = object_body(r);
  const std::string* email = body ? text(*body, "email") : nullptr;
  const std::string* password = body ? text(*body, "password") : nullptr;
  if (email == nullptr || password == nullptr) return refuse(400, "Email and password are required");
  for (auto& [id, account] : accounts_) {
    if (!same_address(account.email, *email) || account.password != *password) continue;
    std::string token = random_token();
    // No clinic is active yet: until set_active() is called, requests for patients, visits or
    // templates are refused.
    sessions_[token] = {id, std::nullopt};
    return reply(200, {{"redirect", false},
                       {"token", token},
                       {"user", {{"id", id}, {"name", account.name}, {"email", account.email}}}});
  }
  return refuse(401, "Invalid email or password");
}

Answer Service::clinic_list(const Request& r) {
  Session* current = session(r);
  if (current == nullptr) return unauthorized();
  Json list = Json::array();
  // Neither lookup throws: delete_account() drops a user's sessions along with the account, and
  // clinics stay until a reset.
  for (const std::string& id : accounts_.at(current->user).clinics) {
    const Clinic& clinic = clinics_.at(id);
    list.push_back({{"id", clinic.id}, {"name", clinic.name}, {"slug", clinic.slug}});
  }
  return reply(200, list);
}

Answer Service::set_active(const Request& r) {
  Session* current = session(r);
  if (current == nullptr) return unauthorized();
  auto body = object_body(r);
  const std::string* id = body ? text(*body, "organizationId") : nullptr;
  if (id == nullptr) return refuse(400, "organizationId is required");
  const auto& mine = accounts_.at(current->user).clinics;
  // Membership is tested before the clinic is looked up, so an id that does not exist gets the
  // same 403 as a clinic of others.
  if (std::find(mine.begin(), mine.end(), *id) == mine.end()) return refuse(403, "Not a member of this organization");
  // The choice belongs to this session alone; other sessions of the same user keep theirs.
  current->clinic = *id;
  const Clinic& clinic = clinics_.at(*id);
  return reply(200, {{"id", clinic.id}, {"name", clinic.name}, {"slug", clinic.slug}});
}

// Succeeds without a token or with an unknown one too, so it can be repeated.
Answer Service::sign_out(const Request& r) {
  if (r.bearer) sessions_.erase(*r.bearer);
  return reply(200, {{"success", true}});
}

Answer Service::get_session(const Request& r) {
  Session* current = session(r);
  // Having no session is a normal answer here, 200 with a JSON null, not a 401.
  if (current == nullptr) return reply(200, nullptr);
  const Account& account = accounts_.at(current->user);
  return reply(200,
               {{"session",
                 {{"userId", account.id}, {"activeOrganizationId", current->clinic ? Json(*current->clinic) : Json()}}},
                {"user", {{"id", account.id}, {"name", account.name}, {"email", account.email}}}});
}

Answer Service::full_clinic(const Request& r) {
  Session* current = session(r);
  if (current == nullptr) return unauthorized();
  Clinic* clinic = active_clinic(r);
  // A session that has not chosen a clinic gets null, where the patient and visit handlers answer
  // 403.
  if (clinic == nullptr) return reply(200, nullptr);
  Json members = Json::array();
  // Clinics keep no list of members, so it is gathered from the accounts that name this clinic.
  for (const auto& [id, account] : accounts_)
    if (std::find(account.clinics.begin(), account.clinics.end(), clinic->id) != account.clinics.end())
      members.push_back(
          {{"userId", id}, {"role", "member"}, {"user", {{"name", account.name}, {"email", account.email}}}});
  return reply(200, {{"id", clinic->id}, {"name", clinic->name}, {"slug", clinic->slug}, {"members", members}});
}

Answer Service::delete_account(const Request& r) {
  Session* current = session(r);
  if (current == nullptr) return unauthorized();
  // Copied because `current` points into sessions_, and the next line erases that very entry.
  std::string user = current->user;
  // Every session of the user goes, not just this one; a session left over would make
  // accounts_.at() throw in other handlers.
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second.user == user; });
  latest_question_.erase(user);
  accounts_.erase(user);
  return reply(200, {{"success", true}});
}

Answer Service::create_patient(const Request& r) {
  if (session(r) == nullptr) return unauthorized();
  Clinic* clinic = active_clinic(r);
  if (clinic == nullptr) return refuse(403, "No active organization");
  auto body = object_body(r);
  const std::string* name = body ? text(*body, "name") : nullptr;
  if (name == nullptr) return refuse(400, "name is required");
  // Only the name is taken from the body; the birth date starts as null. The stored record and the
  // reply are the same value.
  Json patient{{"id", next_id("pat")}, {"name", *name}, {"dob", nullptr}, {"createdAt", now_iso()}};
  clinic->patients.push_back(patient);
  return reply(200, patient);
}

// Everything is checked before an id is drawn, so a refused request stores nothing and uses up no
// number.
Answer Service::create_visit(const Request& r) {
  if (session(r) == nullptr) return unauthorized();
  Clinic* clinic = active_clinic(r);
  if (clinic == nullptr) return refuse(403, "No active organization");
  auto body = object_body(r);
  if (!body) return refuse(400, "A JSON object is required");
  const std::string* patient = text(*body, "patientId");
  // The test for null comes first, because the comparison reads through the pointer.
  bool known = patient && std::any_of(clinic->patients.begin(), clinic->patients.end(),
                                      [&](const Json& p) { return p["id"] == *patient; });
  if (!known) return refuse(400, "Unknown patient");
  auto consent = body->find("consent");
  const std::string* method = consent != body->end() && consent->is_object() ? text(*consent, "method") : nullptr;
  if (method == nullptr || (*method != "written" && *method != "verbal"))
    return refuse(400, "consent.method is required");
  Json template_id = nullptr;
  // Leaving the template out is allowed and stores null, but a key that is present must name a
  // known template; an explicit null is refused. The consent time below follows the same rule.
  if (body->contains("templateId")) {
    const std::string* id = text(*body, "templateId");
    bool exists =
        id && std::any_of(templates_.begin(), templates_.end(), [&](const Json& t) { return t["id"] == *id; });
    if (!exists) return refuse(400, "Unknown template");
    template_id = *id;
  }
  Json consent_at = nullptr;
  if (body->contains("consentAt")) {
    const std::string* at = text(*body, "consentAt");
    if (at == nullptr || !consent_time(*at)) return refuse(400, "consentAt must be YYYY-MM-DDTHH:MM:SSZ");
    consent_at = *at;
  }
  std::string id = next_id("apt");
  Json value{{"id", id},
             {"patientId", *patient},
             {"templateId", template_id},
             {"status", "recording"},
             {"createdAt", now_iso()},
             {"consent", {{"method", *method}, {"at", consent_at}}},
             {"hasAudio", false},
             {"note", nullptr},
             {"transcript", nullptr},
             {"checkNumbers", Json::array()},
             {"signedAt", nullptr}};
  // The audio counts as good until upload() has seen its size.
  visits_[id] = {value, clinic->id, true};
  clinic->visit_order.push_back(id);
  return reply(200, value);
}

Answer Service::upload(const Request& r, const std::string& id) {
  if (session(r) == nullptr) return unauthorized();
  Visit* visit = visit_of(r, id);
  if (visit == nullptr) return refuse(404, "Not found");
  // Audio is accepted once, in the first state only. After a failure the way on is retry(), not a
  // second upload.
  if (visit->value["status"] != "recording") return refuse(409, "Audio already received");
  std::size_t bytes = 0;
  // A prefix test, because a multipart type carries its boundary after the name; the raw type
  // below must match exactly.
  if (r.content_type.starts_with("multipart/form-data")) {
    auto has = [&](const char* name) {
      return std::any_of(r.parts.begin(), r.parts.end(), [&](const Part& p) { return p.name == name; });
    };
    if (!has("mic") || !has("call")) return refuse(400, "The parts mic and call are required");
    // Adds up the recorded sizes, not the data, which the server keeps only when keep_parts is
    // set. One of the two parts may be empty as long as the total is not.
    for (const Part& part : r.parts) bytes += part.size;
  } else if (r.content_type == "application/octet-stream") {
    bytes = r.body.size();
  } else {
    return refuse(415, "Unsupported audio body");
  }
  // Refused before the state changes, so the client may try again. A body of 20 bytes passes here,
  // but turns to "failed" at the first look.
  if (bytes == 0) return refuse(400, "Empty audio");
  visit->value["status"] = "transcribing";
  visit->value["hasAudio"] = true;
  // Anything shorter than a WAV header cannot be transcribed.
  visit->audio_ok = bytes >= 44;
  return reply(200, {{"id", id}, {"status", "transcribing"}});
}

// Listing is not a look: no visit advances. Note and transcript are left out of the rows.
Answer Service::list_visits(const Request& r) {
  if (session(r) == nullptr) return unauthorized();
  Clinic* clinic = active_clinic(r);
  if (clinic == nullptr) return refuse(403, "No active organization");
  Json rows = Json::array();
  for (const std::string& id : clinic->visit_order) {
    // The keys read below must exist, as operator[] on a const value does not add them; each place
    // that creates a visit therefore writes the full set, with null where nothing is known.
    const Json& v = visits_.at(id).value;
    rows.push_back({{"id", v["id"]},
                    {"patientId", v["patientId"]},
                    {"status", v["status"]},
                    {"createdAt", v["createdAt"]},
                    {"templateId", v["templateId"]},
                    {"signedAt", v["signedAt"]}});
  }
  return reply(200, {{"appointments", std::move(rows)}});
}

Answer Service::list_patients(const Request& r) {
  if (session(r) == nullptr) return unauthorized();
  Clinic* clinic = active_clinic(r);
  if (clinic == nullptr) return refuse(403, "No active organization");
  return reply(200, {{"patients", clinic->patients}});
}

Answer Service::list_templates(const Request& r) {
  if (session(r) == nullptr) return unauthorized();
  // The templates are the same for all clinics, yet a clinic must be active to read them.
  if (active_clinic(r) == nullptr) return refuse(403, "No active organization");
  return reply(200, {{"templates", templates_}});
}

Answer Service::get_visit(const Request& r, const std::string& id) {
  if (session(r) == nullptr) return unauthorized();
  Visit* visit = visit_of(r, id);
  if (visit == nullptr) return refuse(404, "Not found");
  // Advancing before the reply means the client sees the new state. visit_status() does the same,
  // so looks through either one count together.
  advance(*visit);
  return reply(200, visit->value);
}

Answer Service::visit_status(const Request& r, const std::string& id) {
  if (session(r) == nullptr) return unauthorized();
  Visit* visit = visit_of(r, id);
  if (visit == nullptr) return refuse(404, "Not found");
  advance(*visit);
  return reply(200, {{"status", visit->value["status"]}});
}

Answer Service::save_note(const Request& r, const std::string& id) {
  if (session(r) == nullptr) return unauthorized();
  Visit* visit = visit_of(r, id);
  if (visit == nullptr) return refuse(404, "Not found");
  auto body = object_body(r);
  const std::string* note = body ? text(*body, "note") : nullptr;
  // A missing note is reported before the state is looked at, so a signed visit gives 400 for a
  // bad body and 409 for a good one.
  if (note == nullptr) return refuse(400, "note is required");
  if (visit->value["status"] == "signed") return refuse(409, "The note is signed");
  visit->value["note"] = *note;
  return reply(200, visit->value);
}

Answer Service::sign_note(const Request& r, const std::string& id) {
  if (session(r) == nullptr) return unauthorized();
  Visit* visit = visit_of(r, id);
  if (visit == nullptr) return refuse(404, "Not found");
  // Signing is final: save_note() refuses a signed visit, and no handler leads out of that state.
  if (visit->value["status"] != "review") return refuse(409, "Only a note in review can be signed");
  visit->value["status"] = "signed";
  visit->value["signedAt"] = now_iso();
  return reply(200, visit->value);
}

Answer Service::retry(const Request& r, const std::string& id) {
  if (session(r) == nullptr) return unauthorized();
  Visit* visit = visit_of(r, id);
  if (visit == nullptr) return refuse(404, "Not found");
  if (visit->value["status"] != "failed") return refuse(409, "Only a failed visit can be retried");
  visit->value["status"] = "transcribing";
  // Without this the next look would lead straight back to "failed"; now it goes on to "drafting"
  // and then "review".
  visit->audio_ok = true;
  return reply(200, {{"id", id}, {"status", "transcribing"}});
}

Answer Service::ask(const Request& r) {
  Session* current = session(r);
  if (current == nullptr) return unauthorized();
  Clinic* clinic = active_clinic(r);
  if (clinic == nullptr) return refuse(403, "No active organization");
  auto body = object_body(r);
  const std::string* question = body ? text(*body, "question") : nullptr;
  if (question == nullptr) return refuse(400, "question is required");
  // The visits are fixed when the question is asked; later ones do not join. Those without a note
  // yet are skipped, and a visit whose patient is not found keeps null as the name.
  Json looking = Json::array();
  for (const std::string& id : clinic->visit_order) {
    const Json& v = visits_.at(id).value;
    if (!v["note"].is_string()) continue;
    Json name = nullptr;
    for (const Json& p : clinic->patients)
      if (p["id"] == v["patientId"]) name = p["name"];
    // A calendar date, as the service writes it: the day part of the visit's creation.
    Json date = v["createdAt"].is_string() ? Json(v["createdAt"].get<std::string>().substr(0, 10)) : Json(nullptr);
    looking.push_back({{"visitId", id}, {"patient", name}, {"date", date}});
  }
  std::string id = next_id("ask");
  Json value{
      {"id", id}, {"question", *question}, {"status", "working"}, {"visits", looking}, {"claims", Json::array()}};
  questions_[id] = {value, clinic->id, current->user, 0};
  // Replaces the user's previous question as the latest one, which can still be read by its id.
  latest_question_[current->user] = id;
  return reply(200, value);
}

Answer Service::ask_answer(const Request& r, const std::string& id) {
  Session* current = session(r);
  if (current == nullptr) return unauthorized();
  auto it = questions_.find(id);
  // A question belongs to the user who asked it, whichever clinic is active now. One of another
  // user looks like an unknown id.
  if (it == questions_.end() || it->second.user != current->user) return refuse(404, "Not found");
  Question& question = it->second;
  // One more answer line per look, then ready.
  const Json& looking = question.value["visits"];
  // With two visits the first look shows one claim and stays "working", the second shows both and
  // is "ready". Later looks stay at two. With no visits the first look is ready at once, with no
  // claims.
  std::size_t shown = std::min<std::size_t>(++question.polls, looking.size());
  Json claims = Json::array();
  for (std::size_t i = 0; i < shown; ++i)
    claims.push_back({{"visitId", looking[i]["visitId"]},
                      {"quote", "It's been about two weeks now, and it's worse at night."},
                      {"patient", looking[i]["patient"]},
                      {"date", looking[i]["date"]},
                      {"start", 4.5},
                      {"kind", "transcript"},
                      {"speaker", "patient"}});
  question.value["claims"] = claims;
  if (shown == looking.size()) question.value["status"] = "ready";
  return reply(200, question.value);
}

// Gives only id and text and does not count as a look; the claims come from ask_answer(). The
// lookup below does not throw, since questions are removed only by reset(), which clears both
// maps.
Answer Service::ask_latest(const Request& r) {
  Session* current = session(r);
  if (current == nullptr) return unauthorized();
  auto it = latest_question_.find(current->user);
  if (it == latest_question_.end()) return reply(200, {{"latest", nullptr}});
  const Json& q = questions_.at(it->second).value;
  return reply(200, {{"latest", {{"id", q["id"]}, {"question", q["question"]}}}});
}

}  // namespace standin
