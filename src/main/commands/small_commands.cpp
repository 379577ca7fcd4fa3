// The bodies of the small commands that live with the dispatcher.
#include "main/commands.hpp"
#include "main/desk/desk.hpp"
#include "main/desk/visit.hpp"
#include "main/show.hpp"

namespace app::cmd {

Answer mics(Call& call) {
  rec::Mics& mic_list = *call.desk->mic_list;
  auto names = mic_list.names();
  auto fallback = mic_list.default_name();
  return Json{{"default", fallback ? Json(*fallback) : Json(nullptr)}, {"names", names}};
}

Answer discard(Call& call) {
  visit::discard(*call.desk, call.args.opt_str("id"));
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
