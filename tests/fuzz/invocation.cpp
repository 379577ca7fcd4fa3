// Any text as a page's message: refused in the shell's words, or a command
// name with its arguments, which an answer can carry back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/shell/invocation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto invocation =
      platform::shell::parse_invocation(std::string_view(reinterpret_cast<const char*>(data), size), "key");
  if (!invocation) {
    if (invocation.error().empty()) std::abort();
    return 0;
  }
  if (invocation->cmd.empty()) std::abort();
  (void)platform::shell::encode_reply(base::Answer(invocation->args));
  return 0;
}
