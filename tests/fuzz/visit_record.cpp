// Any bytes in a visit's record file: the strict reader refuses them or
// gives a record that writes out and reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto meta = store::parse_meta(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!meta) return 0;
  auto again = store::parse_meta(store::meta_json(*meta));
  if (!again || *again != *meta) std::abort();
  return 0;
}
