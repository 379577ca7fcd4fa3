#include "main/desk/finish_visit.hpp"

#include "main/background.hpp"
#include "main/desk/send.hpp"
#include "store/files.hpp"

namespace api {

Sent finish_visit(app::Handle& app, std::unique_ptr<rec::Recording> recording, store::Unsent visit, bool send_now) {
  app.emit("recording", app::Json(false));
  std::expected<void, std::string> ended;
  if (recording) ended = recording->finish();
  recording.reset();

  // Only a visit that records exists, so Desk has long been placed.
  app::Desk& desk = *app.desk();
  // The creation task may still be writing the service's ids into
  // recording.meta: the record is read only once it has ended.
  if (auto creation = desk.rec_task.take()) {
    auto ignored = creation->wait();
    (void)ignored;
  }
  store::Meta meta = visit.read_meta(store::files::recording_meta).value_or(store::default_meta());

  if (!visit.keep(meta) && !visit.recover())
    return std::unexpected(ended ? SendError(LocalError::not_saved) : SendError::said(ended.error()));
  if (!send_now) return std::string();

  auto sent = send(desk, app, visit);
  if (!sent && is_transient(sent.error())) kick(app);
  return sent;
}

Sent finish_and_send(app::Handle& app, app::LiveVisit visit) {
  return finish_visit(app, std::move(visit.recording), std::move(visit.unsent), true);
}

}  // namespace api
