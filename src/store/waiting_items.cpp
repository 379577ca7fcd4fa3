/*
 * Turns waiting visits into JSON rows for the session report and counts the folders that cannot be
 * read. The overload that takes a store passes its waiting list to the one that takes a vector,
 * which reads each record again and gives those that read to waiting_item.
 */
#include "store/waiting_items.hpp"

#include "store/files.hpp"

namespace store {

nlohmann::json waiting_item(const std::string& id, const Meta& meta, const std::optional<std::string>& user) {
  nlohmann::json item = nlohmann::json::object();
  item["at"] = meta.consent_at ? nlohmann::json(*meta.consent_at) : nlohmann::json(nullptr);
  item["id"] = id;
  item["name"] = meta.patient_name ? nlohmann::json(*meta.patient_name) : nlohmann::json(nullptr);
  // With no known user, an owned visit counts as theirs: owner usr-1 gives true for user none and
  // false for user usr-1. Without an owner this is false and unowned is true.
  item["theirs"] = meta.owner.has_value() && (!user || *meta.owner != *user);
  item["unowned"] = !meta.owner.has_value();
  return item;
}

nlohmann::json waiting_items(const Store& store, const std::optional<std::string>& user) {
  return waiting_items(store.waiting(), user);
}

nlohmann::json waiting_items(const std::vector<Unsent>& waiting, const std::optional<std::string>& user) {
  nlohmann::json items = nlohmann::json::array();
  for (const Unsent& visit : waiting) {
    // The record may have changed since the listing; such a visit shows
    // no item rather than a wrong one.
    if (auto meta = visit.read_meta(files::visit_meta)) items.push_back(waiting_item(visit.id(), *meta, user));
  }
  return items;
}

std::size_t unreadable_count(const Store& store) {
  std::size_t count = 0;
  for (const Unsent& visit : store.all()) {
    if (Unsent::has_sealed(visit.dir()) && !visit.exists()) ++count;
  }
  return count;
}

}  // namespace store
