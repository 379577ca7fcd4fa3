/*
 * Carries a start request from the page's arguments to a recording held in Desk's `live`. The
 * request becomes a record, saved in a new folder before the recorder is started on paths in that
 * folder; a task then creates the visit on the service from copies of the visit and its record.
 * The refusals come first, so they leave nothing in the store. `is_starting` and `live` tell later
 * starts that one is under way or already running.
 */
#include "main/desk/start_recording.hpp"

#include "api/trim.hpp"
#include "base/flag_guard.hpp"
#include "base/safe.hpp"
#include "main/commands.hpp"
#include "main/desk/create_visit.hpp"
#include "store/files.hpp"

namespace rec {
namespace {

constexpr const char* written = "written";
constexpr const char* verbal = "verbal";

std::optional<std::string> safe_or_none(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto checked = app::safe(*id);
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

// The first `n` characters (Unicode scalar values) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // Continuation bytes (10xxxxxx) are not counted, so a cut never splits a character. The count
    // is compared before it grows: with n = 1, "éa" (C3 A9 61) passes C3 at 0, skips A9, and at 61
    // finds 1 == 1 and returns the first two bytes.
    if (starts_char && chars++ == n) return text.substr(0, i);
  }
  return text;
}

std::optional<std::string> patient_name(const std::optional<std::string>& typed) {
  if (!typed) return std::nullopt;
  // Trimmed before the cut, so leading blanks do not use up the 200 characters; a name of blanks
  // alone ends as none.
  std::string name = first_chars(api::trim(*typed), max_patient_name);
  if (name.empty()) return std::nullopt;
  return name;
}

// The clinician who records: the keychain's user, else the service's; none
// when neither can be had (the visit is then claimed before it is sent).
std::optional<std::string> owner(const api::Api& service) {
  auto user = service.user_id();
  if (!user) return std::nullopt;
  return std::move(*user);
}

// Starts the recorder and waits for its report. The caller runs on a task of
// its own (a command body), so the start blocks it directly.
std::expected<std::unique_ptr<Recording>, std::string> start_recorder(app::Desk& desk, const store::Unsent& visit,
                                                                      bool video,
                                                                      const std::optional<std::string>& mic,
                                                                      const Starter& starter) {
  std::filesystem::path mixed = visit.dir() / store::files::recording;
  std::optional<SidePaths> sides;
  // Microphone first, then call: both are plain paths, so the compiler would not notice a swap.
  if (video) sides = SidePaths{visit.dir() / store::files::recording_mic, visit.dir() / store::files::recording_call};
  try {
    return starter(mixed, std::move(sides), mic, *desk.mic_list, video);
  } catch (...) {
    // An exception let through here would skip start_visit's removal of the new folder.
    return std::unexpected(could_not_start);
  }
}

}  // namespace

store::Meta live_meta(const StartRequest& request, std::uint64_t now) {
  store::Meta meta;
  meta.patient_id = safe_or_none(request.patient_id);
  meta.patient_name = patient_name(request.patient_name);
  // Anything but exactly "written", even an empty string, is recorded as verbal.
  meta.consent = request.consent == written ? written : verbal;
  meta.consent_at = now;
  meta.mode = request.video ? "video" : "person";
  meta.template_id = safe_or_none(request.template_id);
  return meta;
}

Starter system_starter() {
  return [](const std::filesystem::path& mixed, std::optional<SidePaths> sides, std::optional<std::string> mic,
            Mics& mics, bool video) { return Recording::start(mixed, std::move(sides), std::move(mic), mics, video); };
}

app::Answer start_visit(app::Handle& app, app::Desk& desk, const StartRequest& request, const Starter& starter) {
  bool running = desk.live.with([](const std::optional<app::LiveVisit>& live) { return live.has_value(); });
  if (running) return app::Json(nullptr);
  if (desk.updater.is_updating.load()) return std::unexpected(updating);
  // Anything sealed under a temporary key is lost at exit.
  if (desk.local_store.locked) return std::unexpected(keychain_locked);
  // Held until this function returns: a start that comes while the recorder is still starting
  // answers null and makes no second folder.
  app::FlagGuard starting(desk.is_starting);
  if (!starting.held()) return app::Json(nullptr);

  store::Meta meta = live_meta(request, store::unix_seconds_now());
  meta.owner = owner(*desk.service);

  auto visit = desk.local_store.new_visit();
  if (!visit) return std::unexpected(no_space);
  if (!visit->save_live(meta)) return std::unexpected(no_space);

  auto recording = start_recorder(desk, *visit, request.video, request.mic, starter);
  if (!recording) {
    visit->remove();
    return std::unexpected(recording.error());
  }

  // The task may outlive this call, so it owns copies of the visit and record; `app` is only
  // referenced and must outlast it.
  auto creation = app.runtime().spawn([&app, copy = *visit, meta] { api::create_in_background(app, copy, meta); });
  std::optional<rt::Task<void>> still_creating;
  // A creation done within creation_wait leaves rec_task empty; a slower one hands its handle
  // over.
  if (!creation.wait_for(creation_wait)) still_creating = std::move(creation);
  // An older handle is only released: its task runs on to its end.
  desk.rec_task.set(std::move(still_creating));

  // Set after rec_task, so whoever takes the visit from `live` finds the handle of a creation
  // still running.
  desk.live.with([&](std::optional<app::LiveVisit>& live) {
    live = app::LiveVisit{std::move(*recording), std::move(*visit)};
  });
  return app::Json(nullptr);
}

}  // namespace rec

namespace app::cmd {

Answer start_recording(Call& call) {
  rec::StartRequest request{
      .video = call.args.flag("video"),
      .consent = call.args.str("consent"),
      .template_id = call.args.opt_str("template"),
      .mic = call.args.opt_str("mic"),
      .patient_id = call.args.opt_str("patientId"),
      .patient_name = call.args.opt_str("patientName"),
  };
  // With no Starter given, the default system_starter applies. `call.desk` must not be null.
  return rec::start_visit(call.app, *call.desk, request);
}

}  // namespace app::cmd
