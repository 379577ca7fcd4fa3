#include "api/api.hpp"

#include <curl/curl.h>

#include <memory>
#include <vector>

namespace api {
namespace {

constexpr std::string_view auth_prefix = "api/auth";
// A 401 here means wrong credentials or an ended session: no event.
constexpr std::string_view sign_prefix = "api/auth/sign-";

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// An absolute http or https URL with a host, as curl reads it.
bool usable_url(const std::string& url) {
  struct Free {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, Free> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != '\0' &&
            (std::string_view(scheme) == "https" || std::string_view(scheme) == "http");
  curl_free(scheme);
  curl_free(host);
  return ok;
}

// A byte below 0x20 other than tab, or DEL: it would split or forge a header.
bool has_control(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) return true;
  }
  return false;
}

}  // namespace

Api::Api(std::string base_url, platform::Keychain& keychain, Options options)
    : tokens(keychain),
      base_(without_trailing_slashes(std::move(base_url))),
      options_(std::move(options)),
      client_({options_.connect_timeout, options_.ca_file}) {}

Result<Bytes> Api::send(Method method, std::string_view path, Body body) const {
  std::string url = base_ + "/" + std::string(path);
  if (!usable_url(url)) return std::unexpected(ApiError::offline());
  auto timeout = body.is_upload() ? options_.upload_timeout : options_.request_timeout;

  std::vector<Header> headers;
  if (auto token = tokens.get(Tokens::token)) headers.emplace_back("authorization", "Bearer " + *token);
  if (path.starts_with(auth_prefix)) headers.emplace_back("origin", base_);
  for (const auto& [name, value] : headers)
    if (has_control(value)) return std::unexpected(ApiError::offline());

  auto reply = client_.exchange(method, url, headers, std::move(body), timeout);
  if (!reply) return std::unexpected(ApiError::offline());
  if (reply->status == 401) {
    tokens.clear();
    if (!path.starts_with(sign_prefix)) on_signed_out();
    return std::unexpected(ApiError::signed_out());
  }
  if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
  return std::unexpected(ApiError::server(static_cast<std::uint16_t>(reply->status)));
}

Result<nlohmann::json> Api::json(Method method, std::string_view path, Body body) const {
  auto bytes = send(method, path, std::move(body));
  if (!bytes) return std::unexpected(bytes.error());
  nlohmann::json value = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (value.is_discarded()) return nlohmann::json(nullptr);
  return value;
}

Result<nlohmann::json> Api::get(std::string_view path) const { return json(Method::Get, path, Body::none()); }

}  // namespace api
