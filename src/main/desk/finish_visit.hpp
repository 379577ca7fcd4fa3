// Ending a stopped recording: its files sealed into the store (or
// recovered), then sent at once or left for the background sender.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "base/handle.hpp"
#include "main/desk/desk.hpp"
#include "main/desk/send_error.hpp"
#include "rec/recording.hpp"
#include "store/unsent.hpp"

namespace api {

// The appointment id when sent, the empty string when `send_now` is false,
// or an error. Emits "recording" false first; starts the background sender
// after a passing failure of the send.
Sent finish_visit(app::Handle& app, std::unique_ptr<rec::Recording> recording,
                                                     store::Unsent visit, bool send_now);

// The auto-stop's form: the visit taken out of Desk, finished and sent.
Sent finish_and_send(app::Handle& app, app::LiveVisit visit);

}  // namespace api
