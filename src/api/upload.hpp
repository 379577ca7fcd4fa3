// Delivering one visit's audio to its appointment: the two side tracks as
// one multipart body, or the mixed recording as one byte body, each tried up
// to three times, and a 409 settled by asking the visit's status.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "base/clock.hpp"

namespace api {

// Attempts per body, and the statuses after which the mixed recording is
// sent instead of a refused multipart body.
inline constexpr int upload_attempts = 3;

// The upload's two paths, made only from an appointment id that passed
// app::safe: an id from the service never reaches a path unchecked.
struct UploadPaths {
  std::string audio;   // api/v1/appointments/{id}/audio
  std::string status;  // api/v1/appointments/{id}/status

  static std::expected<UploadPaths, std::string> of(std::string_view appointment_id);
};

// The two side tracks of a video visit, as opened from the store.
struct SideTracks {
  Bytes mic;
  Bytes call;
};

// One body kind, every attempt reading the same audio in place. Waits
// retry_delay x 2 x attempt on `clock` between attempts.
Result<void> upload_body(const Api& service, base::Clock& clock, const UploadPaths& paths, const Body& body);

// The side tracks when there are both, falling back to the mixed recording
// when the service refuses that body as such (400, 413, 415).
Result<void> upload(const Api& service, base::Clock& clock, const UploadPaths& paths, ByteView mixed,
                    const std::optional<SideTracks>& sides);

}  // namespace api
