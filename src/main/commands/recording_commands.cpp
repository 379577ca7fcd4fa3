// start_recording, stop_recording, discard, rec_stats, set_mic and
// resume_capture: the commands that begin, end and act on the running visit
// in Desk's `live`, and discard, which also drops a visit waiting in the store.
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"
#include "main/desk/visit.hpp"
#include "rec/rec_stats.hpp"

namespace app::cmd {
namespace {

constexpr const char* not_recording = "not_recording";

using Live = std::optional<LiveVisit>;

}  // namespace

base::Answer start_recording(Call& call) {
  visit::StartRequest request{
      .video = call.args.flag("video"),
      .consent = call.args.str("consent"),
      .template_id = call.args.opt_str("template"),
      .mic = call.args.opt_str("mic"),
      .patient_id = call.args.opt_str("patientId"),
      .patient_name = call.args.opt_str("patientName"),
  };
  return visit::start(*call.desk, call.app.runtime(), request);
}

base::Answer stop_recording(Call& call) {
  Live stopped = call.desk->live.take();
  if (!stopped) return std::unexpected(not_recording);
  auto finished = visit::finish(*call.desk, call.app, call.app.runtime(), std::move(*stopped),
                                call.args.flag("sendNow"));
  if (!finished) return std::unexpected(finished.error().text());
  return base::Json(*finished);
}

base::Answer rec_stats(Call& call) {
  // `live` stays locked for the whole report, so it belongs to one visit.
  return call.desk->live.with([](const Live& live) {
    if (!live || !live->recording || !live->recording->stats()) return rec::idle_report();
    return rec::recording_report(*live->recording->stats());
  });
}

base::Answer set_mic(Call& call) {
  std::optional<std::string> name = call.args.opt_str("name");
  call.desk->live.with([&](Live& live) {
    if (live && live->recording) live->recording->set_preferred(std::move(name));
  });
  return base::Json(nullptr);
}

base::Answer resume_capture(Call& call) {
  call.desk->live.with([](Live& live) {
    if (live && live->recording) live->recording->request_recheck();
  });
  return base::Json(nullptr);
}

base::Answer discard(Call& call) {
  visit::discard(*call.desk, call.args.opt_str("id"));
  return base::Json(nullptr);
}

}  // namespace app::cmd
