// The service's endpoints, typed: each request the program makes of the
// service is one function here, which names its path, builds its body and
// reads its reply. Nothing outside this folder spells a path.
//
// Requests about one visit or one answer take the id as a page gave it; the
// id is checked before it goes into a path, and a refused one answers
// "bad_id" in place of the request's code.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/answers.hpp"
#include "api/api.hpp"
#include "base/runtime.hpp"

namespace api {

// A consent younger than this goes without its time: the service refuses a
// consent time it considers to lie in its own future.
inline constexpr std::chrono::seconds min_consent_age{61};

// Unix seconds as YYYY-MM-DDTHH:MM:SSZ (UTC, the year at least four digits).
std::string consent_time(std::uint64_t unix_seconds);

// The appointment a recorded visit becomes on the service.
struct NewAppointment {
  std::string consent;  // the consent method
  std::string patient_id;
  std::optional<std::string> template_id;
  std::optional<std::uint64_t> consent_at;  // Unix seconds
};

// The lists, as the pages get them: the value under the reply's key
// ("patients", "templates"), null when the reply has none.
Result<nlohmann::json> patients(const Api& service);
Result<nlohmann::json> templates(const Api& service);
// The visit list with each row's patient name, newest first. The
// appointments and the patients are asked for at the same time, the
// patients on a task of `runtime`; both must arrive.
Coded<nlohmann::json> visit_list(const Api& service, base::Runtime& runtime);

// The id of the patient made under `name`; a reply without a string id
// reads as the service failing (500).
Result<std::string> create_patient(const Api& service, const std::string& name);
// The id the service gave the appointment (unchecked). The consent time goes
// along once the consent is min_consent_age old at `now`; a service that
// refuses the time (400) is asked again without it.
Result<std::string> create_appointment(const Api& service, const NewAppointment& appointment,
                                       std::chrono::system_clock::time_point now);

// One visit with its patient's name added as `patient` (left out when the
// patient list cannot be had). A visit that is neither an object nor empty
// cannot be shown: server_500.
Coded<nlohmann::json> visit(const Api& service, std::string_view id);
// The visit's status; empty when the reply names none.
Coded<std::string> status(const Api& service, std::string_view id);
Coded<void> save_note(const Api& service, std::string_view id, std::string note);
Coded<void> sign(const Api& service, std::string_view id);
Coded<void> retry(const Api& service, std::string_view id);

// The replies of ask go to the pages as they came.
Result<nlohmann::json> ask(const Api& service, std::string question);
Coded<nlohmann::json> ask_answer(const Api& service, std::string_view id);
// The reply's `latest`, or null.
Result<nlohmann::json> ask_latest(const Api& service);

// The service is told; what it answers changes nothing for the caller.
Result<void> sign_out(const Api& service);
Result<void> delete_account(const Api& service);

}  // namespace api
