// What the session report shows of the store: one item per waiting visit,
// telling whose visit it is, and the count of folders that cannot be read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/meta.hpp"
#include "store/store.hpp"

namespace store {

// {at, id, name, theirs, unowned} for a visit of `id` with record `meta`,
// as seen by the clinician `user` (none when no user id is known).
nlohmann::json waiting_item(const std::string& id, const Meta& meta, const std::optional<std::string>& user);

// The items of every waiting visit whose record still reads, oldest first.
nlohmann::json waiting_items(const Store& store, const std::optional<std::string>& user);
// The same for the visits `waiting`, in their order.
nlohmann::json waiting_items(const std::vector<Unsent>& waiting, const std::optional<std::string>& user);

// Folders that hold sealed files but no readable visit.
std::size_t unreadable_count(const Store& store);

}  // namespace store
