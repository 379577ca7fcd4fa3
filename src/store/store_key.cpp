// The store-key rule, applied once at start.
#include <cstdlib>
#include <string>

#include "store/store.hpp"

namespace store {
namespace {

constexpr std::string_view key_service = "tallowmere.vault";
constexpr std::string_view key_account = "key";

struct KeyChoice {
  SharedKey key;
  bool locked;
};

// Without fresh random bytes there is no key that would be safe to use, not
// even for this run: stopping is the only honest outcome.
std::string new_key_text() {
  auto text = new_key();
  if (!text) std::abort();
  return std::move(*text);
}

// The key of a text, made where it will stay; the text does not outlive it.
SharedKey key_of(std::string& text) {
  std::shared_ptr<Key> key = locked_key();
  bool parsed = parse_key(text, *key);
  wipe(text);
  return parsed ? key : nullptr;
}

SharedKey fresh_key() {
  std::string text = new_key_text();
  return key_of(text);
}

KeyChoice temporary() { return {fresh_key(), true}; }

KeyChoice choose_key(base::Keychain& keychain) {
  auto stored = keychain.get(key_service, key_account);
  if (stored) {
    // A value that does not parse is left exactly as it is: it may be a key
    // someone can still repair, and replacing it would orphan every visit.
    if (SharedKey key = key_of(*stored)) return {std::move(key), false};
    return temporary();
  }
  // Locked, denied or unreadable is not "absent": a new key here would
  // make every visit sealed so far unreadable.
  if (stored.error() != base::Miss::absent) return temporary();

  std::string text = new_key_text();
  bool kept = keychain.set(key_service, key_account, text).has_value();
  SharedKey key = key_of(text);
  if (!kept) return temporary();  // a second, fresh key, never the one that was not kept
  return {std::move(key), false};
}

}  // namespace

Store open_store(std::filesystem::path visits_dir, base::Keychain& keychain) {
  KeyChoice choice = choose_key(keychain);
  return Store{std::move(visits_dir), std::move(choice.key), choice.locked};
}

}  // namespace store
