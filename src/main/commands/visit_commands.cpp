// visit, status, save_note, sign_note and retry: one visit of the service,
// named by its appointment id.
#include "api/answers.hpp"
#include "api/paths.hpp"
#include "api/reply.hpp"
#include "api/visit_rows.hpp"
#include "main/commands.hpp"
#include "main/desk/desk.hpp"

namespace app::cmd {
namespace {

// A request whose reply body is ignored: null, or the request's code.
Answer acted(Call& call, api::Method method, std::string_view tail, api::Body body) {
  auto path = api::appointment_path(call.args.str("id"), tail);
  if (!path) return std::unexpected(path.error());
  auto done = call.desk->service->send(method, *path, std::move(body));
  if (!done) return api::failed(done.error());
  return Json(nullptr);
}

}  // namespace

Answer visit(Call& call) {
  auto path = api::appointment_path(call.args.str("id"));
  if (!path) return std::unexpected(path.error());
  const api::Api& service = *call.desk->service;
  auto found = service.get(*path);
  if (!found) return api::failed(found.error());
  // A visit that is neither an object nor empty cannot be shown.
  if (!found->is_object() && !found->is_null()) return api::failed(api::ApiError::server(500));
  // The name is a nicety: without the patient list the visit still answers,
  // without a `patient` key.
  auto patients = service.get("api/v1/patients");
  if (!patients) return std::move(*found);
  api::add_patient(*found, api::PatientNames(*patients));
  return std::move(*found);
}

Answer status(Call& call) {
  auto path = api::appointment_path(call.args.str("id"), "/status");
  if (!path) return std::unexpected(path.error());
  auto reply = call.desk->service->get(*path);
  if (!reply) return api::failed(reply.error());
  const std::string* value = api::string_member(*reply, "status");
  return Json(value ? *value : std::string());
}

Answer save_note(Call& call) {
  return acted(call, api::Method::Patch, "", api::Body::json(Json{{"note", call.args.str("note")}}));
}

Answer sign_note(Call& call) {
  Answer answer = acted(call, api::Method::Post, "/sign", api::Body::none());
  // The service's visit list has changed; the pages reload it.
  if (answer) call.app.emit("visits", Json(nullptr));
  return answer;
}

Answer retry(Call& call) { return acted(call, api::Method::Post, "/retry", api::Body::none()); }

}  // namespace app::cmd
