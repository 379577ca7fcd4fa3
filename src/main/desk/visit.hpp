// A visit's life on this computer: its start, its finish (by the clinician or
// by the auto-stop at the length limit), its discard, a claim of a visit
// nobody owns, and the drop at sign-out. Sending is in sending.hpp.
//
// Each step takes Desk and what it reports to (the windows' events, the
// runtime its background work runs on) from its caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/send_error.hpp"
#include "base/answer.hpp"
#include "base/emitter.hpp"
#include "base/runtime.hpp"
#include "main/desk/desk.hpp"
#include "rec/recording.hpp"
#include "store/meta.hpp"

namespace app::visit {

inline constexpr const char* updating = "Updating Tallowmere. One moment.";
inline constexpr const char* keychain_locked = "keychain_locked";

// How long a start waits for the visit's creation on the service before it
// answers and leaves the creation running on its own.
inline constexpr std::chrono::seconds creation_wait{3};
// A typed patient name keeps at most this many characters.
inline constexpr std::size_t max_patient_name = 200;

// The clinician's choices, as the page sends them.
struct StartRequest {
  bool video = false;
  std::string consent;
  std::optional<std::string> template_id;
  std::optional<std::string> mic;
  std::optional<std::string> patient_id;
  std::optional<std::string> patient_name;
};

// The record of a visit starting at `now` (Unix seconds): ids that fail
// app::safe are dropped, the name trimmed and cut, no owner yet.
store::Meta live_meta(const StartRequest& request, std::uint64_t now);

using SidePaths = std::pair<std::filesystem::path, std::filesystem::path>;
// Starts the recorder and waits for its start report; Recording::start in
// the program.
using Starter = std::function<std::expected<std::unique_ptr<rec::Recording>, std::string>(
    const std::filesystem::path& mixed, std::optional<SidePaths> sides, std::optional<std::string> mic,
    rec::Mics& mics, bool video)>;
Starter system_starter();

// Begins a visit: the guards, the visit record, its folder, the recorder, and
// the visit's creation on the service while it records. Null, or one error
// string. Runs on a command's task: it blocks while the recorder starts.
base::Answer start(Desk& desk, base::Runtime& runtime, const StartRequest& request,
             const Starter& starter = system_starter());

// Ends a stopped visit: its files sealed into the store (or recovered), then
// sent at once or left for the background sender. The appointment id when
// sent, the empty string when `send_now` is false, or why not. Emits
// "recording" false first; starts the background sender after a passing
// failure of the send.
api::Sent finish(Desk& desk, base::Emitter& events, base::Runtime& runtime, LiveVisit visit, bool send_now);

// The auto-stop: whether a running visit has reached its length limit, and
// what finishes a visit it took (sent at once; the appointment id, or the
// failure's text). Injectable for tests; at_limit and finish_stopped below
// are the program's.
using AtLimit = std::function<bool(const LiveVisit&)>;
using FinishStopped = std::function<std::expected<std::string, std::string>(Desk&, base::Emitter&, base::Runtime&, LiveVisit)>;
bool at_limit(const LiveVisit& visit);
std::expected<std::string, std::string> finish_stopped(Desk& desk, base::Emitter& events, base::Runtime& runtime,
                                                       LiveVisit visit);

// The auto-stop hand-off: takes the running visit out of Desk when it reached
// its limit, and on a task of its own emits "auto-stopped", finishes it and,
// when it went, emits "sent".
void hand_off_at_limit(Desk& desk, base::Emitter& events, base::Runtime& runtime, const AtLimit& limit,
                       const FinishStopped& finish_it);

// Throws a visit away: with no id the running one (its recording ended, its
// folder deleted); else the waiting visit with that id. The running visit's
// own folder is never deleted this way.
void discard(Desk& desk, const std::optional<std::string>& id);

// Gives the visit `id`, which has no owner, to the clinician signed in. The
// service's error code, or the store's "nothing_unsent"/"unreadable".
std::expected<void, std::string> claim(Desk& desk, std::string_view id);

// Sign-out and account deletion: ends and deletes the running visit, then
// deletes the waiting visits owned by `user` or by nobody.
void drop_mine(Desk& desk, const std::optional<std::string>& user);

}  // namespace app::visit
