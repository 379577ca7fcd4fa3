// The store-key rule against a real Secret Service (gnome-keyring), checked
// from outside with secret-tool.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "parsed_key.hpp"
#include "platform/secret_keychain.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace {

// Runs a command; its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A command that cannot be started gives -1, like one ended by a signal, so neither can pass for
  // exit code 0.
  if (!pipe) return {"", -1};
  std::array<char, 256> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::optional<std::string> lookup() {
  auto [out, status] = run("secret-tool lookup service tallowmere.vault account key 2>/dev/null");
  // secret-tool exits with an error when it finds no item, which is told apart here from an item
  // that is found.
  if (status != 0) return std::nullopt;
  return out;
}

void clear_key() { run("secret-tool clear service tallowmere.vault account key 2>/dev/null"); }

void store_outside(const std::string& value) {
  // secret-tool reads the secret from its standard input, and printf %s adds no line break to it.
  // The value stands between single quotes in the shell command, so it must not contain one.
  run("printf %s '" + value + "' | secret-tool store --label=test service tallowmere.vault account key");
}

class RealKeychain : public ::testing::Test {
 protected:
  // The tests share the session's keyring and the same item, so each has to start and end without
  // it.
  void SetUp() override { clear_key(); }
  void TearDown() override { clear_key(); }
  platform::SecretKeychain keychain;
};

TEST_F(RealKeychain, FirstStartStoresAKeySecondKeepsItAndAForeignValueRunsLocked) {
  store::Store first = store::open_store("/v", keychain);
  EXPECT_FALSE(first.locked);
  auto stored = lookup();
  ASSERT_TRUE(stored) << "secret-tool does not see the item";
  EXPECT_TRUE(std::regex_match(*stored, std::regex("[0-9a-f]{64}"))) << *stored;
  // The key in use is the one that was stored, not a second one made beside it.
  EXPECT_EQ(*first.key, storetest::parsed_key(*stored));

  store::Store second = store::open_store("/v", keychain);
  EXPECT_FALSE(second.locked);
  EXPECT_EQ(*second.key, *first.key);
  // A later start reads the item and leaves it as it was.
  EXPECT_EQ(lookup(), stored);

  clear_key();
  store_outside("xyz");
  store::Store third = store::open_store("/v", keychain);
  // Only a missing item leads to a new key. One that is present but is no key makes the store run
  // locked.
  EXPECT_TRUE(third.locked);
  EXPECT_EQ(lookup(), "xyz") << "a value that is no key must be left alone";
}

TEST_F(RealKeychain, GetSetRemove) {
  // Two kinds of miss are kept apart: absent means there is no item, failed means there may be one
  // that could not be read. open_store makes a new key for the first and runs locked for the
  // second.
  EXPECT_EQ(keychain.get("tallowmere.vault", "key"), std::unexpected(base::Miss::absent));
  ASSERT_TRUE(keychain.set("tallowmere.vault", "key", "first"));
  ASSERT_TRUE(keychain.set("tallowmere.vault", "key", "second"));
  EXPECT_EQ(keychain.get("tallowmere.vault", "key"), "second");
  EXPECT_EQ(lookup(), "second");
  auto [listing, status] = run("secret-tool search --all service tallowmere.vault account key 2>&1");
  std::size_t items = 0;
  // Counts the items by the "secret = " line that secret-tool prints for each one it finds.
  for (std::size_t at = listing.find("secret = "); at != std::string::npos; at = listing.find("secret = ", at + 1))
    ++items;
  EXPECT_EQ(items, 1u) << "replacing made a second item:\n" << listing;
  // The service alone does not make a match; the account has to agree too.
  EXPECT_EQ(keychain.get("tallowmere.vault", "other"), std::unexpected(base::Miss::absent));

  ASSERT_TRUE(keychain.remove("tallowmere.vault", "key"));
  EXPECT_EQ(keychain.get("tallowmere.vault", "key"), std::unexpected(base::Miss::absent));
  EXPECT_TRUE(keychain.remove("tallowmere.vault", "key")) << "deleting nothing succeeds";
}

TEST_F(RealKeychain, ItemsMadeOutsideAreReadAndValuesThatAreNotTextFail) {
  store_outside("made-by-secret-tool");
  // The item was stored under a label of its own, "test", so it must be found by service and
  // account.
  EXPECT_EQ(keychain.get("tallowmere.vault", "key"), "made-by-secret-tool");
  ASSERT_TRUE(keychain.set("tallowmere.vault", "key", "replaced"));
  EXPECT_EQ(lookup(), "replaced");
  EXPECT_EQ(keychain.get("tallowmere.vault", "key"), "replaced");
  auto [listing, status] = run("secret-tool search --all service tallowmere.vault account key 2>&1");
  // The first and the last match are the same place, so there is no second one. That there is one
  // at all was shown by the lookup above.
  EXPECT_EQ(listing.find("secret = "), listing.rfind("secret = ")) << "a second item beside the outside one:\n" << listing;
  clear_key();
  clear_key();
  // Bytes that are not UTF-8 are no text: an error, never "absent".
  run("printf '\\377\\376' | secret-tool store --label=test service tallowmere.vault account key");
  // Octal 377 and 376 are the bytes 0xFF and 0xFE, neither of which can occur in UTF-8.
  EXPECT_EQ(keychain.get("tallowmere.vault", "key"), std::unexpected(base::Miss::failed));
  EXPECT_TRUE(store::open_store("/v", keychain).locked);
  EXPECT_TRUE(lookup().has_value()) << "the unreadable item must stay";
}

// Locking the collection would lock it for every other test of this
// session, so this one runs in a child with a D-Bus session and a keyring
// of its own.
constexpr const char* child_flag = "TALLOWMERE_LOCKED_KEYRING_CHILD";

TEST(LockedKeyring, ALockedCollectionLeavesTheItemUntouched) {
  // The test plays two parts. Without the flag it is the parent, which starts its own program
  // again in a new session and judges the result; with the flag it is the child and goes on to the
  // checks below.
  if (std::getenv(child_flag) == nullptr) {
    support::TempDir home;
    // Home, runtime and data folders all lie in the temporary folder, so the child's keyring
    // starts out empty. The outer session's bus address is removed, so the child cannot reach that
    // keyring by it.
    std::string env = "env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS " + std::string(child_flag) + "=1 HOME=" +
                      home.path().string() + " XDG_RUNTIME_DIR=" + home.path().string() + " XDG_DATA_HOME=" +
                      (home.path() / "data").string();
    // Resolved here because inside the shell /proc/self/exe would name a different program.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The first argument after a sh -c script becomes its $0, so exec "$0" starts this test
    // program in place of the shell, once the daemon has been started and unlocked.
    std::string command = env +
                          " dbus-run-session -- sh -c 'echo -n child-pass | gnome-keyring-daemon --unlock "
                          "--components=secrets >/dev/null 2>&1; exec \"$0\" "
                          "--gtest_filter=LockedKeyring.ALockedCollectionLeavesTheItemUntouched' " +
                          self + " 2>&1";
    auto [out, status] = run(command);
    EXPECT_EQ(status, 0) << out;
    // The exit code is not enough: GoogleTest also returns 0 when the filter matches no test, as
    // it would after a renaming.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }

  platform::SecretKeychain keychain;
  const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  ASSERT_TRUE(keychain.set("tallowmere.vault", "key", key));
  // The starting point: while the keyring is unlocked, the store uses exactly this key.
  ASSERT_EQ(*store::open_store("/v", keychain).key, storetest::parsed_key(key));

  GError* error = nullptr;
  // The collections have to be loaded here, as secret_service_get_collections returns nothing for
  // a service that has not loaded them.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  // The items under our two attributes: how many, and when they last changed
  // (both readable while locked).
  auto items = [&]() -> std::vector<guint64> {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, (gpointer) "service", (gpointer) "tallowmere.vault");
    g_hash_table_insert(attributes, (gpointer) "account", (gpointer) "key");
    // With no schema given, the attributes alone decide, and SECRET_SEARCH_ALL is needed to see a
    // second item, since otherwise one match at most comes back. Without the unlock flag the
    // search leaves a locked collection locked.
    GList* found = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
    g_hash_table_unref(attributes);
    std::vector<guint64> modified;
    for (GList* l = found; l; l = l->next) modified.push_back(secret_item_get_modified(SECRET_ITEM(l->data)));
    // Releases both the list and the reference held on each item; the times were copied out
    // before.
    g_list_free_full(found, g_object_unref);
    return modified;
  };
  auto before = items();
  ASSERT_EQ(before.size(), 1u);

  GList* collections = secret_service_get_collections(service);
  ASSERT_NE(collections, nullptr);
  gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  g_list_free_full(collections, g_object_unref);
  // The call returns how many collections it locked. With none locked, the checks below would
  // prove nothing.
  ASSERT_GT(locked, 0) << (error ? error->message : "");

  // Reported as absent, the locked item would lead open_store to make a new key and store it over
  // the old one.
  EXPECT_EQ(keychain.get("tallowmere.vault", "key"), std::unexpected(base::Miss::failed))
      << "a locked item read as absent";
  store::Store s = store::open_store("/v", keychain);
  EXPECT_TRUE(s.locked);
  // A locked store still carries a key, but not the stored one, which it could not read.
  EXPECT_NE(*s.key, storetest::parsed_key(key));
  EXPECT_EQ(items(), before) << "the item was replaced or another one made";
  g_object_unref(service);
}

}  // namespace
