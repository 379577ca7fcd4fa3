#include "main/links.hpp"

#include <algorithm>
#include <array>

#include "main/commands/bodies.hpp"
#include "settings.hpp"

namespace app {
namespace {

constexpr std::string_view mail_prefix = "mailto:";
constexpr std::array<std::string_view, 2> mail_fields{"subject=", "body="};

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool in_local_part(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; }
bool in_domain(char c) { return is_alnum(c) || c == '.' || c == '-'; }

// A control character or NUL could end the link early or split it in
// whatever program receives it.
bool has_control(std::string_view url) {
  return std::ranges::any_of(url, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool address_allowed(std::string address) {
  // Pages write the "@" and a plus sign percent-encoded; nothing else may be.
  replace_all(address, "%40", "@");
  replace_all(address, "%2B", "+");
  std::size_t at = address.find('@');
  if (at == std::string::npos) return false;
  std::string_view local = std::string_view(address).substr(0, at);
  std::string_view domain = std::string_view(address).substr(at + 1);
  if (local.empty() || !std::ranges::all_of(local, in_local_part)) return false;
  if (domain.empty() || !std::ranges::all_of(domain, in_domain)) return false;
  return domain.find('.') != std::string_view::npos;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_unreserved(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Only unreserved characters and percent escapes: a mail program cannot
// read a stray "&", "?", "#" or "%" as the start of something else, such
// as a second field or a header of its own.
bool percent_encoded(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (is_unreserved(value[i])) continue;
    if (value[i] != '%' || i + 2 >= value.size() || !is_hex(value[i + 1]) || !is_hex(value[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool query_allowed(std::string_view query) {
  std::array<bool, mail_fields.size()> seen{};
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      auto field = std::ranges::find_if(mail_fields, [&](std::string_view key) { return piece.starts_with(key); });
      if (field == mail_fields.end()) return false;
      bool& once = seen[static_cast<std::size_t>(field - mail_fields.begin())];
      // A second subject or body would leave it to the mail program which one counts.
      if (once || !percent_encoded(piece.substr(field->size()))) return false;
      once = true;
    }
    if (amp == std::string_view::npos) return true;
    query.remove_prefix(amp + 1);
  }
}

bool mail_allowed(std::string_view draft) {
  std::size_t question = draft.find('?');
  std::string_view address = draft.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : draft.substr(question + 1);
  return address_allowed(std::string(address)) && query_allowed(query);
}

}  // namespace

std::string site_prefix() { return std::string(settings::web_host) + "/"; }

bool link_allowed(std::string_view url, std::string_view site) {
  if (has_control(url)) return false;
  if (url.starts_with(site)) {
    std::string_view rest = url.substr(site.size());
    return rest.find("..") == std::string_view::npos && rest.find('@') == std::string_view::npos;
  }
  if (url.starts_with(mail_prefix)) return mail_allowed(url.substr(mail_prefix.size()));
  return false;
}

namespace cmd {

base::Answer open_link(Call& call) {
  std::string url = call.args.str("url");
  if (!link_allowed(url)) return std::unexpected("bad_link");
  // The link goes out exactly as the page sent it, not the decoded copy.
  base::Opener* desktop = call.app.opener();
  if (desktop == nullptr || !desktop->open(url)) return std::unexpected(cannot_open);
  return base::Json(nullptr);
}

}  // namespace cmd
}  // namespace app
