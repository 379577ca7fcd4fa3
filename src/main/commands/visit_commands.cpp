// visit, status, save_note, sign_note and retry: one visit of the service,
// named by its appointment id.
#include "api/service.hpp"
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"

namespace app::cmd {

base::Answer visit(Call& call) { return api::answer(api::visit(*call.desk->service, call.args.str("id"))); }

base::Answer status(Call& call) { return api::answer(api::status(*call.desk->service, call.args.str("id"))); }

base::Answer save_note(Call& call) {
  return api::answer(api::save_note(*call.desk->service, call.args.str("id"), call.args.take_str("note")));
}

base::Answer sign_note(Call& call) {
  base::Answer answer = api::answer(api::sign(*call.desk->service, call.args.str("id")));
  // The service's visit list has changed; the pages reload it.
  if (answer) call.app.emit("visits", base::Json(nullptr));
  return answer;
}

base::Answer retry(Call& call) { return api::answer(api::retry(*call.desk->service, call.args.str("id"))); }

}  // namespace app::cmd
