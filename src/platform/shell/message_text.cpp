/*
 * Takes the text out of a JavaScript value, cheapest check first: the type, then the length, and
 * only then the conversion, whose buffer g_free releases.
 */
#include "platform/shell/message_text.hpp"

#include "platform/shell/invocation.hpp"

namespace platform::shell {
namespace {

// A string's `length` is its own and read without touching its characters.
double length_of(JSCValue* string) {
  JSCValue* length = jsc_value_object_get_property(string, "length");
  double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  // The property came as a new reference, dropped once its number is read.
  g_object_unref(length);
  return units;
}

}  // namespace

std::expected<Utf8Text, std::string_view> message_text(JSCValue* value, ToUtf8 convert) {
  if (!jsc_value_is_string(value)) return std::unexpected(malformed_message);
  if (length_of(value) > static_cast<double>(max_message_bytes)) return std::unexpected(oversize_message);
  Utf8Text text(convert(value), g_free);
  if (!text) return std::unexpected(malformed_message);
  return text;
}

}  // namespace platform::shell
