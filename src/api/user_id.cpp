#include "api/api.hpp"
#include "api/reply.hpp"

namespace api {

Result<std::string> Api::user_id() const {
  if (auto stored = tokens.get(Tokens::user)) return *stored;
  auto session = get("api/auth/get-session");
  if (!session) return std::unexpected(session.error());
  const nlohmann::json* user = object_member(*session, "user");
  const std::string* id = user ? string_member(*user, "id") : nullptr;
  // No live session, or a reply of a shape we cannot trust: the entries stay as they are.
  if (id == nullptr) return std::unexpected(ApiError::signed_out());
  tokens.set(Tokens::user, *id);
  return *id;
}

}  // namespace api
