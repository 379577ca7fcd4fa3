// The loudness of one block of samples.
#pragma once

#include <span>

namespace rec {

struct Loudness {
  double rms = 0.0;       // 0 for an empty block; NaN when a sample is NaN
  bool all_zero = true;   // every sample exactly 0.0 (a NaN is not zero)
};

Loudness measure(std::span<const float> block);

// min(RMS × 4, 1). fmin, not a comparison, so a NaN RMS gives 1, never NaN.
float level_of(double rms);

}  // namespace rec
