// send_unsent and claim_visit: the commands on the visits waiting in the
// store.
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"
#include "main/desk/sending.hpp"
#include "main/desk/visit.hpp"

namespace app::cmd {

base::Answer send_unsent(Call& call) {
  auto sent = visit::send_unsent(*call.desk, call.app, call.app.runtime());
  if (!sent) return std::unexpected(sent.error().text());
  return base::Json(*sent);
}

base::Answer claim_visit(Call& call) {
  auto claimed = visit::claim(*call.desk, call.args.str("id"));
  if (!claimed) return std::unexpected(claimed.error());
  return base::Json(nullptr);
}

}  // namespace app::cmd
