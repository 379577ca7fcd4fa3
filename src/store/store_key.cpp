// The store-key rule, applied once at start.
#include <cstdlib>

#include "store/store.hpp"

namespace store {
namespace {

constexpr std::string_view key_service = "tallowmere.vault";
constexpr std::string_view key_account = "key";

struct KeyChoice {
  Key key;
  bool locked;
};

Key fresh_key() {
  // Without fresh random bytes there is no key that would be safe to use,
  // not even for this run: stopping is the only honest outcome.
  auto text = new_key();
  if (!text) std::abort();
  return *parse_key(*text);
}

KeyChoice temporary() { return {fresh_key(), true}; }

KeyChoice choose_key(platform::Keychain& keychain) {
  auto stored = keychain.get(key_service, key_account);
  if (stored) {
    // A value that does not parse is left exactly as it is: it may be a key
    // someone can still repair, and replacing it would orphan every visit.
    if (auto key = parse_key(*stored)) return {*key, false};
    return temporary();
  }
  // Locked, denied or unreadable is not "absent": a new key here would
  // make every visit sealed so far unreadable.
  if (stored.error() != platform::Miss::absent) return temporary();

  auto text = new_key();
  if (!text) std::abort();
  if (!keychain.set(key_service, key_account, *text)) return temporary();  // a second, fresh key
  return {*parse_key(*text), false};
}

}  // namespace

Store open_store(std::filesystem::path visits_dir, platform::Keychain& keychain) {
  KeyChoice choice = choose_key(keychain);
  return Store{std::move(visits_dir), choice.key, choice.locked};
}

}  // namespace store
