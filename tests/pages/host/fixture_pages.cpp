/*
 * Loads a folder of pages into memory, compresses each file with Brotli and offers the result as
 * an asset table. The files are collected and sorted first, and the table that points into them is
 * built last. A file that cannot be opened or compressed ends the load with an error text.
 */
#include "fixture_pages.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace pagehost {
namespace fs = std::filesystem;

namespace {

// The same window size the build uses, so serving decodes them alike.
constexpr int window_bits = 22;
// Affects encoding time and size, not the decoded bytes. Keep it at 2 or more, where the output
// bound used below holds.
constexpr int quality = 5;

std::expected<std::vector<std::uint8_t>, std::string> compress(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Buffer iterators leave the stream state alone, so this catches the failbit of a failed open.
  if (!in.good() && !in.eof()) return std::unexpected("cannot read " + path.string());
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  std::size_t size = out.size();
  // size goes in as the capacity of out and comes back as the bytes written.
  if (!BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                             out.data()))
    return std::unexpected("cannot compress " + path.string());
  out.resize(size);
  return out;
}

}  // namespace

std::expected<FixturePages, std::string> FixturePages::read(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::unexpected(folder.string() + " is not a folder");
  FixturePages pages;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    auto stored = compress(entry.path());
    if (!stored) return std::unexpected(stored.error());
    // For folder "pages", "pages/a/b.html" gets the key "/a/b.html". size is the length before
    // compression.
    pages.files_.push_back(File{.key = "/" + fs::relative(entry.path(), folder).generic_string(),
                                .stored = std::move(*stored),
                                .size = static_cast<std::size_t>(entry.file_size())});
  }
  // Sorting after the table is built would leave its entries pointing at other files' contents.
  std::ranges::sort(pages.files_, {}, &File::key);
  // The table points into files_, whose elements stay in place when the
  // whole object moves.
  for (const File& file : pages.files_) pages.table_.push_back(config::Asset{file.key, file.stored, file.size});
  return pages;
}

config::Assets FixturePages::assets() const { return config::Assets{table_, config::app().assets.script_hashes}; }

}  // namespace pagehost
