#include "platform/secret_keychain.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <memory>
#include <optional>

namespace platform {
namespace {

// No name matching: items made by other tools with the same two attributes
// are ours too, and ours are theirs.
const SecretSchema generic_password = {
    "com.wendfieldworks.tallowmere.GenericPassword",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ListFree>;

std::string describe(const GError* e, const char* fallback) {
  return e && e->message ? std::string(fallback) + ": " + e->message : std::string(fallback);
}

// The password as text, or none when the item gave no secret (its
// collection is locked) or holds bytes that are not UTF-8 text. The one
// copy made here is the caller's; libsecret wipes its own when the value
// is released.
std::optional<std::string> readable_text(SecretRetrievable* item) {
  GError* raw = nullptr;
  Value value(secret_retrievable_retrieve_secret_sync(item, nullptr, &raw));
  Error error(raw);
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  if (!data || !g_utf8_validate(data, static_cast<gssize>(length), nullptr)) return std::nullopt;
  return std::string(data, length);
}

// An item deleted after the Secret Service named it: by another thread of
// ours, when a session ends, or by another program.
bool already_gone(const GError* e) {
  return g_error_matches(e, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

// Every item of the service and account, locked ones included. A search
// fails whole when an item it found goes before it is read, so it looks
// again: each retry means an item is gone, and there were few.
constexpr int search_attempts = 4;

std::expected<ObjectList, Error> find_items(const std::string& service, const std::string& account) {
  for (int attempt = 1;; ++attempt) {
    GError* raw = nullptr;
    ObjectList items(secret_password_search_sync(&generic_password, SECRET_SEARCH_ALL, nullptr, &raw, "service",
                                                 service.c_str(), "account", account.c_str(), nullptr));
    Error error(raw);
    if (!error) return items;
    if (!already_gone(error.get()) || attempt == search_attempts) return std::unexpected(std::move(error));
  }
}

}  // namespace

std::expected<std::string, base::Miss> SecretKeychain::get(std::string_view service, std::string_view account) {
  std::string s(service), a(account);
  // A plain lookup answers "nothing" alike for a missing item and for one in
  // a locked collection. Searching every item, locked ones included, and
  // then asking each for its secret tells the two apart without ever
  // prompting to unlock.
  auto items = find_items(s, a);
  if (!items) return std::unexpected(base::Miss::failed);
  if (!*items) return std::unexpected(base::Miss::absent);
  for (GList* l = items->get(); l; l = l->next) {
    if (auto text = readable_text(SECRET_RETRIEVABLE(l->data))) return std::move(*text);
  }
  return std::unexpected(base::Miss::failed);
}

std::expected<void, std::string> SecretKeychain::set(std::string_view service, std::string_view account,
                                                     std::string_view value) {
  std::string s(service), a(account), v(value);
  GError* raw = nullptr;
  // An existing item gets the new secret in place, whoever made it: storing
  // anew would add a second item beside one made under another schema
  // name, and readers could go on finding the old value.
  auto items = find_items(s, a);
  Error search_error = items ? Error() : std::move(items.error());
  bool stored = false;
  if (search_error) {
    stored = false;
  } else if (*items && SECRET_IS_ITEM((*items)->data)) {
    SecretValue* secret = secret_value_new(v.data(), static_cast<gssize>(v.size()), "text/plain");
    stored = secret_item_set_secret_sync(SECRET_ITEM((*items)->data), secret, nullptr, &raw);
    secret_value_unref(secret);
  } else {
    std::string label = s + " (" + a + ")";
    stored = secret_password_store_sync(&generic_password, SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                        &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
  }
  Error error(raw);
  OPENSSL_cleanse(v.data(), v.capacity());
  if (!stored || error || search_error) {
    const GError* why = error ? error.get() : search_error.get();
    return std::unexpected(describe(why, "the keychain refused to store the item"));
  }
  return {};
}

std::expected<void, std::string> SecretKeychain::remove(std::string_view service, std::string_view account) {
  std::string s(service), a(account);
  // Each item is deleted on its own rather than through libsecret's clear,
  // which, when one of its deletions fails, completes its call twice (a
  // GLib critical, and an error for a clear that happened). A session's end
  // deletes the same entries from several threads at once, so a deletion
  // finding its item already gone is usual: gone is what was asked.
  auto items = find_items(s, a);
  if (!items) return std::unexpected(describe(items.error().get(), "the keychain refused to delete the item"));
  for (GList* l = items->get(); l; l = l->next) {
    // Locked items stay, as a clear leaves them: deleting one would ask to unlock.
    if (!SECRET_IS_ITEM(l->data) || secret_item_get_locked(SECRET_ITEM(l->data))) continue;
    GError* raw = nullptr;
    secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &raw);
    Error error(raw);
    if (error && !already_gone(error.get()))
      return std::unexpected(describe(error.get(), "the keychain refused to delete the item"));
  }
  return {};
}

}  // namespace platform
