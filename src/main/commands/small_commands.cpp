// The bodies of the small commands that live with the dispatcher.
#include "main/commands.hpp"
#include "main/desk/desk.hpp"
#include "main/show.hpp"

namespace app::cmd {

Answer mics(Call& call) {
  rec::Mics& mic_list = *call.desk->mic_list;
  auto names = mic_list.names();
  auto fallback = mic_list.default_name();
  return Json{{"default", fallback ? Json(*fallback) : Json(nullptr)}, {"names", names}};
}

Answer discard(Call& call) {
  Desk& desk = *call.desk;
  auto id = call.args.opt_str("id");
  if (!id) {
    // Finish and delete while `live` is held, so no other taker sees it.
    desk.live.with([&](std::optional<LiveVisit>& live) {
      if (!live) return;
      LiveVisit visit = std::move(*live);
      live.reset();
      auto finished = visit.recording->finish();
      (void)finished;  // the visit is thrown away either way
      visit.unsent.remove();
    });
    return Json(nullptr);
  }
  auto found = desk.local_store.visit(*id);
  if (!found) return Json(nullptr);
  // The running visit's own folder is not a waiting visit: deleting it under
  // the live recording would lose the visit without a word.
  bool is_live = desk.live.with([&](std::optional<LiveVisit>& live) {
    return live && live->unsent.dir() == found->dir();
  });
  // Never follows a symbolic link out of the store, even one swapped in mid-delete.
  if (!is_live) found->remove();
  return Json(nullptr);
}

Answer open_main(Call& call) {
  show(call.app);
  return Json(nullptr);
}

Answer e2e_log(Call&) {
  // Accepted and dropped: there is no log output, since a line could hold patient text.
  return Json(nullptr);
}

}  // namespace app::cmd
