// A 2xx reply body read as one JSON text, the one way every service reply
// becomes a value.
#pragma once

#include <nlohmann/json.hpp>

#include "api/body.hpp"

namespace api {

// Deeper than any reply of the service; a reply nested far deeper would
// exhaust the stack when it is copied or written out for a page.
inline constexpr int max_reply_depth = 64;

// The bytes as one JSON text, or null for anything malformed: not JSON, or
// nested deeper than max_reply_depth (the parser keeps its own depth on the
// heap; the check stops the value from being built at all).
nlohmann::json parse_reply(const Bytes& bytes);

}  // namespace api
