// ask, ask_answer and ask_latest: free-text questions to the service. The
// replies go to the pages as they came.
#include "api/answers.hpp"
#include "api/paths.hpp"
#include "api/reply.hpp"
#include "main/commands.hpp"
#include "main/desk/desk.hpp"

namespace app::cmd {

Answer ask(Call& call) {
  Json body{{"question", call.args.str("question")}};
  auto reply = call.desk->service->json(api::Method::Post, "api/v1/ask", api::Body::json(std::move(body)));
  if (!reply) return api::failed(reply.error());
  return std::move(*reply);
}

Answer ask_answer(Call& call) {
  auto path = api::ask_path(call.args.str("id"));
  if (!path) return std::unexpected(path.error());
  auto reply = call.desk->service->get(*path);
  if (!reply) return api::failed(reply.error());
  return std::move(*reply);
}

Answer ask_latest(Call& call) {
  auto reply = call.desk->service->get("api/v1/ask");
  if (!reply) return api::failed(reply.error());
  return api::member_or_null(*reply, "latest");
}

}  // namespace app::cmd
