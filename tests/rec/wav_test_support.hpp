// Helpers for the recording tests: temporary folders, reading files back, a
// small reference IMA ADPCM decoder, and the outside decoders (sox, ffmpeg).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "rec/ima.hpp"

namespace rectest {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tm-rec-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and path_ may be
    // set only afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty vector, just like an empty file, so callers check
// the size or existence themselves.
inline std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian: bytes 34 12 00 00 (hex) give 0x1234. Each byte is widened before its shift, as a
// plain int could not hold a high byte of 0x80 or more shifted by 24. The caller must ensure that
// at + 4 lies within the vector.
inline std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
inline std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The standard IMA ADPCM expansion, written from the block layout alone.
inline std::vector<std::int16_t> reference_decode(const std::vector<std::uint8_t>& file) {
  std::vector<std::int16_t> out;
  const std::uint32_t data = u32_at(file, 56);
  // Stops at the declared data size or the end of the file, whichever comes first, and skips a
  // partial last block. One 256-byte block gives 1 + 504 = 505 samples.
  for (std::size_t at = 60; at + 256 <= 60 + std::size_t{data} && at + 256 <= file.size(); at += 256) {
    // The block header holds the first sample and the step index, so a block decodes without the
    // ones before it.
    std::int32_t pred = static_cast<std::int16_t>(u16_at(file, at));
    std::int32_t index = file[at + 2];
    out.push_back(static_cast<std::int16_t>(pred));
    for (std::size_t k = 0; k < 504; ++k) {
      const std::uint8_t byte = file[at + 4 + k / 2];
      // The low half of a byte comes first. The 504 codes fill 252 bytes, which with the 4-byte
      // block header make 256.
      const int code = (k % 2 == 0) ? (byte & 0x0f) : (byte >> 4);
      const int step = rec::ima_steps[static_cast<std::size_t>(index)];
      // Rebuilds the difference from the code bits: with step 16 and code 5, 2 + 16 + 4 = 22 is
      // added to pred; code 13 has bit 8 set too and subtracts 22.
      int diff = step >> 3;
      if (code & 4) diff += step;
      if (code & 2) diff += step >> 1;
      if (code & 1) diff += step >> 2;
      pred = std::clamp((code & 8) ? pred - diff : pred + diff, -32768, 32767);
      // The sign bit is masked off, since the step grows or shrinks with the size of the
      // difference alone.
      index = std::clamp(index + rec::ima_index_adjust[static_cast<std::size_t>(code & 7)], 0, 88);
      out.push_back(static_cast<std::int16_t>(pred));
    }
  }
  return out;
}

inline bool have_tool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline int run(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  // A command ended by a signal gives -1, which no exit status can equal.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Returns standard output alone and drops the exit status; a failed popen looks like a command
// that printed nothing.
inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Keeps spaces and shell characters in a path literal; the path itself must not contain a single
// quote.
inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

inline std::vector<std::int16_t> read_s16(const fs::path& p) {
  const auto bytes = read_bytes(p);
  // An odd last byte is dropped by the division.
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(u16_at(bytes, 2 * i));
  return out;
}

// Decodes with sox to 16-bit samples; nullopt when sox refused the file.
inline std::optional<std::vector<std::int16_t>> sox_decode(const fs::path& wav, const fs::path& scratch) {
  const fs::path raw = scratch / "sox-out.raw";
  if (run("sox -q " + quoted(wav) + " -t raw -e signed-integer -b 16 -L " + quoted(raw) + " 2>/dev/null") != 0)
    return std::nullopt;
  return read_s16(raw);
}

inline std::optional<std::vector<std::int16_t>> ffmpeg_decode(const fs::path& wav, const fs::path& scratch) {
  const fs::path raw = scratch / "ffmpeg-out.raw";
  // -nostdin and -y keep ffmpeg from reading the test's input or asking before it overwrites an
  // earlier result.
  if (run("ffmpeg -nostdin -v error -y -i " + quoted(wav) + " -f s16le -acodec pcm_s16le " + quoted(raw)) != 0)
    return std::nullopt;
  return read_s16(raw);
}

// Signal-to-noise ratio in dB of `decoded` against `reference` over their common length.
inline double snr_db(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& decoded) {
  const std::size_t n = std::min(reference.size(), decoded.size());
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = reference[i];
    const double e = s - decoded[i];
    signal += s * s;
    noise += e * e;
  }
  // The floor on noise keeps identical signals from dividing by zero. A signal sum 1000 times the
  // noise sum gives 30 dB.
  return 10.0 * std::log10(signal / std::max(noise, 1e-9));
}

inline std::vector<float> tone(double hz, double seconds, double amplitude, double rate = 16000) {
  // The length is cut to a whole number: 2.0 seconds at 16000 give 32000 samples, starting at
  // phase zero.
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t n = 0; n < out.size(); ++n)
    out[n] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate));
  return out;
}

}  // namespace rectest
