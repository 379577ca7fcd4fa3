#include "main/desk/sending.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "api/reply.hpp"
#include "api/upload.hpp"
#include "base/flag_guard.hpp"
#include "base/safe.hpp"
#include "store/files.hpp"

namespace app::visit {
namespace {

using api::ApiError;
using api::Body;
using api::LocalError;
using api::Method;
using api::SendError;
using api::Sent;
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
Created id_of(const api::Result<Json>& reply) {
  if (!reply) return std::unexpected(reply.error());
  const std::string* id = api::string_member(*reply, "id");
  if (id == nullptr) return std::unexpected(ApiError::server(unusable_reply));
  return *id;
}

Created create_patient(const api::Api& service, const std::string& name) {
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

api::Result<Json> create_appointment(const api::Api& service, const store::Meta& meta,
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

// Both side tracks, or none: one alone cannot make the multipart body.
std::optional<api::SideTracks> side_tracks(const store::Unsent& visit) {
  auto mic = visit.open_file(store::files::mic_sealed);
  if (!mic) return std::nullopt;
  auto call = visit.open_file(store::files::call_sealed);
  if (!call) return std::nullopt;
  return api::SideTracks{std::move(*mic), std::move(*call)};
}

// One run of the background sender: fresh back-off and skip list, until
// nothing is left to send.
void send_waiting(Desk& desk, Emitter& events, rt::Clock& clock) {
  std::chrono::seconds backoff = first_backoff;
  // Visit ids sent, or failed for good, in this run: none is tried twice
  // without a back-off, even when its folder stays in the store.
  std::set<std::string> skipped;
  for (;;) {
    // Every kick until here is answered by the listing below.
    desk.sender.listing();
    if (!desk.service->tokens.get(api::Tokens::token)) return;
    std::vector<store::Unsent> waiting = to_send(desk);
    auto next = std::ranges::find_if(waiting, [&](const store::Unsent& v) { return !skipped.contains(v.id()); });
    if (next == waiting.end()) return;

    Sent sent = send(desk, events, clock, *next);
    if (sent) {
      events.emit("sent", Json(*sent));
      backoff = first_backoff;
      skipped.insert(next->id());
    } else if (sent.error() == LocalError::busy) {
      clock.sleep_for(busy_wait);
    } else {
      events.emit("send-failed", Json(sent.error().text()));
      if (is_transient(sent.error())) {
        clock.sleep_for(backoff);
        backoff = std::min(backoff * 2, max_backoff);
      } else {
        skipped.insert(next->id());
      }
    }
  }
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

Created create_visit(const api::Api& service, store::Meta& meta, std::chrono::system_clock::time_point now) {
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
  auto checked = safe(*appointment);
  if (!checked) return std::unexpected(LocalError::bad_id);
  meta.appointment_id = *checked;
  return *checked;
}

void create_in_background(const api::Api& service, store::Unsent visit, store::Meta meta) {
  auto made = create_visit(service, meta);
  // A patient made on the service is kept even when the appointment failed,
  // so that sending later does not make a second one.
  if (made || meta.patient_id) {
    auto saved = visit.save_live(meta);
    (void)saved;  // the folder may be gone (discarded); sending makes what is missing
  }
}

std::expected<Delivery, SendError> send_visit(const api::Api& service, rt::Clock& clock, const store::Unsent& visit,
                                              const std::function<void()>& before_audio) {
  auto meta = visit.read_meta(store::files::visit_meta);
  if (!meta) return std::unexpected(LocalError::nothing_unsent);

  auto user = service.user_id();
  if (!user) return std::unexpected(user.error());
  // Only the clinician who recorded a visit sends it.
  if (!meta->owner) return std::unexpected(LocalError::owner_unknown);
  if (*meta->owner != *user) return std::unexpected(LocalError::other_account);

  // A record the store cannot update would lose every id the service gives,
  // and each later send would make the patient and appointment again: the
  // store must take the record before the service is asked for anything.
  const bool made_before = meta->patient_id && meta->appointment_id;
  if (!made_before && !visit.save(*meta)) return std::unexpected(LocalError::store_failed);
  auto appointment = create_visit(service, *meta);
  // Whatever was made on the service is kept, even when a later step failed.
  if (!made_before && !visit.save(*meta)) return std::unexpected(LocalError::store_failed);
  if (!appointment) return std::unexpected(appointment.error());
  auto paths = api::UploadPaths::of(*appointment);
  if (!paths) return std::unexpected(LocalError::bad_id);

  before_audio();
  auto mixed = visit.open_file(store::files::visit_sealed);
  if (!mixed) return std::unexpected(LocalError::unreadable);
  auto sides = side_tracks(visit);

  auto uploaded = api::upload(service, clock, *paths, *mixed, sides);
  if (!uploaded) return std::unexpected(uploaded.error());
  return Delivery{std::move(*appointment), visit.remove()};
}

std::vector<store::Unsent> to_send(Desk& desk) {
  std::vector<store::Unsent> waiting = desk.local_store.waiting();
  desk.delivered.with([&](const std::set<std::filesystem::path>& delivered) {
    std::erase_if(waiting, [&](const store::Unsent& visit) { return delivered.contains(visit.dir()); });
  });
  return waiting;
}

Sent send(Desk& desk, Emitter& events, rt::Clock& clock, const store::Unsent& visit) {
  std::expected<Delivery, SendError> sent;
  {
    FlagGuard sending(desk.sender.is_sending);
    if (!sending.held()) return std::unexpected(LocalError::busy);
    if (desk.delivered.with([&](const auto& delivered) { return delivered.contains(visit.dir()); }))
      return std::unexpected(LocalError::nothing_unsent);
    sent = send_visit(*desk.service, clock, visit, [&events] { events.emit("sending", Json()); });
    // The service has its audio: a folder that resists deletion is never
    // uploaded again while the program runs. Marked before is_sending is
    // cleared, so no other send can take it up in between.
    if (sent && !sent->removed) desk.delivered.with([&](auto& delivered) { delivered.insert(visit.dir()); });
  }
  if (!sent) return std::unexpected(sent.error());
  desk.last_sent.set(sent->appointment_id);
  events.emit("visits", Json());
  return sent->appointment_id;
}

Sent send_unsent(Desk& desk, Emitter& events, rt::Runtime& runtime) {
  Sent result = std::unexpected(LocalError::nothing_unsent);
  for (const store::Unsent& visit : to_send(desk)) {
    result = send(desk, events, runtime.clock(), visit);
    if (!result) break;
  }
  // A passing failure is the background sender's to retry.
  if (!result && is_transient(result.error())) kick(desk, events, runtime);
  return result;
}

void kick(Desk& desk, Emitter& events, rt::Runtime& runtime) {
  if (!desk.sender.kick()) return;
  // Nobody waits for the sender; only a sender that never started is undone.
  if (!runtime.detach([&desk, &events, &runtime] { sender_task(desk, events, runtime); })) desk.sender.not_started();
}

void sender_task(Desk& desk, Emitter& events, rt::Runtime& runtime) {
  do {
    try {
      send_waiting(desk, events, runtime.clock());
    } catch (...) {
      // Nothing may keep is_kicking set for good; the next kick runs again.
    }
  } while (!sender_may_stop(desk));
}

bool sender_may_stop(Desk& desk) {
  // A kick that came after the last listing found is_kicking still set and
  // left its visit to this sender: run again, unless a new sender took over.
  return desk.sender.may_stop();
}

}  // namespace app::visit
