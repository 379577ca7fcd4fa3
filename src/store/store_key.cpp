// The store-key rule, applied once at start.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "store/store.hpp"

namespace store {
namespace {

constexpr std::string_view key_service = "tallowmere.vault";
constexpr std::string_view key_account = "key";

struct KeyChoice {
  Key key;
  bool locked;
};

// Key texts do not outlive their use.
void wipe(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

// Without fresh random bytes there is no key that would be safe to use, not
// even for this run: stopping is the only honest outcome.
std::string new_key_text() {
  auto text = new_key();
  if (!text) std::abort();
  return std::move(*text);
}

Key fresh_key() {
  std::string text = new_key_text();
  Key key = *parse_key(text);
  wipe(text);
  return key;
}

KeyChoice temporary() { return {fresh_key(), true}; }

KeyChoice choose_key(platform::Keychain& keychain) {
  auto stored = keychain.get(key_service, key_account);
  if (stored) {
    // A value that does not parse is left exactly as it is: it may be a key
    // someone can still repair, and replacing it would orphan every visit.
    auto key = parse_key(*stored);
    wipe(*stored);
    if (key) return {*key, false};
    return temporary();
  }
  // Locked, denied or unreadable is not "absent": a new key here would
  // make every visit sealed so far unreadable.
  if (stored.error() != platform::Miss::absent) return temporary();

  std::string text = new_key_text();
  bool kept = keychain.set(key_service, key_account, text).has_value();
  Key key = *parse_key(text);
  wipe(text);
  if (!kept) return temporary();  // a second, fresh key, never the one that was not kept
  return {key, false};
}

}  // namespace

Store open_store(std::filesystem::path visits_dir, platform::Keychain& keychain) {
  KeyChoice choice = choose_key(keychain);
  return Store{std::move(visits_dir), choice.key, choice.locked};
}

}  // namespace store
