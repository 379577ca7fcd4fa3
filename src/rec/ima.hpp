// IMA ADPCM (IMA/DVI) block encoding: 505 samples into 256 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace rec {

inline constexpr std::size_t samples_per_block = 505;
inline constexpr std::size_t block_bytes = 256;

using ImaBlock = std::array<std::uint8_t, block_bytes>;

// The encoder state of one file. Only step_index really carries from block
// to block: every block restarts its prediction from its own first sample.
struct Ima {
  std::int32_t predictor = 0;
  std::int32_t step_index = 0;

  ImaBlock block(std::span<const std::int16_t, samples_per_block> samples);
  void block(std::span<const std::int16_t, samples_per_block> samples, std::span<std::uint8_t, block_bytes> out);
};

// One block to encode: its file's state, 505 samples in, 256 bytes out.
struct ImaJob {
  Ima* state;
  const std::int16_t* samples;
  std::uint8_t* out;
};

// Encodes up to three blocks of different files side by side. Each sample
// depends on the one before, so one block alone is bound by that chain; the
// chains of different files are independent and overlap in the processor.
// Gives the same bytes as encoding each block alone.
void encode_blocks(std::span<const ImaJob> jobs);

// The standard tables, shared with anything that decodes.
extern const std::array<std::int16_t, 89> ima_steps;
extern const std::array<std::int8_t, 8> ima_index_adjust;

}  // namespace rec
