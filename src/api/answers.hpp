// How the service commands answer a page: a value, or only the code of a
// failed request (nothing of an error reply ever reaches a page).
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "api/error.hpp"
#include "base/answer.hpp"

namespace api {

// A value, or the code a page gets for what failed.
template <class T>
using Coded = std::expected<T, std::string>;

inline base::Answer failed(const ApiError& error) { return std::unexpected(code(error)); }

// A request's outcome as a command's answer: its value (null for none), or
// its code.
template <class T, class E>
base::Answer answer(std::expected<T, E> outcome) {
  if (!outcome) {
    if constexpr (std::is_same_v<E, ApiError>)
      return failed(outcome.error());
    else
      return std::unexpected(std::move(outcome.error()));
  }
  if constexpr (std::is_void_v<T>)
    return base::Json(nullptr);
  else
    return base::Json(std::move(*outcome));
}

}  // namespace api
