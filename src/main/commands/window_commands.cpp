// mics, open_main and e2e_log: the commands a window asks of the shell
// around it (the microphones to offer, the main window brought forward, the
// development log).
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"
#include "main/show.hpp"

namespace app::cmd {

Answer mics(Call& call) {
  rec::Mics& mic_list = *call.desk->mic_list;
  auto names = mic_list.names();
  auto fallback = mic_list.default_name();
  return Json{{"default", fallback ? Json(*fallback) : Json(nullptr)}, {"names", names}};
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
