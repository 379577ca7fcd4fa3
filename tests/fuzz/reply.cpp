// Any bytes as a service reply: read as JSON (or refused), then shaped into
// the visit list and written out for a page, as the commands do.
#include <cstdint>

#include "api/reply_json.hpp"
#include "api/visit_rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json reply = api::parse_reply(api::Bytes(data, data + size));
  if (reply.is_null()) return 0;
  nlohmann::json rows = api::visit_rows(reply, reply);
  (void)rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
