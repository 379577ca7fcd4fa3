// visits, patients and templates: lists read from the service for the pages.
#include "api/service.hpp"
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"

namespace app::cmd {

base::Answer visits(Call& call) { return api::answer(api::visit_list(*call.desk->service, call.app.runtime())); }

base::Answer patients(Call& call) { return api::answer(api::patients(*call.desk->service)); }

base::Answer templates(Call& call) { return api::answer(api::templates(*call.desk->service)); }

}  // namespace app::cmd
