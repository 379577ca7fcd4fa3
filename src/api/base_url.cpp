/*
 * Decides which base URL the client uses and which URLs a request may go to. base_url picks the
 * build's setting or, in a development build, an environment value that accepted_override lets
 * through. allowed_url judges a complete URL by curl's own parsing. Both rest on is_loopback_host
 * for plain http, so a change there widens or narrows the two together.
 */
#include "api/base_url.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "settings.hpp"

namespace api {
namespace {

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    std::size_t dot = host.find('.', pos);
    std::string_view part = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // At most three digits also keeps value at 999 or below, so the sum cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts == 4;
}

bool allowed_url(const std::string& url, bool dev_build) {
  struct Free {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, Free> parsed(curl_url());
  // With no flags set, curl does not guess a missing scheme, so text without one is refused.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != '\0';
  // The host as curl will connect to it, so that no second reading of the URL can differ.
  ok = ok && (std::string_view(scheme) == "https" ||
              (std::string_view(scheme) == "http" && dev_build && is_loopback_host(host)));
  // curl_url_get hands out copies that the caller owns, so they are freed on the refusing paths
  // too.
  curl_free(scheme);
  curl_free(host);
  return ok;
}

namespace {

// The host of an http URL's authority, without the port; nothing when the
// authority holds user information.
std::optional<std::string_view> http_host(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  // An IPv6 address contains colons itself, so its end is the bracket: "[::1]:8080" gives "[::1]".
  // Only a port may follow it.
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return std::nullopt;
    return authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

std::optional<std::string> accepted_override(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  if (starts_with_nocase(url, "https://")) {
    if (url.size() == 8) return std::nullopt;
    return std::string(url);
  }
  if (starts_with_nocase(url, "http://")) {
    auto host = http_host(url.substr(7));
    if (host && is_loopback_host(*host)) return std::string(url);
  }
  return std::nullopt;
}

std::string base_url() {
  if constexpr (settings::dev_build) {
    if (const char* env = std::getenv("TALLOWMERE_SERVICE_URL")) {
      // A refused value is passed over silently and the build's own setting applies.
      if (auto url = accepted_override(env)) return *url;
    }
  }
  return settings::web_host;
}

}  // namespace api
