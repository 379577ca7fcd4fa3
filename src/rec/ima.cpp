#include "rec/ima.hpp"

#include <algorithm>

namespace rec {

const std::array<std::int16_t, 89> kImaSteps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const std::array<std::int8_t, 8> kImaIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

namespace {

// One sample: returns its 4-bit code and moves the state on.
inline std::uint8_t encode_one(std::int32_t sample, std::int32_t& predictor, std::int32_t& index) {
  const std::int32_t step = kImaSteps[static_cast<std::size_t>(index)];
  std::int32_t diff = sample - predictor;
  const std::uint8_t sign = diff < 0 ? 8 : 0;
  std::int32_t d = diff < 0 ? -diff : diff;

  std::uint8_t code = 0;
  std::int32_t delta = step >> 3;
  if (d >= step) {
    code |= 4;
    d -= step;
    delta += step;
  }
  if (d >= (step >> 1)) {
    code |= 2;
    d -= step >> 1;
    delta += step >> 1;
  }
  if (d >= (step >> 2)) {
    code |= 1;
    delta += step >> 2;
  }
  predictor = std::clamp(sign ? predictor - delta : predictor + delta, -32768, 32767);
  index = std::clamp(index + kImaIndexAdjust[code], 0, 88);
  return sign | code;
}

}  // namespace

void Ima::block(std::span<const std::int16_t, kSamplesPerBlock> samples, std::span<std::uint8_t, kBlockBytes> out) {
  const auto first = static_cast<std::uint16_t>(samples[0]);
  out[0] = static_cast<std::uint8_t>(first & 0xff);
  out[1] = static_cast<std::uint8_t>(first >> 8);
  out[2] = static_cast<std::uint8_t>(step_index);
  out[3] = 0;

  std::int32_t pred = samples[0];
  std::int32_t index = step_index;
  for (std::size_t k = 0; k < kSamplesPerBlock - 1; k += 2) {
    const std::uint8_t low = encode_one(samples[k + 1], pred, index);
    const std::uint8_t high = encode_one(samples[k + 2], pred, index);
    out[4 + k / 2] = static_cast<std::uint8_t>(low | (high << 4));
  }
  predictor = pred;
  step_index = index;
}

ImaBlock Ima::block(std::span<const std::int16_t, kSamplesPerBlock> samples) {
  ImaBlock out;
  block(samples, std::span<std::uint8_t, kBlockBytes>(out));
  return out;
}

}  // namespace rec
