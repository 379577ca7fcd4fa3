#include "main/desk/visit.hpp"

#include "api/trim.hpp"
#include "base/flag_guard.hpp"
#include "base/safe.hpp"
#include "main/desk/sending.hpp"
#include "store/files.hpp"
#include "store/owners.hpp"

namespace app::visit {
namespace {

using api::LocalError;
using api::SendError;
using api::Sent;

constexpr const char* written = "written";
constexpr const char* verbal = "verbal";

std::optional<std::string> safe_or_none(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto checked = base::safe(*id);
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

// The first `n` characters (Unicode scalar values) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_char && chars++ == n) return text.substr(0, i);
  }
  return text;
}

std::optional<std::string> patient_name(const std::optional<std::string>& typed) {
  if (!typed) return std::nullopt;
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

bool is_running(Desk& desk) {
  return desk.live.with([](const std::optional<LiveVisit>& live) { return live.has_value(); });
}

// Starts the recorder and waits for its report. The caller runs on a task of
// its own (a command body), so the start blocks it directly.
std::expected<std::unique_ptr<rec::Recording>, std::string> start_recorder(Desk& desk, const store::Unsent& visit,
                                                                           bool video,
                                                                           const std::optional<std::string>& mic,
                                                                           const Starter& starter) {
  std::filesystem::path mixed = visit.dir() / store::files::recording;
  std::optional<SidePaths> sides;
  if (video) sides = SidePaths{visit.dir() / store::files::recording_mic, visit.dir() / store::files::recording_call};
  try {
    return starter(mixed, std::move(sides), mic, *desk.mic_list, video);
  } catch (...) {
    return std::unexpected(rec::could_not_start);
  }
}

// Makes the visit on the service while it records, waiting for it a little:
// a creation still running after that is left to run on.
void create_while_recording(Desk& desk, base::Runtime& runtime, const store::Unsent& visit,
                            const store::Meta& meta) {
  auto creation = runtime.spawn([&service = *desk.service, copy = visit, meta] {
    create_in_background(service, copy, meta);
  });
  std::optional<base::Task<void>> still_creating;
  if (!creation.wait_for(creation_wait)) still_creating = std::move(creation);
  // An older handle is only released: its task runs on to its end.
  desk.rec_task.set(std::move(still_creating));
}

// Ends the running visit's recording and deletes its folder, while `live` is
// held so that no other taker sees it half gone. The recording thread takes
// no lock of Desk, so joining it here cannot deadlock.
void end_running(Desk& desk) {
  desk.live.with([](std::optional<LiveVisit>& live) {
    if (!live) return;
    LiveVisit visit = std::move(*live);
    live.reset();
    if (visit.recording) {
      auto finished = visit.recording->finish();
      (void)finished;  // the folder goes either way
    }
    visit.unsent.remove();
  });
}

void discard_waiting(Desk& desk, const std::string& id) {
  auto found = desk.local_store.visit(id);
  if (!found) return;
  // The running visit's own folder is not a waiting visit: deleting it under
  // the live recording would lose the visit without a word.
  bool is_live = desk.live.with([&](std::optional<LiveVisit>& live) {
    return live && live->unsent.dir() == found->dir();
  });
  // Never follows a symbolic link out of the store, even one swapped in mid-delete.
  if (!is_live) found->remove();
}

}  // namespace

store::Meta live_meta(const StartRequest& request, std::uint64_t now) {
  store::Meta meta;
  meta.patient_id = safe_or_none(request.patient_id);
  meta.patient_name = patient_name(request.patient_name);
  meta.consent = request.consent == written ? written : verbal;
  meta.consent_at = now;
  meta.mode = request.video ? "video" : "person";
  meta.template_id = safe_or_none(request.template_id);
  return meta;
}

Starter system_starter() {
  return [](const std::filesystem::path& mixed, std::optional<SidePaths> sides, std::optional<std::string> mic,
            rec::Mics& mics, bool video) {
    return rec::Recording::start(mixed, std::move(sides), std::move(mic), mics, video);
  };
}

base::Answer start(Desk& desk, base::Runtime& runtime, const StartRequest& request, const Starter& starter) {
  if (is_running(desk)) return base::Json(nullptr);
  if (desk.updater.is_updating.load()) return std::unexpected(updating);
  // Anything sealed under a temporary key is lost at exit.
  if (desk.local_store.locked) return std::unexpected(keychain_locked);
  base::FlagGuard starting(desk.is_starting);
  if (!starting.held()) return base::Json(nullptr);

  store::Meta meta = live_meta(request, store::unix_seconds_now());
  meta.owner = owner(*desk.service);

  auto visit = desk.local_store.new_visit();
  if (!visit) return std::unexpected(rec::no_space);
  if (!visit->save_live(meta)) return std::unexpected(rec::no_space);

  auto recording = start_recorder(desk, *visit, request.video, request.mic, starter);
  if (!recording) {
    visit->remove();
    return std::unexpected(recording.error());
  }

  create_while_recording(desk, runtime, *visit, meta);
  desk.live.with([&](std::optional<LiveVisit>& live) { live = LiveVisit{std::move(*recording), std::move(*visit)}; });
  return base::Json(nullptr);
}

Sent finish(Desk& desk, base::Emitter& events, base::Runtime& runtime, LiveVisit visit, bool send_now) {
  events.emit("recording", base::Json(false));
  std::expected<void, std::string> ended;
  if (visit.recording) ended = visit.recording->finish();
  visit.recording.reset();

  // The creation task may still be writing the service's ids into
  // recording.meta: the record is read only once it has ended.
  if (auto creation = desk.rec_task.take()) {
    auto ignored = creation->wait();
    (void)ignored;
  }
  store::Unsent& kept = visit.unsent;
  store::Meta meta = kept.read_meta(store::files::recording_meta).value_or(store::default_meta());

  if (!kept.keep(meta) && !kept.recover())
    return std::unexpected(ended ? SendError(LocalError::not_saved) : SendError::said(ended.error()));
  if (!send_now) return std::string();

  auto sent = send(desk, events, runtime.clock(), kept);
  if (!sent && is_transient(sent.error())) kick(desk, events, runtime);
  return sent;
}

bool at_limit(const LiveVisit& visit) {
  return visit.recording && visit.recording->stats() && visit.recording->stats()->limit.load();
}

std::expected<std::string, std::string> finish_stopped(Desk& desk, base::Emitter& events, base::Runtime& runtime,
                                                       LiveVisit visit) {
  // The auto-stop has nobody to answer: only whether the visit went counts.
  auto sent = finish(desk, events, runtime, std::move(visit), true);
  if (!sent) return std::unexpected(sent.error().text());
  return std::move(*sent);
}

void hand_off_at_limit(Desk& desk, base::Emitter& events, base::Runtime& runtime, const AtLimit& limit,
                       const FinishStopped& finish_it) {
  // The limit is checked and the visit taken under one hold of `live`, so a
  // stop or discard that comes next finds nothing to take.
  std::optional<LiveVisit> stopped = desk.live.with([&](std::optional<LiveVisit>& live) {
    std::optional<LiveVisit> taken;
    if (live && limit(*live)) {
      taken = std::move(live);
      live.reset();
    }
    return taken;
  });
  if (!stopped) return;
  runtime.detach([&desk, &events, &runtime, visit = std::move(*stopped), finish_it]() mutable {
    events.emit("auto-stopped", base::Json());
    auto sent = finish_it(desk, events, runtime, std::move(visit));
    // A failure leaves the visit waiting; finishing has already started the
    // background sender when the failure was passing.
    if (sent) events.emit("sent", base::Json(*sent));
  });
}

void discard(Desk& desk, const std::optional<std::string>& id) {
  if (id)
    discard_waiting(desk, *id);
  else
    end_running(desk);
}

std::expected<void, std::string> claim(Desk& desk, std::string_view id) {
  auto user = desk.service->user_id();
  if (!user) return std::unexpected(api::code(user.error()));
  return store::claim(desk.local_store, id, *user);
}

void drop_mine(Desk& desk, const std::optional<std::string>& user) {
  end_running(desk);
  store::drop_waiting(desk.local_store, user);
}

}  // namespace app::visit
