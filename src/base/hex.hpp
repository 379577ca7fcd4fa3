// Bytes as lower-case hex text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace base {

// The text is made at its full length at once: it never grows, so a secret
// written this way leaves no partial copy behind in freed memory.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace base
