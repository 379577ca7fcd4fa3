#include "main/desk/send.hpp"

#include <set>

#include "api/upload.hpp"
#include "base/flag_guard.hpp"
#include "main/background.hpp"
#include "main/commands.hpp"
#include "main/desk/create_visit.hpp"
#include "main/desk/desk.hpp"
#include "store/files.hpp"

namespace api {
namespace {

// Both side tracks, or none: one alone cannot make the multipart body.
std::optional<SideTracks> side_tracks(const store::Unsent& visit) {
  auto mic = visit.open_file(store::files::mic_sealed);
  if (!mic) return std::nullopt;
  auto call = visit.open_file(store::files::call_sealed);
  if (!call) return std::nullopt;
  return SideTracks{std::move(*mic), std::move(*call)};
}

}  // namespace

std::expected<Delivery, SendError> send_visit(const Api& service, rt::Clock& clock, const store::Unsent& visit,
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
  auto paths = UploadPaths::of(*appointment);
  if (!paths) return std::unexpected(LocalError::bad_id);

  before_audio();
  auto mixed = visit.open_file(store::files::visit_sealed);
  if (!mixed) return std::unexpected(LocalError::unreadable);
  auto sides = side_tracks(visit);

  auto uploaded = upload(service, clock, *paths, *mixed, sides);
  if (!uploaded) return std::unexpected(uploaded.error());
  return Delivery{std::move(*appointment), visit.remove()};
}

std::vector<store::Unsent> to_send(app::Desk& desk) {
  std::vector<store::Unsent> waiting = desk.local_store.waiting();
  desk.delivered.with([&](const std::set<std::filesystem::path>& delivered) {
    std::erase_if(waiting, [&](const store::Unsent& visit) { return delivered.contains(visit.dir()); });
  });
  return waiting;
}

Sent send(app::Desk& desk, app::Handle& app, const store::Unsent& visit) {
  std::expected<Delivery, SendError> sent;
  {
    app::FlagGuard sending(desk.sender.is_sending);
    if (!sending.held()) return std::unexpected(LocalError::busy);
    if (desk.delivered.with([&](const auto& delivered) { return delivered.contains(visit.dir()); }))
      return std::unexpected(LocalError::nothing_unsent);
    sent = send_visit(*desk.service, app.runtime().clock(), visit, [&app] { app.emit("sending", app::Json()); });
    // The service has its audio: a folder that resists deletion is never
    // uploaded again while the program runs. Marked before is_sending is
    // cleared, so no other send can take it up in between.
    if (sent && !sent->removed) desk.delivered.with([&](auto& delivered) { delivered.insert(visit.dir()); });
  }
  if (!sent) return std::unexpected(sent.error());
  desk.last_sent.set(sent->appointment_id);
  app.emit("visits", app::Json());
  return sent->appointment_id;
}

}  // namespace api

namespace app::cmd {

Answer send_unsent(Call& call) {
  Desk& desk = *call.desk;
  api::Sent result = std::unexpected(api::LocalError::nothing_unsent);
  for (const store::Unsent& visit : api::to_send(desk)) {
    result = api::send(desk, call.app, visit);
    if (!result) break;
  }
  if (result) return Json(*result);
  // A passing failure is the background sender's to retry.
  if (api::is_transient(result.error())) api::kick(call.app);
  return std::unexpected(result.error().text());
}

}  // namespace app::cmd
