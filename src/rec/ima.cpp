#include "rec/ima.hpp"

#include <algorithm>

namespace rec {

const std::array<std::int16_t, 89> ima_steps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const std::array<std::int8_t, 8> ima_index_adjust = {-1, -1, -1, -1, 2, 4, 6, 8};

namespace {

// The step of an index, its halves as the standard takes them (shifts),
// and the index itself.
struct Step {
  std::int32_t s, h, q, index;
};

// Per step index and nibble (sign and magnitude code): the signed change of
// the predictor. Per step index and magnitude code: the Step of the next
// index, so one load gives the next sample everything it compares against.
// Looked up, so the encoder need not branch.
struct Tables {
  std::array<Step, 89> at{};
  std::array<std::int32_t, 89 * 16> change{};
  std::array<Step, 89 * 8> next{};

  Tables() {
    auto step_of = [](int i) {
      const int s = ima_steps[static_cast<std::size_t>(i)];
      return Step{s, s >> 1, s >> 2, i};
    };
    for (int i = 0; i < 89; ++i) {
      const int step = ima_steps[static_cast<std::size_t>(i)];
      at[static_cast<std::size_t>(i)] = step_of(i);
      for (int c = 0; c < 8; ++c) {
        const int delta = (step >> 3) + ((c & 4) ? step : 0) + ((c & 2) ? step >> 1 : 0) + ((c & 1) ? step >> 2 : 0);
        change[static_cast<std::size_t>(i * 16 + c)] = delta;
        change[static_cast<std::size_t>(i * 16 + 8 + c)] = -delta;
        next[static_cast<std::size_t>(i * 8 + c)] =
            step_of(std::clamp(i + ima_index_adjust[static_cast<std::size_t>(c)], 0, 88));
      }
    }
  }
};

const Tables tables;

struct Chain {
  std::int32_t predictor;
  Step step;
};

// One sample: its 4-bit code, and the state moved on.
//
// The standard encoder takes the magnitude bits one after another: bit 4
// when d ≥ step (then d −= step), bit 2 when the rest ≥ step/2, bit 1 when
// the rest after that ≥ step/4. Because step ≥ step/2 + step/4 and
// step/2 ≥ step/4 (shifts, as in the standard), that is the same as
// counting how many of the seven sums q, h, h+q, s, s+q, s+h, s+h+q are at
// most d; the counts are independent of each other and need no branch.
inline std::uint8_t encode_one(std::int32_t sample, Chain& c) {
  const std::int32_t s = c.step.s, h = c.step.h, q = c.step.q;
  const std::int32_t diff = sample - c.predictor;
  const std::int32_t sign = diff < 0 ? 8 : 0;
  const std::int32_t d = diff < 0 ? -diff : diff;
  const int code = (d >= q) + (d >= h) + (d >= h + q) + (d >= s) + (d >= s + q) + (d >= s + h) + (d >= s + h + q);
  const int nibble = code | sign;
  std::int32_t p = c.predictor + tables.change[static_cast<std::size_t>(c.step.index * 16 + nibble)];
  // Only a loud, fast swing leaves the 16-bit range: a branch the processor
  // predicts, kept off the chain from one sample to the next.
  if (__builtin_expect(p > 32767 || p < -32768, 0)) p = p > 32767 ? 32767 : -32768;
  c.predictor = p;
  c.step = tables.next[static_cast<std::size_t>(c.step.index * 8 + code)];
  return static_cast<std::uint8_t>(nibble);
}

inline Chain begin_block(const ImaJob& job) {
  const std::int16_t first = job.samples[0];
  job.out[0] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(first) & 0xff);
  job.out[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(first) >> 8);
  job.out[2] = static_cast<std::uint8_t>(job.state->step_index);
  job.out[3] = 0;
  return Chain{first, tables.at[static_cast<std::size_t>(job.state->step_index)]};
}

inline void end_block(const ImaJob& job, const Chain& c) {
  job.state->predictor = c.predictor;
  job.state->step_index = c.step.index;
}

template <std::size_t N>
void encode_together(const ImaJob* jobs) {
  Chain chains[N];
  for (std::size_t j = 0; j < N; ++j) chains[j] = begin_block(jobs[j]);
  for (std::size_t k = 0; k < samples_per_block - 1; k += 2) {
    std::uint8_t low[N];
#pragma GCC unroll 3
    for (std::size_t j = 0; j < N; ++j) low[j] = encode_one(jobs[j].samples[k + 1], chains[j]);
#pragma GCC unroll 3
    for (std::size_t j = 0; j < N; ++j) {
      const std::uint8_t high = encode_one(jobs[j].samples[k + 2], chains[j]);
      jobs[j].out[4 + k / 2] = static_cast<std::uint8_t>(low[j] | (high << 4));
    }
  }
  for (std::size_t j = 0; j < N; ++j) end_block(jobs[j], chains[j]);
}

}  // namespace

void encode_blocks(std::span<const ImaJob> jobs) {
  // Two blocks of one file must go one after the other: the second starts
  // from the step index the first ends with.
  auto distinct = [&](std::size_t from, std::size_t n) {
    for (std::size_t a = from; a < from + n; ++a)
      for (std::size_t b = a + 1; b < from + n; ++b)
        if (jobs[a].state == jobs[b].state) return false;
    return true;
  };
  std::size_t i = 0;
  while (i < jobs.size()) {
    const std::size_t n = std::min<std::size_t>(3, jobs.size() - i);
    if (n == 3 && distinct(i, 3)) {
      encode_together<3>(&jobs[i]);
      i += 3;
    } else if (n >= 2 && distinct(i, 2)) {
      encode_together<2>(&jobs[i]);
      i += 2;
    } else {
      encode_together<1>(&jobs[i]);
      i += 1;
    }
  }
}

void Ima::block(std::span<const std::int16_t, samples_per_block> samples, std::span<std::uint8_t, block_bytes> out) {
  const ImaJob job{this, samples.data(), out.data()};
  encode_together<1>(&job);
}

ImaBlock Ima::block(std::span<const std::int16_t, samples_per_block> samples) {
  ImaBlock out;
  block(samples, std::span<std::uint8_t, block_bytes>(out));
  return out;
}

}  // namespace rec
