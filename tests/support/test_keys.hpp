// Store keys for tests, held as the program holds its own (see store/key.hpp).
#pragma once

#include <cstdint>

#include "store/key.hpp"

namespace support {

inline store::SharedKey filled_key(std::uint8_t fill) {
  auto key = store::locked_key();
  key->fill(fill);
  return key;
}

}  // namespace support
