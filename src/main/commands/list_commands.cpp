// visits, patients and templates: lists read from the service for the pages.
#include "api/service.hpp"
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"

namespace app::cmd {

Answer visits(Call& call) { return api::answer(api::visit_list(*call.desk->service, call.app.runtime())); }

Answer patients(Call& call) { return api::answer(api::patients(*call.desk->service)); }

Answer templates(Call& call) { return api::answer(api::templates(*call.desk->service)); }

}  // namespace app::cmd
