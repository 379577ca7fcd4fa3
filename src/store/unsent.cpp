/*
 * Ties a visit folder to sealing: records go out as JSON, are encrypted under the shared key and
 * written to the folder, and reading runs the same steps backwards. Each operation opens the
 * folder anew and reaches its files through that descriptor, so nothing stays open between calls.
 * Reads give an empty result at whichever step fails, while saves pass on a reason.
 */
#include "store/unsent.hpp"

#include "base/folder.hpp"
#include "base/posix_file.hpp"
#include "store/durable.hpp"
#include "store/files.hpp"
#include "store/removal.hpp"
#include "store/text.hpp"

namespace store {
namespace {

bool holds_file(const std::filesystem::path& dir, std::string_view name) {
  base::Fd folder = base::open_folder(dir);
  return folder.get() >= 0 && base::is_file_in(folder.get(), name);
}

}  // namespace

std::string Unsent::folder_failure() const {
  return base::errno_text("cannot open the visit folder " + dir_.filename().string());
}

std::string Unsent::id() const { return utf8_or_replaced(dir_.filename().native()); }

std::expected<Bytes, std::string> Unsent::seal(std::span<const std::uint8_t> plaintext) const {
  return store::seal(*key_, plaintext);
}

std::optional<Bytes> Unsent::open(std::span<const std::uint8_t> sealed) const { return store::open(*key_, sealed); }

std::optional<Bytes> Unsent::open_file(std::string_view name) const {
  base::Fd folder = base::open_folder(dir_);
  if (folder.get() < 0) return std::nullopt;
  auto file = ReadFile::open_at(folder.get(), name);
  if (!file) return std::nullopt;
  auto bytes = file->read_all();
  if (!bytes) return std::nullopt;
  // The buffer is moved in and decrypted where it lies, so a large recording is not held twice.
  return open_in_place(*key_, std::move(*bytes));
}

std::expected<void, std::string> Unsent::save(const Meta& meta) const { return save_to(files::visit_meta, meta); }

std::expected<void, std::string> Unsent::save_live(const Meta& meta) const {
  return save_to(files::recording_meta, meta);
}

std::expected<void, std::string> Unsent::save_to(std::string_view name, const Meta& meta) const {
  std::string text = meta_json(meta);
  // Sealing comes before the folder is touched, so a failure here leaves any earlier record as it
  // was.
  auto sealed = seal({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!sealed) return std::unexpected(sealed.error());
  base::Fd folder = base::open_folder(dir_);
  // folder_failure() describes errno, so it has to run before another call can change it.
  if (folder.get() < 0) return std::unexpected(folder_failure());
  return write_synced_at(folder.get(), name, *sealed);
}

std::optional<Meta> Unsent::read_meta(std::string_view name) const {
  auto plain = open_file(name);
  if (!plain) return std::nullopt;
  return parse_meta({reinterpret_cast<const char*>(plain->data()), plain->size()});
}

bool Unsent::exists() const {
  // The cheap look for the sealed file comes first; the record is decrypted and parsed only when
  // that file is there.
  if (!holds_file(dir_, files::visit_sealed)) return false;
  return read_meta(files::visit_meta).has_value();
}

bool Unsent::has_sealed(const std::filesystem::path& dir) {
  // Either file is enough, so a folder whose record no longer opens still counts here although
  // exists() says false.
  return holds_file(dir, files::visit_sealed) || holds_file(dir, files::visit_meta);
}

bool Unsent::remove() const { return remove_tree(dir_); }

void Unsent::remove_file(std::string_view name) const { remove_in_folder(dir_, name); }

}  // namespace store
