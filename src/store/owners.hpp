// Who may act on a waiting visit: dropping a clinician's visits at sign-out
// and claiming a visit that has no owner.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace store {

// Deletes the waiting visits of `user` and those without an owner; with no
// user id known, only the ownerless ones. Other clinicians' visits and
// folders that are not waiting stay.
void drop_waiting(const Store& store, const std::optional<std::string>& user);

// Gives the visit `id` to `user` when it has no owner; a visit that has one
// is left as it is. "nothing_unsent" or "unreadable" on failure.
std::expected<void, std::string> claim(const Store& store, std::string_view id, const std::string& user);

}  // namespace store
