// A page message's text, taken out of the JavaScript value WebKit hands the
// shell. Converting a string to UTF-8 costs its whole size in time and
// memory, so a string too long for any message is refused before that.
#pragma once

#include <glib.h>
#include <jsc/jsc.h>

#include <expected>
#include <memory>
#include <string_view>

namespace platform::shell {

using Utf8Text = std::unique_ptr<char, decltype(&g_free)>;
// How the text is converted (jsc_value_to_string; tests count the calls).
using ToUtf8 = char* (*)(JSCValue*);

// The text of `value`, which must be a string, or the shell's words for why
// not: a string whose length in UTF-16 units passes max_message_bytes has at
// least that many bytes in UTF-8 and is refused unconverted; a shorter one
// may still convert to more, which parse_invocation then refuses.
std::expected<Utf8Text, std::string_view> message_text(JSCValue* value, ToUtf8 convert = jsc_value_to_string);

}  // namespace platform::shell
