#include "rec/resampler.hpp"

#include <cmath>

#include "rec/wav_header.hpp"

namespace rec {

void Resampler::restart(std::uint32_t rate) {
  step_ = static_cast<double>(rate) / sample_rate;
  pos_ = 0.0;
  next_ = step_;
  sum_ = 0.0f;
  count_ = 0;
  const double whole = std::floor(step_);
  whole_step_ = (whole == step_ && whole >= 1.0 && whole <= 64.0) ? static_cast<std::uint32_t>(whole) : 0;
}

std::size_t Resampler::push(std::span<const float> in, SampleQueue& out) {
  const std::size_t before = out.size();
  // Locals keep the state in registers through the loops.
  double pos = pos_, next = next_;
  const double step = step_;
  float sum = sum_;
  std::uint32_t count = count_;
  std::size_t i = 0;

  auto one = [&](float x) {
    sum += x;
    ++count;
    pos += 1.0;
    if (pos >= next) {
      const float y = sum / static_cast<float>(count);
      sum = 0.0f;
      count = 0;
      do {
        out.push_back(y);
        next += step;
      } while (pos >= next);
    }
  };

  if (whole_step_ > 0) {
    // A whole number of inputs per output (48 kHz: three): once an output
    // has just been made, every further group of `k` inputs makes exactly
    // one, the same mean the sample-by-sample rule gives, summed in the same
    // order from the same 0.
    const std::uint32_t k = whole_step_;
    while (i < in.size() && count != 0) one(in[i++]);
    const std::size_t groups = (in.size() - i) / k;
    if (groups > 0) {
      float* dst = out.grow(groups);
      const float divisor = static_cast<float>(k);
      const float* src = in.data() + i;
      for (std::size_t g = 0; g < groups; ++g, src += k) {
        float s = 0.0f;
        for (std::uint32_t j = 0; j < k; ++j) s += src[j];
        dst[g] = s / divisor;
      }
      i += groups * k;
      pos += static_cast<double>(groups * k);
      next += static_cast<double>(groups) * step;
    }
  }
  for (; i < in.size(); ++i) one(in[i]);

  pos_ = pos;
  next_ = next;
  sum_ = sum;
  count_ = count;
  return out.size() - before;
}

}  // namespace rec
