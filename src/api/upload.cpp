/*
 * Sends a visit's audio and decides from each failure whether to try again, change the body or
 * count the audio as delivered. The paths are made first and serve both the sending and the status
 * question. upload runs upload_body for the side tracks and, if their form is refused, once more
 * for the mixed recording, with a fresh count of attempts.
 */
#include "api/upload.hpp"

#include "api/paths.hpp"
#include "api/reply.hpp"

namespace api {
namespace {

constexpr std::uint16_t conflict = 409;
// A visit the service still shows as recording has not got its audio.
constexpr std::string_view still_recording = "recording";

// Refusals of the multipart body as such: the single body may still go.
bool refuses_multipart(const ApiError& error) {
  return error.kind == ApiError::Kind::Server && (error.status == 400 || error.status == 413 || error.status == 415);
}

// After a 409: delivered unless the service still waits for the audio.
Result<void> settle_conflict(const Api& service, const UploadPaths& paths) {
  auto reply = service.get(paths.status);
  if (!reply) return std::unexpected(reply.error());
  const std::string* status = string_member(*reply, "status");
  // A reply without a string status proves nothing, so it keeps the conflict just as "recording"
  // does.
  if (status != nullptr && *status != still_recording) return {};
  return std::unexpected(ApiError::server(conflict));
}

}  // namespace

std::expected<UploadPaths, std::string> UploadPaths::of(std::string_view appointment_id) {
  auto audio = appointment_path(appointment_id, "/audio");
  if (!audio) return std::unexpected(audio.error());
  auto status = appointment_path(appointment_id, "/status");
  if (!status) return std::unexpected(status.error());
  return UploadPaths{std::move(*audio), std::move(*status)};
}

Result<void> upload_body(const Api& service, base::Clock& clock, const UploadPaths& paths, const Body& body) {
  for (int attempt = 1;; ++attempt) {
    auto sent = service.send(Method::Post, paths.audio, body);
    if (sent) return {};
    const ApiError failure = sent.error();
    // Comes before the retry rule: a conflict on any attempt is settled by the status, and the
    // body is not sent again.
    if (failure == ApiError::server(conflict)) return settle_conflict(service, paths);
    if (attempt >= upload_attempts || !worth_retrying(failure)) return std::unexpected(failure);
    // With a retry delay of 1 s this waits 2 s, then 4 s; a third failure returns above without
    // waiting.
    clock.sleep_for(std::chrono::duration_cast<base::Duration>(service.retry_delay() * 2 * attempt));
  }
}

Result<void> upload(const Api& service, base::Clock& clock, const UploadPaths& paths, ByteView mixed,
                    const std::optional<SideTracks>& sides) {
  if (sides) {
    auto sent = upload_body(service, clock, paths, Body::multipart(sides->mic, sides->call));
    if (sent || !refuses_multipart(sent.error())) return sent;
  }
  return upload_body(service, clock, paths, Body::bytes(mixed));
}

}  // namespace api
