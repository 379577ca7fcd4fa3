// The files a visit folder may hold.
#pragma once

#include <string_view>

namespace store::files {

// Plain WAV files of the running recording.
inline constexpr std::string_view recording = "recording.wav";
inline constexpr std::string_view recording_mic = "recording-mic.wav";
inline constexpr std::string_view recording_call = "recording-call.wav";
// The running visit's sealed record.
inline constexpr std::string_view recording_meta = "recording.meta";
// The kept visit: sealed audio and its sealed record.
inline constexpr std::string_view visit_sealed = "visit.sealed";
inline constexpr std::string_view mic_sealed = "mic.sealed";
inline constexpr std::string_view call_sealed = "call.sealed";
inline constexpr std::string_view visit_meta = "visit.meta";

}  // namespace store::files
