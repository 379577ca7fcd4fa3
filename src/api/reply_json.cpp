/*
 * Parses a reply body under a nesting limit and gives null for whatever breaks it.
 */
#include "api/reply_json.hpp"

namespace api {

nlohmann::json parse_reply(const Bytes& bytes) {
  bool too_deep = false;
  auto bounded = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    bool opens = event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start;
    // The outermost container opens at depth 0, so 64 nested levels pass and the 65th sets the
    // flag.
    if (opens && depth >= max_reply_depth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), bounded, false);
  if (too_deep || value.is_discarded()) return nullptr;
  return value;
}

}  // namespace api
