// The service sequences behind sign-in and the account details.
#include "api/api.hpp"
#include "api/reply.hpp"
#include "api/trim.hpp"

namespace api {
namespace {

// The id of the first organization of the list: the clinic made active.
const std::string* first_clinic(const nlohmann::json& list) {
  if (!list.is_array() || list.empty()) return nullptr;
  return string_member(list.front(), "id");
}

}  // namespace

Result<void> Api::sign_in(std::string_view email, std::string_view password) const {
  nlohmann::json credentials{{"email", trim(email)}, {"password", std::string(password)}};
  auto reply = json(Method::Post, "api/auth/sign-in/email", Body::json(std::move(credentials)));
  if (!reply) return std::unexpected(reply.error());

  const std::string* token = string_member(*reply, "token");
  if (token == nullptr) return std::unexpected(ApiError::server(500));
  tokens.set(Tokens::token, *token);
  const nlohmann::json* user = object_member(*reply, "user");
  const std::string* id = user ? string_member(*user, "id") : nullptr;
  // A user id left by an earlier clinician must not stand beside this token:
  // visits would be recorded and sent under their id. Without one here, the
  // id is fetched from the session when first needed.
  tokens.set(Tokens::user, id ? std::optional<std::string_view>(*id) : std::nullopt);

  auto clinics = get("api/auth/organization/list");
  if (!clinics) {
    tokens.clear();
    return std::unexpected(clinics.error());
  }
  const std::string* clinic = first_clinic(*clinics);
  if (clinic == nullptr) {
    tokens.clear();
    return std::unexpected(ApiError::no_clinic());
  }
  auto active =
      send(Method::Post, "api/auth/organization/set-active", Body::json(nlohmann::json{{"organizationId", *clinic}}));
  if (!active) {
    tokens.clear();
    return std::unexpected(active.error());
  }
  return {};
}

Result<nlohmann::json> Api::me() const {
  auto session = get("api/auth/get-session");
  if (!session) return std::unexpected(session.error());
  if (session->is_null()) {
    tokens.clear();
    return std::unexpected(ApiError::signed_out());
  }
  const nlohmann::json* user = object_member(*session, "user");
  nlohmann::json name = user ? member_or_null(*user, "name") : nlohmann::json(nullptr);
  nlohmann::json email = user ? member_or_null(*user, "email") : nlohmann::json(nullptr);

  // The clinic is a nicety: without it the rest still answers.
  auto clinic = get("api/auth/organization/get-full-organization");
  nlohmann::json clinic_name = clinic ? member_or_null(*clinic, "name") : nlohmann::json(nullptr);
  return nlohmann::json{{"clinic", std::move(clinic_name)}, {"email", std::move(email)}, {"name", std::move(name)}};
}

}  // namespace api
