// ask, ask_answer and ask_latest: free-text questions to the service. The
// replies go to the pages as they came.
#include "api/service.hpp"
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"

namespace app::cmd {

base::Answer ask(Call& call) { return api::answer(api::ask(*call.desk->service, call.args.str("question"))); }

base::Answer ask_answer(Call& call) { return api::answer(api::ask_answer(*call.desk->service, call.args.str("id"))); }

base::Answer ask_latest(Call& call) { return api::answer(api::ask_latest(*call.desk->service)); }

}  // namespace app::cmd
