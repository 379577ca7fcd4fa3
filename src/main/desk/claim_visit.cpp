// The claim_visit command: gives a visit without an owner to the clinician
// who is signed in.
#include "api/error.hpp"
#include "main/commands.hpp"
#include "main/desk/desk.hpp"
#include "store/owners.hpp"

namespace app::cmd {

Answer claim_visit(Call& call) {
  Desk& desk = *call.desk;
  auto user = desk.service->user_id();
  if (!user) return std::unexpected(api::code(user.error()));
  auto claimed = store::claim(desk.local_store, call.args.str("id"), *user);
  if (!claimed) return std::unexpected(claimed.error());
  return Json(nullptr);
}

}  // namespace app::cmd
