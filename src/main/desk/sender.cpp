#include "main/desk/sender.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "main/desk/desk.hpp"
#include "main/desk/send.hpp"

namespace api {
namespace {

// One run: fresh back-off and skip list, until nothing is left to send.
void send_waiting(app::Handle& app, app::Desk& desk) {
  rt::Clock& clock = app.runtime().clock();
  std::chrono::seconds backoff = first_backoff;
  // Visit ids sent, or failed for good, in this run: none is tried twice
  // without a back-off, even when its folder stays in the store.
  std::set<std::string> skipped;
  for (;;) {
    // Every kick until here is answered by the listing below.
    desk.sender.listing();
    if (!desk.service->tokens.get(Tokens::token)) return;
    std::vector<store::Unsent> waiting = to_send(desk);
    auto next = std::ranges::find_if(waiting, [&](const store::Unsent& v) { return !skipped.contains(v.id()); });
    if (next == waiting.end()) return;

    Sent sent = send(desk, app, *next);
    if (sent) {
      app.emit("sent", app::Json(*sent));
      backoff = first_backoff;
      skipped.insert(next->id());
    } else if (sent.error() == LocalError::busy) {
      clock.sleep_for(busy_wait);
    } else {
      app.emit("send-failed", app::Json(sent.error().text()));
      if (is_transient(sent.error())) {
        clock.sleep_for(backoff);
        backoff = std::min(backoff * 2, max_backoff);
      } else {
        skipped.insert(next->id());
      }
    }
  }
}

}  // namespace

bool sender_may_stop(app::Desk& desk) {
  // A kick that came after the last listing found is_kicking still set and
  // left its visit to this sender: run again, unless a new sender took over.
  return desk.sender.may_stop();
}

void sender_task(app::Handle& app) {
  app::Desk& desk = *app.desk();
  do {
    try {
      send_waiting(app, desk);
    } catch (...) {
      // Nothing may keep is_kicking set for good; the next kick runs again.
    }
  } while (!sender_may_stop(desk));
}

void kick(app::Handle& app) {
  app::Desk* desk = app.desk();
  if (desk == nullptr) return;
  if (!desk->sender.kick()) return;
  // Nobody waits for the sender; only a sender that never started is undone.
  if (!app.runtime().detach([&app] { sender_task(app); })) desk->sender.not_started();
}

}  // namespace api
