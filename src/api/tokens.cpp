/*
 * Reads and writes the system keychain on each call, the entry choosing the account name; clear
 * goes through set with no value, which removes the item.
 */
#include "api/tokens.hpp"

#include "api/utf8.hpp"

namespace api {
namespace {

constexpr std::string_view service = "tallowmere.session";

std::string_view account(Tokens::Entry entry) { return entry == Tokens::token ? "token" : "user"; }

}  // namespace

std::optional<std::string> Tokens::get(Entry entry) const {
  auto value = keychain_->get(service, account(entry));
  // Checked here because stored bytes may be anything, while callers receive the value as text.
  if (!value || !is_utf8(*value)) return std::nullopt;
  return std::move(*value);
}

void Tokens::set(Entry entry, std::optional<std::string_view> value) const {
  auto done = value ? keychain_->set(service, account(entry), *value) : keychain_->remove(service, account(entry));
  (void)done;  // nothing to do about a keychain that refuses
}

void Tokens::clear() const {
  set(token, std::nullopt);
  set(user, std::nullopt);
}

}  // namespace api
