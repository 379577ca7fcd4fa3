/*
 * Turns a method, path and body into one HTTPS exchange and its outcome into a value or an
 * ApiError. The public calls all pass through request, which checks the URL, adds the headers and
 * sorts the status; send then hands out the raw body and json the parsed one. The keychain tokens
 * are the shared state: read for each request, and cleared on a 401.
 */
#include "api/api.hpp"

#include <memory>
#include <vector>

#include "api/base_url.hpp"
#include "api/reply_json.hpp"
#include "settings.hpp"

namespace api {
namespace {

constexpr std::string_view auth_prefix = "api/auth";
// A 401 here means wrong credentials or an ended session: no event.
constexpr std::string_view sign_prefix = "api/auth/sign-";

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A byte below 0x20 other than tab, or DEL: it would split or forge a header.
bool has_control(std::string_view value) {
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) return true;
  }
  return false;
}

}  // namespace

// client_ is built from options_, not from the moved-from parameter, so options_ must stay
// declared before client_ in the class.
Api::Api(std::string base_url, base::Keychain& keychain, Options options)
    : tokens(keychain),
      base_(without_trailing_slashes(std::move(base_url))),
      options_(std::move(options)),
      client_({options_.connect_timeout, options_.ca_file, options_.max_reply_bytes}) {}

Result<Reply> Api::request(Method method, std::string_view path, const Body& body) const {
  // The base has lost its trailing slashes and the path has no leading one, so exactly one slash
  // joins them.
  std::string url = base_ + "/" + std::string(path);
  // Checked before the token is read, so a refused URL never gets as far as the headers.
  if (!allowed_url(url, settings::dev_build)) return std::unexpected(ApiError::offline());
  auto timeout = body.is_upload() ? options_.upload_timeout : options_.request_timeout;

  std::vector<Header> headers;
  if (auto token = tokens.get(Tokens::token)) headers.emplace_back("authorization", "Bearer " + *token);
  if (path.starts_with(auth_prefix)) headers.emplace_back("origin", base_);
  for (const auto& [name, value] : headers)
    if (has_control(value)) return std::unexpected(ApiError::offline());

  auto reply = client_.exchange(method, url, headers, body, timeout);
  if (!reply) return std::unexpected(ApiError::offline());
  if (reply->status == 401) {
    // Cleared before the callback runs, so on_signed_out already finds the session gone.
    tokens.clear();
    if (!path.starts_with(sign_prefix)) on_signed_out();
    return std::unexpected(ApiError::signed_out());
  }
  if (reply->status >= 200 && reply->status <= 299) return std::move(*reply);
  // Any other status keeps its number: a 404 becomes server(404).
  return std::unexpected(ApiError::server(static_cast<std::uint16_t>(reply->status)));
}

Result<Bytes> Api::send(Method method, std::string_view path, const Body& body) const {
  auto reply = request(method, path, body);
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

Result<nlohmann::json> Api::json(Method method, std::string_view path, const Body& body) const {
  auto reply = request(method, path, body);
  if (!reply) return std::unexpected(reply.error());
  // Answered as null before the parser sees the body, just as malformed JSON is.
  if (reply->oversized) return nlohmann::json(nullptr);
  return parse_reply(reply->body);
}

Result<nlohmann::json> Api::get(std::string_view path) const { return json(Method::Get, path, Body::none()); }

}  // namespace api
