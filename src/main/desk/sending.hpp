// Sending kept visits: the visit made on the service (its patient, then its
// appointment), its sealed audio uploaded and its folder deleted, one send at
// a time whoever asks; and the background sender that sends what waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/send_error.hpp"
#include "base/clock.hpp"
#include "base/emitter.hpp"
#include "base/runtime.hpp"
#include "main/desk/desk.hpp"
#include "store/meta.hpp"
#include "store/unsent.hpp"

namespace app::visit {

// The patient a record names no patient for is created under this name.
inline constexpr const char* unnamed_patient = "Unnamed patient";

// The background sender's back-off after a passing failure, doubled each
// time up to the most.
inline constexpr std::chrono::seconds first_backoff{15};
inline constexpr std::chrono::seconds max_backoff{300};
// Another upload holds the one send: look again this soon.
inline constexpr std::chrono::seconds busy_wait{2};

// Creates what the record still lacks on the service (patient, then
// appointment) and writes the new ids into `meta`, which the caller saves.
// The appointment id, or why there is none. Sends nothing when the record
// already holds both ids.
std::expected<std::string, api::SendError> create_visit(
    const api::Api& service, store::Meta& meta,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The task a recording's start spawns: creates the visit while it records
// and keeps what it got in recording.meta. Reports nothing.
void create_in_background(const api::Api& service, store::Unsent visit, store::Meta meta);

// A visit the service has taken: its appointment id, and whether its folder
// left the store.
struct Delivery {
  std::string appointment_id;
  bool removed = false;
};

// The work of one send, for the visit in `visit`: the owner checks, the visit
// made on the service, its audio uploaded, its folder deleted. `before_audio`
// runs once, when the visit exists on the service and its record is saved,
// just before its audio is read.
std::expected<Delivery, api::SendError> send_visit(const api::Api& service, base::Clock& clock, const store::Unsent& visit,
                                              const std::function<void()>& before_audio);

// The visits waiting in the store that are still to be sent: those already
// delivered whose folder could not be deleted are left out.
std::vector<store::Unsent> to_send(Desk& desk);

// send_visit under the sender state's is_sending (busy when another send
// holds it), with the events "sending" and, after a success, "visits"; a
// success also becomes last_sent. A visit already delivered is nothing_unsent.
api::Sent send(Desk& desk, base::Emitter& events, base::Clock& clock, const store::Unsent& visit);

// The send_unsent command's work: every visit still to be sent, in turn,
// until one fails. The last appointment id sent, or the failure, after which
// a passing one is left to the background sender.
api::Sent send_unsent(Desk& desk, base::Emitter& events, base::Runtime& runtime);

// Starts the background sender unless one runs already. One task at a time
// sends the visits waiting in the store, retrying passing failures with a
// growing back-off and passing over visits that fail otherwise or were sent in
// this run, until none is left or nobody is signed in.
void kick(Desk& desk, base::Emitter& events, base::Runtime& runtime);

// The task kick starts; runs until it stops by itself.
void sender_task(Desk& desk, base::Emitter& events, base::Runtime& runtime);

// The end of a sender's run: clears is_kicking and tells whether the sender
// stops (true) or runs again (false), which it does when a kick came after
// its last listing of the store and found it still running.
bool sender_may_stop(Desk& desk);

}  // namespace app::visit
