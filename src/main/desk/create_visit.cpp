#include "main/desk/create_visit.hpp"

#include <cstdio>

#include "api/reply.hpp"
#include "base/safe.hpp"
#include "main/desk/desk.hpp"

namespace api {
namespace {

using Json = nlohmann::json;
using Created = std::expected<std::string, SendError>;

constexpr const char* patients_path = "api/v1/patients";
constexpr const char* appointments_path = "api/v1/appointments";
constexpr std::uint16_t refused_consent_time = 400;
// A reply that carries no usable id is read as the service failing.
constexpr std::uint16_t unusable_reply = 500;

struct Civil {
  long long year;
  unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Civil civil_from_days(long long days) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// The reply's "id" when it is a string.
Created id_of(const Result<Json>& reply) {
  if (!reply) return std::unexpected(reply.error());
  const std::string* id = string_member(*reply, "id");
  if (id == nullptr) return std::unexpected(ApiError::server(unusable_reply));
  return *id;
}

Created create_patient(const Api& service, const std::string& name) {
  return id_of(service.json(Method::Post, patients_path, Body::json(Json{{"name", name}})));
}

// Whether the consent is old enough for its time to be sent.
bool send_consent_time(const store::Meta& meta, std::chrono::system_clock::time_point now) {
  if (!meta.consent_at) return false;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (since_epoch < 0) return false;
  const auto now_s = static_cast<std::uint64_t>(since_epoch);
  const std::uint64_t age = now_s >= *meta.consent_at ? now_s - *meta.consent_at : 0;
  return age >= static_cast<std::uint64_t>(min_consent_age.count());
}

Result<Json> create_appointment(const Api& service, const store::Meta& meta,
                                std::chrono::system_clock::time_point now) {
  Json body{{"consent", {{"method", meta.consent}}}, {"patientId", *meta.patient_id}};
  if (meta.template_id) body["templateId"] = *meta.template_id;
  if (!send_consent_time(meta, now)) return service.json(Method::Post, appointments_path, Body::json(body));

  Json with_time = body;
  with_time["consentAt"] = consent_time(*meta.consent_at);
  auto reply = service.json(Method::Post, appointments_path, Body::json(with_time));
  // A service that will not take the time still takes the visit without it.
  if (!reply && reply.error() == ApiError::server(refused_consent_time))
    return service.json(Method::Post, appointments_path, Body::json(body));
  return reply;
}

}  // namespace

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

Created create_visit(const Api& service, store::Meta& meta, std::chrono::system_clock::time_point now) {
  if (!meta.patient_id) {
    auto patient = create_patient(service, meta.patient_name.value_or(unnamed_patient));
    if (!patient) return patient;
    meta.patient_id = std::move(*patient);
  }
  if (meta.appointment_id) return *meta.appointment_id;

  auto appointment = id_of(create_appointment(service, meta, now));
  if (!appointment) return appointment;
  // The id goes into the upload's and the status request's paths: one that
  // could change which endpoint is called is never kept.
  auto checked = app::safe(*appointment);
  if (!checked) return std::unexpected(LocalError::bad_id);
  meta.appointment_id = *checked;
  return *checked;
}

void create_in_background(app::Handle& app, store::Unsent visit, store::Meta meta) {
  app::Desk* desk = app.desk();
  if (desk == nullptr) return;
  auto made = create_visit(*desk->service, meta);
  // A patient made on the service is kept even when the appointment failed,
  // so that sending later does not make a second one.
  if (made || meta.patient_id) {
    auto saved = visit.save_live(meta);
    (void)saved;  // the folder may be gone (discarded); sending makes what is missing
  }
}

}  // namespace api
