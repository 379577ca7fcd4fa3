/*
 * Decides by the owner in each visit's sealed record whether a waiting visit may be deleted at
 * sign-out or given to a clinician.
 */
#include "store/owners.hpp"

#include "store/files.hpp"

namespace store {

void drop_waiting(const Store& store, const std::optional<std::string>& user) {
  for (const Unsent& visit : store.waiting()) {
    auto meta = visit.read_meta(files::visit_meta);
    // Without a readable record the owner is unknown, so the visit stays.
    if (!meta) continue;
    bool ownerless = !meta->owner;
    bool theirs_to_drop = user && meta->owner == *user;
    if (ownerless || theirs_to_drop) visit.remove();
  }
}

std::expected<void, std::string> claim(const Store& store, std::string_view id, const std::string& user) {
  auto visit = store.visit(id);
  if (!visit) return std::unexpected(std::string("nothing_unsent"));
  auto meta = visit->read_meta(files::visit_meta);
  if (!meta) return std::unexpected(std::string("unreadable"));
  // Succeeds even when the owner is someone else; callers cannot tell from the result.
  if (meta->owner) return {};  // an owner, once set, never changes
  meta->owner = user;
  if (!visit->save(*meta)) return std::unexpected(std::string("unreadable"));
  return {};
}

}  // namespace store
