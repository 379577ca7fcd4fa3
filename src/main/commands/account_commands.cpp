// sign_in, sign_out, delete_account and me.
#include "api/service.hpp"
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"
#include "main/desk/sending.hpp"
#include "main/desk/visit.hpp"

namespace app::cmd {

base::Answer sign_in(Call& call) {
  const api::Api& service = *call.desk->service;
  auto done = service.sign_in(call.args.str("email"), call.args.str("password"));
  if (!done) return api::failed(done.error());
  call.app.emit("session", base::Json(true));
  // Visits that waited for a session can go now.
  visit::kick(*call.desk, call.app, call.app.runtime());
  return base::Json(nullptr);
}

base::Answer sign_out(Call& call) {
  Desk& desk = *call.desk;
  const api::Api& service = *desk.service;
  auto user = service.tokens.get(api::Tokens::user);
  visit::drop_mine(desk, user);
  // Told while the token is still stored; signed out here whatever it answers.
  auto told = api::sign_out(service);
  (void)told;
  service.tokens.clear();
  call.app.emit("session", base::Json(false));
  return base::Json(nullptr);
}

base::Answer delete_account(Call& call) {
  Desk& desk = *call.desk;
  const api::Api& service = *desk.service;
  auto user = service.tokens.get(api::Tokens::user);
  auto deleted = api::delete_account(service);
  if (!deleted) return api::failed(deleted.error());
  service.tokens.clear();
  visit::drop_mine(desk, user);
  call.app.emit("session", base::Json(false));
  return base::Json(nullptr);
}

base::Answer me(Call& call) {
  return api::answer(call.desk->service->me());
}

}  // namespace app::cmd
