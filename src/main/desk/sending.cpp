#include "main/desk/sending.hpp"

#include <algorithm>
#include <set>

#include "api/service.hpp"
#include "api/upload.hpp"
#include "base/flag_guard.hpp"
#include "base/safe.hpp"
#include "store/files.hpp"

namespace app::visit {
namespace {

using api::LocalError;
using api::SendError;
using api::Sent;
using Created = std::expected<std::string, SendError>;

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
void send_waiting(Desk& desk, base::Emitter& events, base::Clock& clock) {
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
      events.emit("sent", base::Json(*sent));
      backoff = first_backoff;
      skipped.insert(next->id());
    } else if (sent.error() == LocalError::busy) {
      clock.sleep_for(busy_wait);
    } else {
      events.emit("send-failed", base::Json(sent.error().text()));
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

Created create_visit(const api::Api& service, store::Meta& meta, std::chrono::system_clock::time_point now) {
  if (!meta.patient_id) {
    auto patient = api::create_patient(service, meta.patient_name.value_or(unnamed_patient));
    if (!patient) return std::unexpected(patient.error());
    meta.patient_id = std::move(*patient);
  }
  if (meta.appointment_id) return *meta.appointment_id;

  api::NewAppointment wanted{.consent = meta.consent,
                             .patient_id = *meta.patient_id,
                             .template_id = meta.template_id,
                             .consent_at = meta.consent_at};
  auto appointment = api::create_appointment(service, wanted, now);
  if (!appointment) return std::unexpected(appointment.error());
  // The id goes into the upload's and the status request's paths: one that
  // could change which endpoint is called is never kept.
  auto checked = base::safe(*appointment);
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

std::expected<Delivery, SendError> send_visit(const api::Api& service, base::Clock& clock, const store::Unsent& visit,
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

Sent send(Desk& desk, base::Emitter& events, base::Clock& clock, const store::Unsent& visit) {
  std::expected<Delivery, SendError> sent;
  {
    base::FlagGuard sending(desk.sender.is_sending);
    if (!sending.held()) return std::unexpected(LocalError::busy);
    if (desk.delivered.with([&](const auto& delivered) { return delivered.contains(visit.dir()); }))
      return std::unexpected(LocalError::nothing_unsent);
    sent = send_visit(*desk.service, clock, visit, [&events] { events.emit("sending", base::Json()); });
    // The service has its audio: a folder that resists deletion is never
    // uploaded again while the program runs. Marked before is_sending is
    // cleared, so no other send can take it up in between.
    if (sent && !sent->removed) desk.delivered.with([&](auto& delivered) { delivered.insert(visit.dir()); });
  }
  if (!sent) return std::unexpected(sent.error());
  desk.last_sent.set(sent->appointment_id);
  events.emit("visits", base::Json());
  return sent->appointment_id;
}

Sent send_unsent(Desk& desk, base::Emitter& events, base::Runtime& runtime) {
  Sent result = std::unexpected(LocalError::nothing_unsent);
  for (const store::Unsent& visit : to_send(desk)) {
    result = send(desk, events, runtime.clock(), visit);
    if (!result) break;
  }
  // A passing failure is the background sender's to retry.
  if (!result && is_transient(result.error())) kick(desk, events, runtime);
  return result;
}

void kick(Desk& desk, base::Emitter& events, base::Runtime& runtime) {
  if (!desk.sender.kick()) return;
  // Nobody waits for the sender; only a sender that never started is undone.
  if (!runtime.detach([&desk, &events, &runtime] { sender_task(desk, events, runtime); })) desk.sender.not_started();
}

void sender_task(Desk& desk, base::Emitter& events, base::Runtime& runtime) {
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
