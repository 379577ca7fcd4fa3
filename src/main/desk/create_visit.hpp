// Making sure a visit exists on the service: its patient, then its
// appointment, both ids written into the visit record.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "api/api.hpp"
#include "base/handle.hpp"
#include "main/desk/send_error.hpp"
#include "store/meta.hpp"
#include "store/unsent.hpp"

namespace api {

// The patient a record names no patient for is created under this name.
inline constexpr const char* unnamed_patient = "Unnamed patient";

// A consent younger than this goes without its time: the service refuses a
// consent time it considers to lie in its own future.
inline constexpr std::chrono::seconds min_consent_age{61};

// Unix seconds as YYYY-MM-DDTHH:MM:SSZ (UTC, the year at least four digits).
std::string consent_time(std::uint64_t unix_seconds);

// Creates what the record still lacks on the service (patient, then
// appointment) and writes the new ids into `meta`, which the caller saves.
// The appointment id, or why there is none. Sends nothing when the record
// already holds both ids.
std::expected<std::string, SendError> create_visit(
    const Api& service, store::Meta& meta,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The task a recording's start spawns: creates the visit while it records
// and keeps what it got in recording.meta. Reports nothing.
void create_in_background(app::Handle& app, store::Unsent visit, store::Meta meta);

}  // namespace api
