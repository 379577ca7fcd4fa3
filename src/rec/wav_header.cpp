#include "rec/wav_header.hpp"

#include <algorithm>
#include <cstring>

#include "rec/ima.hpp"

namespace rec {
namespace {

// 16000 × 256 / 505 rounded down; players that expect 8111 still read the file.
constexpr std::uint32_t average_bytes_per_second = 8110;
constexpr std::uint16_t format_ima = 0x0011;

class Out {
 public:
  explicit Out(std::array<std::uint8_t, header_bytes>& b) : b_(b) {}
  void tag(const char (&t)[5]) {
    std::memcpy(&b_[at_], t, 4);
    at_ += 4;
  }
  void u16(std::uint16_t v) {
    b_[at_++] = static_cast<std::uint8_t>(v);
    b_[at_++] = static_cast<std::uint8_t>(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }

 private:
  std::array<std::uint8_t, header_bytes>& b_;
  std::size_t at_ = 0;
};

// The sample count of `data_bytes` of whole blocks. A field of 32 bits cannot
// hold the count of more than about 2.17 GB of data: past that it says the
// most it can instead of wrapping round to a small number.
std::uint32_t sample_count(std::uint32_t data_bytes) {
  const std::uint64_t samples = std::uint64_t{data_bytes} / block_bytes * samples_per_block;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(samples, 0xFFFFFFFFu));
}

}  // namespace

std::array<std::uint8_t, header_bytes> wav_header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, header_bytes> b{};
  Out o(b);
  o.tag("RIFF");
  o.u32(data_bytes + 52);
  o.tag("WAVE");
  o.tag("fmt ");
  o.u32(20);
  o.u16(format_ima);
  o.u16(1);
  o.u32(sample_rate);
  o.u32(average_bytes_per_second);
  o.u16(static_cast<std::uint16_t>(block_bytes));
  o.u16(4);
  o.u16(2);
  o.u16(static_cast<std::uint16_t>(samples_per_block));
  o.tag("fact");
  o.u32(4);
  o.u32(sample_count(data_bytes));
  o.tag("data");
  o.u32(data_bytes);
  return b;
}

}  // namespace rec
