// Checking audio that reached the stand-in with an outside decoder: sox
// turns the WAV into 16-bit samples, and an envelope (RMS per window) says
// whether it is the sound that was recorded.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "road/road_app.hpp"

namespace road {

// The samples of a WAV file as sox decodes them (mono, 16 kHz, 16-bit), or
// none when sox refuses the file.
inline std::optional<std::vector<std::int16_t>> sox_decode(const std::string& wav) {
  support::TempDir dir;
  const auto in = dir.path() / "in.wav";
  const auto out = dir.path() / "out.raw";
  write_file(in, Bytes(wav.begin(), wav.end()));
  const std::string command = "sox -V1 '" + in.string() + "' -t raw -e signed -b 16 -c 1 -r 16000 '" +
                              out.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  Bytes raw = read_file(out);
  std::vector<std::int16_t> samples(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  return samples;
}

// RMS of windows of `window` samples starting every `hop` samples (by
// default whole windows one after another), on the scale -1..1.
template <class Sample>
std::vector<double> envelope(const std::vector<Sample>& samples, std::size_t window, double full_scale,
                             std::size_t hop = 0) {
  if (hop == 0) hop = window;
  std::vector<double> rms;
  for (std::size_t at = 0; at + window <= samples.size(); at += hop) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    rms.push_back(std::sqrt(sum / static_cast<double>(window)) / full_scale);
  }
  return rms;
}

inline double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n < 2) return 0;
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= static_cast<double>(n), mb /= static_cast<double>(n);
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// How well `got` (whole windows one after another) follows `source` (the
// same windows every 1/`steps` of a window), allowing `got` to start up to
// `max_lag` steps into the source: a recording starts after its source.
inline double best_match(const std::vector<double>& got, const std::vector<double>& source, std::size_t max_lag,
                         std::size_t steps = 1) {
  double best = -1;
  for (std::size_t lag = 0; lag <= max_lag && lag < source.size(); ++lag) {
    std::vector<double> shifted;
    for (std::size_t i = lag; i < source.size(); i += steps) shifted.push_back(source[i]);
    best = std::max(best, correlation(got, shifted));
  }
  return best;
}

}  // namespace road
