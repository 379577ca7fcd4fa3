// What the stand-in's log may show of a request: never a token or a password.
#pragma once

#include <optional>
#include <string>

namespace standin {

// "Bearer ***" for a bearer token, "***" for anything else.
std::string masked_authorization(const std::string& value);

// The body as sent, or, when it holds a top-level "password" member, the
// body rewritten as compact JSON with that value replaced by "***". A body
// that cannot be read as JSON on the sign-in path is not shown at all.
std::string masked_body(const std::string& path, const std::string& body);

}  // namespace standin
