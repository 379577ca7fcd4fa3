// Folder names as text for the pages.
#pragma once

#include <string>
#include <string_view>

namespace store {

// `bytes` with every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string utf8_or_replaced(std::string_view bytes);

}  // namespace store
