// Beginning a visit: the guards, the visit record, its folder, the recorder,
// and the visit's creation on the service while it records.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/answer.hpp"
#include "base/handle.hpp"
#include "main/desk/desk.hpp"
#include "rec/recording.hpp"
#include "rec/tracks.hpp"
#include "store/meta.hpp"

namespace rec {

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
using Starter = std::function<std::expected<std::unique_ptr<Recording>, std::string>(
    const std::filesystem::path& mixed, std::optional<SidePaths> sides, std::optional<std::string> mic, Mics& mics,
    bool video)>;
Starter system_starter();

// The body of start_recording: null, or one error string.
app::Answer start_visit(app::Handle& app, app::Desk& desk, const StartRequest& request,
                        const Starter& starter = system_starter());

}  // namespace rec
