// The store-key rule against the in-memory keychain, one row per state of
// the keychain.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parsed_key.hpp"
#include "store/store.hpp"
#include "support/fake_keychain.hpp"

namespace {

constexpr const char* service = "tallowmere.vault";
constexpr const char* account = "key";
// The 64 hex digits spell 32 bytes, the length the creation test below expects of a stored value.
const std::string good = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Writes down every value the store tried to keep, refused or not.
class Recording final : public base::Keychain {
 public:
  explicit Recording(fake::Keychain& inner) : inner_(inner) {}
  std::expected<std::string, base::Miss> get(std::string_view s, std::string_view a) override {
    return inner_.get(s, a);
  }
  std::expected<void, std::string> set(std::string_view s, std::string_view a, std::string_view v) override {
    // Noted before forwarding, so a refused set is kept here as well, whereas the fake's own
    // writes() counts only calls it accepted.
    attempts.emplace_back(v);
    return inner_.set(s, a, v);
  }
  std::expected<void, std::string> remove(std::string_view s, std::string_view a) override {
    removals++;
    return inner_.remove(s, a);
  }
  std::vector<std::string> attempts;
  int removals = 0;

 private:
  // Borrowed, not owned: the fake keychain must outlive this wrapper, so the tests declare it
  // first.
  fake::Keychain& inner_;
};

struct Row {
  const char* name;
  // Run on the bare fake before Recording wraps it, so seeding an item never shows up as an
  // attempt.
  std::function<void(fake::Keychain&)> arrange;
  bool locked;
  // A row with locked false must set this, because the key check dereferences it. With nullopt the
  // peek is skipped.
  std::optional<std::string> item_after;  // nullopt: no readable item
  int attempts;
};

TEST(StoreKeyRule, OneRowPerKeychainState) {
  // A failed read must not lead to a write: only the last row, where get reports absent, expects
  // an attempt. The locked and unreadable rows get Miss::failed and expect none.
  const Row rows[] = {
      {"stored key", [](fake::Keychain& k) { k.put(service, account, good); }, false, good, 0},
      {"stored key in upper case", [](fake::Keychain& k) { k.put(service, account, "AB" + good.substr(2)); }, false,
       "AB" + good.substr(2), 0},
      {"value that is no key", [](fake::Keychain& k) { k.put(service, account, "xyz"); }, true, "xyz", 0},
      {"locked keychain", [](fake::Keychain& k) {
         k.put(service, account, good);
         k.set_mode(fake::Keychain::Mode::locked);
       }, true, std::nullopt, 0},
      {"locked keychain with no item", [](fake::Keychain& k) { k.set_mode(fake::Keychain::Mode::locked); }, true,
       std::nullopt, 0},
      {"unreadable value", [](fake::Keychain& k) { k.put_unreadable(service, account); }, true, std::nullopt, 0},
      {"absent, store refused", [](fake::Keychain& k) { k.set_mode(fake::Keychain::Mode::refuse_set); }, true,
       std::nullopt, 1},
  };
  for (const Row& row : rows) {
    fake::Keychain keychain;
    row.arrange(keychain);
    Recording recording(keychain);
    store::Store s = store::open_store("/nowhere/visits", recording);
    EXPECT_EQ(s.locked, row.locked) << row.name;
    EXPECT_EQ(s.dir, std::filesystem::path("/nowhere/visits")) << row.name;
    EXPECT_EQ(static_cast<int>(recording.attempts.size()), row.attempts) << row.name;
    EXPECT_EQ(recording.removals, 0) << row.name;
    keychain.set_mode(fake::Keychain::Mode::normal);
    if (row.item_after) EXPECT_EQ(keychain.peek(service, account), row.item_after) << row.name;
    // The key in use has to be the one in the keychain. With zero attempts expected, the
    // upper-case item is read as it stands and not rewritten.
    if (!row.locked) EXPECT_EQ(*s.key, storetest::parsed_key(*row.item_after)) << row.name;
    if (row.locked) EXPECT_NE(*s.key, store::Key{}) << row.name << ": a temporary key is random";
  }
}

TEST(StoreKeyRule, AbsentKeyIsCreatedStoredAndReadBackNextStart) {
  fake::Keychain keychain;
  store::Store first = store::open_store("/v", keychain);
  EXPECT_FALSE(first.locked);
  auto stored = keychain.peek(service, account);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 64u);
  EXPECT_EQ(*first.key, storetest::parsed_key(*stored));

  store::Store second = store::open_store("/v", keychain);
  EXPECT_FALSE(second.locked);
  EXPECT_EQ(*second.key, *first.key);
  // Two starts, one write: the second has to read the first one's item. Removals count as writes
  // too, so this also rules out a delete.
  EXPECT_EQ(keychain.writes(), 1);
}

TEST(StoreKeyRule, ARefusedStoreFallsBackToASecondFreshKey) {
  fake::Keychain keychain;
  // Reads still work in this mode, so get on the empty keychain reports absent and the store goes
  // on to try a set that fails.
  keychain.set_mode(fake::Keychain::Mode::refuse_set);
  Recording recording(keychain);
  store::Store s = store::open_store("/v", recording);
  ASSERT_EQ(recording.attempts.size(), 1u);
  EXPECT_TRUE(s.locked);
  EXPECT_NE(*s.key, storetest::parsed_key(recording.attempts[0])) << "the key that could not be kept is never used";
}

TEST(StoreKeyRule, TemporaryKeysDifferFromStartToStart) {
  fake::Keychain keychain;
  keychain.set_mode(fake::Keychain::Mode::locked);
  // Both Store temporaries live until the full expression ends, so the dereferenced keys stay
  // valid while they are compared.
  EXPECT_NE(*store::open_store("/v", keychain).key, *store::open_store("/v", keychain).key);
}

}  // namespace
