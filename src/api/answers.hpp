// How the service commands answer a page: a value, or only the code of a
// failed request (nothing of an error reply ever reaches a page).
#pragma once

#include "api/error.hpp"
#include "base/answer.hpp"

namespace api {

inline app::Answer failed(const ApiError& error) { return std::unexpected(code(error)); }

}  // namespace api
