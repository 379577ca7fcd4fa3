/*
 * Copies whole files to and from strings through binary streams, so line endings and zero bytes
 * come through unchanged.
 */
#include "support/text_files.hpp"

#include <fstream>
#include <iterator>

namespace support {

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace support
