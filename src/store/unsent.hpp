// One visit folder of the store together with the store key: a plain value,
// holding no open file and no lock. Several values may name the same folder;
// all of them share the store's one key.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/key.hpp"
#include "store/meta.hpp"
#include "store/sealing.hpp"

namespace store {

class ReadFile;

class Unsent {
 public:
  Unsent(std::filesystem::path dir, SharedKey key) : dir_(std::move(dir)), key_(std::move(key)) {}

  const std::filesystem::path& dir() const { return dir_; }
  const SharedKey& key() const { return key_; }
  // The visit id: the folder's name as text (bad UTF-8 shown as U+FFFD).
  std::string id() const;

  std::expected<Bytes, std::string> seal(std::span<const std::uint8_t> plaintext) const;
  std::optional<Bytes> open(std::span<const std::uint8_t> sealed) const;
  // Reads the sealed file `name` of the folder and opens it; none when it is
  // missing, unreadable or not authentic.
  std::optional<Bytes> open_file(std::string_view name) const;

  // The record of the kept visit (visit.meta) and of the running one
  // (recording.meta), written sealed and durably.
  std::expected<void, std::string> save(const Meta& meta) const;
  std::expected<void, std::string> save_live(const Meta& meta) const;
  // The record in the sealed file `name` (visit.meta or recording.meta).
  std::optional<Meta> read_meta(std::string_view name) const;

  // The folder holds a sealed visit whose record reads: it waits for upload.
  bool exists() const;
  // The folder holds visit.sealed or visit.meta (neither is read).
  static bool has_sealed(const std::filesystem::path& dir);

  // Seals the finished recording's files and removes the plain ones.
  std::expected<void, std::string> keep(const Meta& meta) const;
  // Turns a folder whose recording was cut off into a kept visit when
  // enough of it survived; true when it did.
  bool recover() const;

  // Deletes the whole folder; never follows a link out of the store.
  bool remove() const;

 private:
  std::expected<void, std::string> save_to(std::string_view name, const Meta& meta) const;
  std::expected<void, std::string> seal_file(ReadFile& from, int folder, std::string_view to) const;
  // Why the folder did not open (errno): it is gone, or a link in its place.
  std::string folder_failure() const;
  void remove_file(std::string_view name) const;

  std::filesystem::path dir_;
  SharedKey key_;
};

}  // namespace store
