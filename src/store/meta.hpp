// The visit record: who the patient is, how and when consent was given, the
// kind of visit, the template, the service's visit id and the clinician who
// recorded it. Sealed into recording.meta while the visit records and into
// visit.meta once it is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace store {

struct Meta {
  std::optional<std::string> patient_id;
  std::optional<std::string> patient_name;
  std::optional<std::string> appointment_id;
  std::string consent;  // "written" or "verbal"
  std::optional<std::uint64_t> consent_at;  // Unix seconds
  std::optional<std::string> mode;  // "video" or "person"
  std::optional<std::string> template_id;
  std::optional<std::string> owner;  // service user id of the recording clinician

  bool operator==(const Meta&) const = default;
};

// Unix time in whole seconds; 0 when the clock reads before 1970.
std::uint64_t unix_seconds_now();

// The record of a recording whose own record is lost: verbal consent now,
// nothing else known (so no owner: a clinician must claim it).
Meta default_meta(std::uint64_t now = unix_seconds_now());

// Compact JSON, the eight keys always present and in declared order.
std::string meta_json(const Meta& meta);

// The strict reader: one object, each known key at most once, `consent` a
// string, `consent_at` null or a non-negative integer, nothing but whitespace
// after it. Unknown keys are skipped.
std::optional<Meta> parse_meta(std::string_view text);

}  // namespace store
