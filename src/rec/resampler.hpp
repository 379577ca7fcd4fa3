// Converts one source to 16 kHz by plain averaging: each output is the mean
// of the inputs since the previous output, so a 48 kHz source gives the mean
// of every three inputs, and a source slower than 16 kHz repeats values. The
// position carries across blocks, so any split of the input gives the same
// output.
#pragma once

#include <cstdint>
#include <span>

#include "rec/sample_queue.hpp"

namespace rec {

class Resampler {
 public:
  // `rate` must be above 0 (devices reporting 0 are refused before this).
  explicit Resampler(std::uint32_t rate) { restart(rate); }
  void restart(std::uint32_t rate);

  // Appends the outputs due for `in` to `out`; returns how many.
  std::size_t push(std::span<const float> in, SampleQueue& out);

  double step() const { return step_; }

 private:
  double step_ = 1.0;
  double pos_ = 0.0;
  double next_ = 1.0;
  float sum_ = 0.0f;
  std::uint32_t count_ = 0;
  std::uint32_t whole_step_ = 0;  // the step when it is a whole number, else 0
};

}  // namespace rec
