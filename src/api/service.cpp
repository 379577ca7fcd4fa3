/*
 * Turns operations on patients, visits, templates and questions into requests on the service, and
 * picks the useful part out of each reply. Every request goes through the Api the caller passes
 * in, and an id is checked by the path builders before it is used. Functions returning Result hand
 * on the ApiError itself, so a caller can still weigh a retry; those returning Coded have already
 * turned it into text. No state is kept here between calls.
 */
#include "api/service.hpp"

#include <cstdio>
#include <utility>

#include "api/paths.hpp"
#include "api/reply.hpp"
#include "api/visit_rows.hpp"

namespace api {
namespace {

constexpr std::string_view patients_path = "api/v1/patients";
constexpr std::string_view appointments_path = "api/v1/appointments";
constexpr std::string_view templates_path = "api/v1/templates";
constexpr std::string_view ask_root = "api/v1/ask";
// The one status after which create_appointment posts again, without the consent time.
constexpr std::uint16_t refused_consent_time = 400;
// A reply that carries no usable value is read as the service failing.
constexpr std::uint16_t unusable_reply = 500;

struct Civil {
  long long year;
  unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Civil civil_from_days(long long days) {
  // Moves day 0 to 0000-03-01: with years starting in March, a leap day is the last day of its
  // year.
  days += 719468;
  // An era is 400 years, or 146097 days; the adjustment makes the division round down for negative
  // days too.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out first, so that dividing by 365 cannot run into the next year early.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0; every five of them from there span 153 days, which gives both
  // the month and its first day.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added 1. Day 19782 gives
  // era 5, doe 8765, yoe 23, doy 365 and mp 11, which is 2024-02-29.
  const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// The reply's "id" when it is a string.
Result<std::string> id_of(const Result<nlohmann::json>& reply) {
  if (!reply) return std::unexpected(reply.error());
  const std::string* id = string_member(*reply, "id");
  // A 2xx reply without a string id becomes "server_500", which worth_retrying accepts.
  if (id == nullptr) return std::unexpected(ApiError::server(unusable_reply));
  return *id;
}

// The value under `key` of the reply at `path`, unchanged; null when the
// reply has no such key (or is not an object).
Result<nlohmann::json> listed(const Api& service, std::string_view path, std::string_view key) {
  auto reply = service.get(path);
  if (!reply) return std::unexpected(reply.error());
  return member_or_null(*reply, key);
}

// Whether the consent is old enough for its time to be sent.
bool send_consent_time(std::optional<std::uint64_t> consent_at, std::chrono::system_clock::time_point now) {
  if (!consent_at) return false;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock set before 1970 would wrap to a huge number in the unsigned conversion below and make
  // any consent look old.
  if (since_epoch < 0) return false;
  const auto now_s = static_cast<std::uint64_t>(since_epoch);
  // A consent later than the clock counts as age 0 instead of wrapping round.
  const std::uint64_t age = now_s >= *consent_at ? now_s - *consent_at : 0;
  return age >= static_cast<std::uint64_t>(min_consent_age.count());
}

// A request about one visit whose reply body is ignored.
Coded<void> acted(const Api& service, Method method, std::string_view id, std::string_view tail, const Body& body) {
  auto path = appointment_path(id, tail);
  // The path error is already text, so it is returned as it is, and no request is made.
  if (!path) return std::unexpected(path.error());
  auto done = service.send(method, *path, body);
  if (!done) return std::unexpected(code(done.error()));
  return {};
}

}  // namespace

// Splits the seconds into whole days and the rest of the day, in UTC: 90061 is day 1 and 3661
// seconds, so "1970-01-02T01:01:01Z".
std::string consent_time(std::uint64_t unix_seconds) {
  constexpr std::uint64_t day = 86400;
  const Civil date = civil_from_days(static_cast<long long>(unix_seconds / day));
  const std::uint64_t in_day = unix_seconds % day;
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", date.year, date.month, date.day,
                static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                static_cast<unsigned>(in_day % 60));
  return text;
}

Result<nlohmann::json> patients(const Api& service) { return listed(service, patients_path, "patients"); }

Result<nlohmann::json> templates(const Api& service) { return listed(service, templates_path, "templates"); }

Coded<nlohmann::json> visit_list(const Api& service, base::Runtime& runtime) {
  // The patient list is fetched on a task while this thread fetches the appointments.
  auto patients_task = runtime.spawn([&service] { return service.get(patients_path); });
  auto appointments = service.get(appointments_path);
  // Taken before the first return, because the task uses `service` by reference. If both requests
  // fail, the appointments' error is the one reported.
  auto patients = patients_task.take();
  if (!appointments) return std::unexpected(code(appointments.error()));
  if (!patients) return std::unexpected(patients.error());  // the task itself failed
  if (!*patients) return std::unexpected(code(patients->error()));
  return visit_rows(std::move(*appointments), **patients);
}

Result<std::string> create_patient(const Api& service, const std::string& name) {
  return id_of(service.json(Method::Post, patients_path, Body::json(nlohmann::json{{"name", name}})));
}

// Posts once, or twice when the time was sent and refused. The error comparison covers kind and
// status, so only "server_400" leads to the second post; "offline" or "server_503" goes straight
// back to the caller.
Result<std::string> create_appointment(const Api& service, const NewAppointment& appointment,
                                       std::chrono::system_clock::time_point now) {
  nlohmann::json body{{"consent", {{"method", appointment.consent}}}, {"patientId", appointment.patient_id}};
  if (appointment.template_id) body["templateId"] = *appointment.template_id;
  if (!send_consent_time(appointment.consent_at, now))
    return id_of(service.json(Method::Post, appointments_path, Body::json(body)));

  // A copy, so that `body` still lacks the time if it has to be posted again.
  nlohmann::json with_time = body;
  with_time["consentAt"] = consent_time(*appointment.consent_at);
  auto reply = service.json(Method::Post, appointments_path, Body::json(with_time));
  // A service that will not take the time still takes the visit without it.
  if (!reply && reply.error() == ApiError::server(refused_consent_time))
    return id_of(service.json(Method::Post, appointments_path, Body::json(body)));
  return id_of(reply);
}

Coded<nlohmann::json> visit(const Api& service, std::string_view id) {
  auto path = appointment_path(id);
  if (!path) return std::unexpected(path.error());
  auto found = service.get(*path);
  if (!found) return std::unexpected(code(found.error()));
  // An array, string or number is refused as "server_500"; null goes on like an object.
  if (!found->is_object() && !found->is_null()) return std::unexpected(code(ApiError::server(unusable_reply)));
  // The name is a nicety: without the patient list the visit still answers,
  // without a `patient` key.
  auto patients = service.get(patients_path);
  if (!patients) return std::move(*found);
  add_patient(*found, PatientNames(*patients));
  return std::move(*found);
}

Coded<std::string> status(const Api& service, std::string_view id) {
  auto path = appointment_path(id, "/status");
  if (!path) return std::unexpected(path.error());
  auto reply = service.get(*path);
  if (!reply) return std::unexpected(code(reply.error()));
  const std::string* value = string_member(*reply, "status");
  // A missing or non-string status is a success with an empty string, so callers must expect one.
  return value ? *value : std::string();
}

Coded<void> save_note(const Api& service, std::string_view id, std::string note) {
  // The empty tail addresses the visit itself, and the patch carries the note alone.
  return acted(service, Method::Patch, id, "", Body::json(nlohmann::json{{"note", std::move(note)}}));
}

Coded<void> sign(const Api& service, std::string_view id) {
  return acted(service, Method::Post, id, "/sign", Body::none());
}

Coded<void> retry(const Api& service, std::string_view id) {
  return acted(service, Method::Post, id, "/retry", Body::none());
}

Result<nlohmann::json> ask(const Api& service, std::string question) {
  return service.json(Method::Post, ask_root, Body::json(nlohmann::json{{"question", std::move(question)}}));
}

Coded<nlohmann::json> ask_answer(const Api& service, std::string_view id) {
  auto path = ask_path(id);
  if (!path) return std::unexpected(path.error());
  auto reply = service.get(*path);
  if (!reply) return std::unexpected(code(reply.error()));
  return std::move(*reply);
}

// Reads the same path that ask posts to. A reply without "latest" succeeds as null; an error means
// the request failed.
Result<nlohmann::json> ask_latest(const Api& service) {
  auto reply = service.get(ask_root);
  if (!reply) return std::unexpected(reply.error());
  return member_or_null(*reply, "latest");
}

Result<void> sign_out(const Api& service) {
  // An empty object is sent as "{}" with a JSON content type, whereas Body::none() would name no
  // type.
  auto told = service.send(Method::Post, "api/auth/sign-out", Body::json(nlohmann::json::object()));
  if (!told) return std::unexpected(told.error());
  return {};
}

// Success means only that the service accepted the request; the reply's content is dropped.
Result<void> delete_account(const Api& service) {
  auto deleted = service.send(Method::Post, "api/v1/account/delete", Body::json(nlohmann::json::object()));
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

}  // namespace api
