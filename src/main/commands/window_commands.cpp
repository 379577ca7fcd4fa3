// mics, open_main and e2e_log: the commands a window asks of the shell
// around it (the microphones to offer, the main window brought forward, the
// development log).
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"
#include "shell_core/show.hpp"

namespace app::cmd {

base::Answer mics(Call& call) {
  rec::Mics& mic_list = *call.desk->mic_list;
  auto names = mic_list.names();
  auto fallback = mic_list.default_name();
  return base::Json{{"default", fallback ? base::Json(*fallback) : base::Json(nullptr)}, {"names", names}};
}

base::Answer open_main(Call& call) {
  shell_core::show(call.app);
  return base::Json(nullptr);
}

base::Answer e2e_log(Call&) {
  // Accepted and dropped: there is no log output, since a line could hold patient text.
  return base::Json(nullptr);
}

}  // namespace app::cmd
