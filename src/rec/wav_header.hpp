// The 60-byte header of a recording file: RIFF/WAVE, IMA ADPCM, mono 16 kHz.
#pragma once

#include <array>
#include <cstdint>

namespace rec {

inline constexpr std::size_t header_bytes = 60;
inline constexpr std::uint32_t sample_rate = 16000;
// The largest data size whose RIFF size (data + 52) still fits 32 bits, in whole blocks.
inline constexpr std::uint64_t max_data_bytes = (0xFFFFFFFFull - 52) / 256 * 256;

std::array<std::uint8_t, header_bytes> wav_header(std::uint32_t data_bytes);

}  // namespace rec
