// Delivering one kept visit: the owner checks, the visit made on the
// service, its sealed audio opened and uploaded, its folder deleted. One
// send at a time, whoever asks.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "base/clock.hpp"
#include "base/handle.hpp"
#include "main/desk/send_error.hpp"
#include "store/unsent.hpp"

namespace app {
struct Desk;
}

namespace api {

// A visit the service has taken: its appointment id, and whether its folder
// left the store.
struct Delivery {
  std::string appointment_id;
  bool removed = false;
};

// The work of one send, for the visit in `visit`. `before_audio` runs once,
// when the visit exists on the service and its record is saved, just before
// its audio is read.
std::expected<Delivery, SendError> send_visit(const Api& service, rt::Clock& clock, const store::Unsent& visit,
                                              const std::function<void()>& before_audio);

// The visits waiting in the store that are still to be sent: those already
// delivered whose folder could not be deleted are left out.
std::vector<store::Unsent> to_send(app::Desk& desk);

// send_visit under the sender state's is_sending (busy when another send holds it),
// with the events "sending" and, after a success, "visits"; a success also
// becomes last_sent. A visit already delivered is nothing_unsent.
Sent send(app::Desk& desk, app::Handle& app, const store::Unsent& visit);

}  // namespace api
