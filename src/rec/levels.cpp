#include "rec/levels.hpp"

#include <cmath>

namespace rec {

Loudness measure(std::span<const float> block) {
  if (block.empty()) return {};
  // Four partial sums let the loop run without waiting on one accumulator.
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  const std::size_t n = block.size();
  for (; i + 4 <= n; i += 4) {
    const double a = block[i], b = block[i + 1], c = block[i + 2], d = block[i + 3];
    s0 += a * a;
    s1 += b * b;
    s2 += c * c;
    s3 += d * d;
  }
  for (; i < n; ++i) s0 += double{block[i]} * block[i];
  const double squares = (s0 + s1) + (s2 + s3);
  // In double precision the square of every non-zero float is above zero, so
  // the sum is exactly 0 only for a block of zeros; a NaN keeps it non-zero.
  return {std::sqrt(squares / static_cast<double>(n)), squares == 0.0};
}

float level_of(double rms) { return static_cast<float>(std::fmin(rms * 4.0, 1.0)); }

}  // namespace rec
