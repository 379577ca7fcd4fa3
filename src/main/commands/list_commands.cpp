// visits, patients and templates: lists read from the service for the pages.
#include "api/answers.hpp"
#include "api/reply.hpp"
#include "api/visit_rows.hpp"
#include "main/commands.hpp"
#include "main/desk/desk.hpp"

namespace app::cmd {
namespace {

// The value under `key` of the reply at `path`, unchanged; null when the
// reply has no such key (or is not an object).
Answer listed(Call& call, std::string_view path, std::string_view key) {
  auto reply = call.desk->service->get(path);
  if (!reply) return api::failed(reply.error());
  return api::member_or_null(*reply, key);
}

}  // namespace

Answer visits(Call& call) {
  const api::Api& service = *call.desk->service;
  // The two lists are fetched at the same time; both must arrive.
  auto patients_task = call.app.runtime().spawn([&service] { return service.get("api/v1/patients"); });
  auto appointments = service.get("api/v1/appointments");
  auto patients = patients_task.take();
  if (!appointments) return api::failed(appointments.error());
  if (!patients) return std::unexpected(patients.error());  // the task itself failed
  if (!*patients) return api::failed(patients->error());
  return api::visit_rows(std::move(*appointments), **patients);
}

Answer patients(Call& call) { return listed(call, "api/v1/patients", "patients"); }

Answer templates(Call& call) { return listed(call, "api/v1/templates", "templates"); }

}  // namespace app::cmd
