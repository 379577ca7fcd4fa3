// Delivering one kept visit: the owner checks, the visit made on the
// service, its sealed audio opened and uploaded, its folder deleted. One
// send at a time, whoever asks.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "api/api.hpp"
#include "main/clock.hpp"
#include "main/handle.hpp"
#include "store/unsent.hpp"

namespace app {
struct Desk;
}

namespace api {

// An appointment id, or an error code.
using Sent = std::expected<std::string, std::string>;

inline constexpr const char* busy = "busy";
inline constexpr const char* nothing_unsent = "nothing_unsent";
inline constexpr const char* owner_unknown = "owner_unknown";
inline constexpr const char* other_account = "other_account";
inline constexpr const char* unreadable = "unreadable";

// The work of one send, for the visit in `visit`. `before_audio` runs once,
// when the visit exists on the service and its record is saved, just before
// its audio is read.
Sent send_visit(const Api& service, rt::Clock& clock, const store::Unsent& visit,
                const std::function<void()>& before_audio);

// send_visit under Desk's is_sending ("busy" when another send holds it),
// with the events "sending" and, after a success, "visits"; a success also
// becomes last_sent.
Sent send(app::Desk& desk, app::Handle& app, const store::Unsent& visit);

}  // namespace api
