#include "main/background.hpp"
#include "main/desk/desk.hpp"
#include "store/owners.hpp"

namespace store {

void drop_mine(app::Desk& desk, const std::optional<std::string>& user) {
  // The running visit is finished and deleted while `live` is held, so no
  // other taker can see it half gone. The recording thread takes no lock of
  // Desk, so joining it here cannot deadlock.
  desk.live.with([](std::optional<app::LiveVisit>& live) {
    if (!live) return;
    app::LiveVisit visit = std::move(*live);
    live.reset();
    if (visit.recording) {
      auto finished = visit.recording->finish();
      (void)finished;  // the folder goes either way
    }
    visit.unsent.remove();
  });
  drop_waiting(desk.local_store, user);
}

}  // namespace store
