// Whether a recording holds the speech that was played into it, judged as a
// loaded machine can still deliver it. Such a machine may start recording
// late in the speech, let the player fall silent for a moment or lose a few
// blocks, and each of those shifts everything after it. So the recording is
// cut at its silences into pieces of at most a quarter second, and each
// piece is lined up with the speech on its own by cross-correlation of the
// samples, near where the piece before it lined up.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace road {

struct SpeechMatch {
  // Normalised cross-correlation of the recording's pieces with the speech,
  // each piece at its best lag: near 1 when the recording is that speech,
  // low for other sounds.
  double correlation = 0;
  // Of the speech from where the first piece that lines up starts to where
  // the last one ends, the share not skipped between two of them: below 1
  // by what was lost on the way. (A player that fell silent delays the
  // speech; that loses nothing.)
  double arrived = 0;
  // The share of the recording made of pieces that line up: low for
  // silence, noise, another sound or a recording that stopped hearing.
  double heard = 0;
};

namespace speech_detail {

using Lag = std::int64_t;  // where a piece lines up in the speech, less where it is in the recording

inline constexpr std::size_t longest_piece = 4000;   // 250 ms at 16 kHz
inline constexpr std::size_t shortest_piece = 1600;  // shorter pieces could line up almost anywhere
inline constexpr std::size_t silent_run = 160;       // 10 ms this quiet cut the recording
inline constexpr int quiet = 64;                     // -54 dBFS
inline constexpr std::size_t coarse = 8;             // the first search runs at 2 kHz
inline constexpr std::size_t candidates = 8;         // of the first search, refined to the sample
// How far the speech can move between two pieces: behind when the player
// fell silent, ahead when speech was lost (which `arrived` then counts).
inline constexpr Lag fell_silent = 3 * 16000;
inline constexpr Lag skipped = 3 * 16000;
inline constexpr double lines_up = 0.8;              // a piece lines up when it correlates at least this well

struct Piece {
  std::size_t at = 0, size = 0;  // both multiples of `coarse`
};

// Samples with running sums of squares, at full rate and averaged down.
struct Signal {
  explicit Signal(const std::vector<std::int16_t>& samples) : x(samples.begin(), samples.end()) {
    for (std::size_t i = 0; i + coarse <= x.size(); i += coarse) {
      double sum = 0;
      for (std::size_t k = 0; k < coarse; ++k) sum += x[i + k];
      low.push_back(sum / coarse);
    }
    sums = running(x), low_sums = running(low);
  }
  static std::vector<double> running(const std::vector<double>& v) {
    std::vector<double> s(v.size() + 1);
    for (std::size_t i = 0; i < v.size(); ++i) s[i + 1] = s[i] + v[i] * v[i];
    return s;
  }
  static double energy(const std::vector<double>& s, std::size_t at, std::size_t n) {
    const std::size_t end = s.size() - 1;
    return s[std::min(at + n, end)] - s[std::min(at, end)];
  }
  double rms(std::size_t at, std::size_t n) const { return std::sqrt(energy(sums, at, n) / static_cast<double>(n)); }

  std::vector<double> x, low, sums, low_sums;
};

// Normalised cross-correlation of a[0..n) with b[0..n).
inline double normalised(const double* a, const double* b, std::size_t n, double a_energy, double b_energy) {
  double dot = 0;
  for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
  return a_energy > 0 && b_energy > 0 ? dot / std::sqrt(a_energy * b_energy) : 0;
}

// The recording's sound between its silences, cut into even pieces of at
// most longest_piece; stretches shorter than shortest_piece are left out.
inline std::vector<Piece> pieces(const Signal& got) {
  std::vector<Piece> out;
  auto cut = [&](std::size_t from, std::size_t to) {
    from = from / coarse * coarse;
    if (to < from + shortest_piece) return;
    const std::size_t n = (to - from + longest_piece - 1) / longest_piece;
    const std::size_t size = (to - from) / n / coarse * coarse;
    for (std::size_t k = 0; k < n; ++k) out.push_back({from + k * size, size});
  };
  std::size_t start = 0, last_loud = 0;
  bool in_sound = false;
  for (std::size_t i = 0; i < got.x.size(); ++i) {
    if (std::abs(got.x[i]) <= quiet) {
      if (in_sound && i - last_loud > silent_run) cut(start, last_loud + 1), in_sound = false;
      continue;
    }
    if (!in_sound) start = i, in_sound = true;
    last_loud = i;
  }
  if (in_sound) cut(start, last_loud + 1);
  return out;
}

struct Lined {
  std::size_t offset = 0;  // where in the speech the piece lines up
  double dot = 0;          // the cross-correlation there
  double energy = 0;       // of that span of the speech
  double score = 0;        // dot, normalised
};

// The best place for the piece within `coarse` samples of `offset`.
inline Lined refine(const Signal& got, const Piece& p, const Signal& said, std::size_t offset, Lined best = {}) {
  const double got_energy = Signal::energy(got.sums, p.at, p.size);
  for (std::size_t at = offset > coarse ? offset - coarse : 0; at <= offset + coarse && at + p.size <= said.x.size();
       ++at) {
    const double energy = Signal::energy(said.sums, at, p.size);
    const double score = normalised(&got.x[p.at], &said.x[at], p.size, got_energy, energy);
    if (score > best.score) best = {at, score * std::sqrt(got_energy * energy), energy, score};
  }
  return best;
}

// The best place for the piece among the lags [from, to]: the few best at
// 2 kHz, each refined to the sample.
inline Lined search(const Signal& got, const Piece& p, const Signal& said, Lag from, Lag to) {
  const auto at = static_cast<Lag>(p.at);
  const Lag first = std::max<Lag>(at + from, 0) / static_cast<Lag>(coarse);
  const Lag last = std::min<Lag>(at + to, static_cast<Lag>(said.x.size()) - static_cast<Lag>(p.size)) /
                   static_cast<Lag>(coarse);
  const std::size_t n = p.size / coarse, got_low = p.at / coarse;
  const double got_low_energy = Signal::energy(got.low_sums, got_low, n);
  std::vector<std::pair<double, std::size_t>> found;
  for (Lag k = first; k <= last; ++k) {
    const auto u = static_cast<std::size_t>(k);
    found.emplace_back(normalised(&got.low[got_low], &said.low[u], n, got_low_energy,
                                  Signal::energy(said.low_sums, u, n)),
                       u * coarse);
  }
  const std::size_t keep = std::min(candidates, found.size());
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });

  Lined best;
  for (std::size_t c = 0; c < keep; ++c) best = refine(got, p, said, found[c].second, best);
  return best;
}

// Where the piece lines up: where the piece before it did when it still
// does (the speech went on), else somewhere the player falling silent or
// speech lost could have moved it to; anywhere until a piece lines up.
inline Lined line_up(const Signal& got, const Piece& p, const Signal& said, std::optional<Lag> lag) {
  if (!lag) return search(got, p, said, -static_cast<Lag>(p.at), static_cast<Lag>(said.x.size()));
  const Lag there = static_cast<Lag>(p.at) + *lag;
  if (there >= 0) {
    const Lined same = refine(got, p, said, static_cast<std::size_t>(there));
    if (same.score >= lines_up) return same;
  }
  return search(got, p, said, *lag - fell_silent, *lag + skipped);
}

}  // namespace speech_detail

// `got`: the recording; `said`: the speech it should hold, both 16 kHz. The
// recording may start anywhere in the speech.
inline SpeechMatch match_speech(const std::vector<std::int16_t>& got_samples,
                                const std::vector<std::int16_t>& said_samples) {
  using namespace speech_detail;
  const Signal got(got_samples), said(said_samples);
  if (got.x.empty() || said.x.size() < longest_piece) return {};

  double dots = 0, got_energy = 0, said_energy = 0;
  std::size_t heard = 0, span = 0, lost = 0;
  std::optional<Lag> lag;  // of the last piece that lined up
  std::size_t start = 0;   // where in the speech the first piece that lined up is
  for (const Piece& p : pieces(got)) {
    const Lined lined = line_up(got, p, said, lag);
    dots += lined.dot, got_energy += Signal::energy(got.sums, p.at, p.size), said_energy += lined.energy;
    if (lined.score < lines_up) continue;
    const Lag now = static_cast<Lag>(lined.offset) - static_cast<Lag>(p.at);
    // Speech further ahead than the recording went was lost between the two.
    if (lag && now > *lag) lost += static_cast<std::size_t>(now - *lag);
    if (!lag) start = lined.offset;
    lag = now;
    heard += p.size;
    span = lined.offset + p.size - start;
  }

  SpeechMatch match;
  if (got_energy > 0 && said_energy > 0) match.correlation = dots / std::sqrt(got_energy * said_energy);
  match.heard = static_cast<double>(heard) / static_cast<double>(got.x.size());
  if (span > 0) match.arrived = 1 - std::min(1.0, static_cast<double>(lost) / static_cast<double>(span));
  return match;
}

// The bar a recording of the speech clears even on a loaded machine, and
// another sound, silence or a recording that stopped hearing does not.
inline bool is_that_speech(const SpeechMatch& match) {
  return match.correlation >= 0.9 && match.arrived >= 0.8 && match.heard >= 0.4;
}

}  // namespace road
