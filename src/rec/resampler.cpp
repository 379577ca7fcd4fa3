#include "rec/resampler.hpp"

#include "rec/wav_header.hpp"

namespace rec {

void Resampler::restart(std::uint32_t rate) {
  step_ = static_cast<double>(rate) / kSampleRate;
  pos_ = 0.0;
  next_ = step_;
  sum_ = 0.0f;
  count_ = 0;
}

std::size_t Resampler::push(std::span<const float> in, SampleQueue& out) {
  const std::size_t before = out.size();
  // Locals keep the state in registers through the loop.
  double pos = pos_, next = next_;
  const double step = step_;
  float sum = sum_;
  std::uint32_t count = count_;
  for (const float x : in) {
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
  }
  pos_ = pos;
  next_ = next;
  sum_ = sum;
  count_ = count;
  return out.size() - before;
}

}  // namespace rec
