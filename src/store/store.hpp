// The visit store: the visits folder, the store key and whether that key is
// a temporary one. Built once at start and only read afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system/keychain.hpp"
#include "store/key.hpp"
#include "store/unsent.hpp"

namespace store {

struct Store {
  std::filesystem::path dir;  // the visits folder
  // Shared with every visit it hands out, never copied.
  SharedKey key;
  // A temporary key is in use: nothing sealed now can be opened after exit,
  // so nothing is recovered, expired or recorded.
  bool locked = false;

  // Every visit folder (a link to a folder is none), oldest id first; empty
  // when the folder is unlistable.
  std::vector<Unsent> all() const;
  // The folder named by an id from a page, when the id is well formed and
  // names a folder.
  std::optional<Unsent> visit(std::string_view id) const;
  // The visits that wait for upload, oldest id first.
  std::vector<Unsent> waiting() const;
  // Deletes visits older than three days (and empty or unlistable folders),
  // sparing `spare`; returns how many were old.
  std::size_t expire(const std::optional<std::string>& spare) const;
  std::size_t expire_at(const std::optional<std::string>& spare, std::chrono::system_clock::time_point now) const;
  // Creates a fresh visit folder.
  std::expected<Unsent, std::string> new_visit() const;
};

// An id a page may name a visit by: 1 to 32 ASCII letters, digits and "-".
bool is_page_id(std::string_view id);

// The store-key rule: the key kept in the keychain, a new key stored there
// when there is none, or else a temporary key (the store is then locked).
Store open_store(std::filesystem::path visits_dir, base::Keychain& keychain);

}  // namespace store
