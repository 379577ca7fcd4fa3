// wavtool encode OUT.wav   reads 32-bit little-endian float samples at 16 kHz
//                          from standard input and writes them as a recording file
// wavtool repair FILE.wav  repairs a file in place and prints the data size kept
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rec/stats.hpp"
#include "rec/tracks.hpp"
#include "rec/wav_repair.hpp"
#include "rec/wav_writer.hpp"

namespace {

// One second of audio at 16 kHz per read, so long input is passed on in pieces instead of being
// held whole.
constexpr std::size_t chunk_samples = 16000;

int usage() {
  std::fputs("usage: wavtool encode OUT.wav < samples.f32\n       wavtool repair FILE.wav\n", stderr);
  return 2;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "wavtool: %s\n", what.c_str());
  return 1;
}

// Assembles the value low byte first, so neither the host's byte order nor the alignment of `p`
// matters.
float float_le(const unsigned char* p) {
  const std::uint32_t bits = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                             std::uint32_t{p[3]} << 24;
  return std::bit_cast<float>(bits);
}

int encode(const char* out) {
  auto stats = std::make_shared<rec::Stats>(false);
  auto writer = rec::Writer::with_limit(out, stats, rec::Limits{}.mixed_seconds);
  if (!writer) return fail(writer.error());

  // The four extra bytes leave room for the carried ones, at most three, ahead of a full read.
  std::vector<unsigned char> bytes(chunk_samples * 4 + 4);
  std::vector<float> samples;
  std::size_t carry = 0;  // bytes of a sample split across two reads
  for (;;) {
    const std::size_t got = std::fread(bytes.data() + carry, 1, chunk_samples * 4, stdin);
    const std::size_t have = carry + got;
    samples.clear();
    for (std::size_t at = 0; at + 4 <= have; at += 4) samples.push_back(float_le(&bytes[at]));
    // With 2 bytes carried and 64000 read, `have` is 64002: 16000 samples go out and the last 2
    // bytes move to the front.
    carry = have % 4;
    std::memmove(bytes.data(), bytes.data() + have - carry, carry);
    if (auto written = writer->write(samples); !written) return fail(written.error());
    if (got == 0) break;
  }
  // A read of zero bytes ends the loop on both end of input and error; only this check tells them
  // apart, before the file is finished.
  if (std::ferror(stdin)) return fail("cannot read standard input");
  if (auto done = writer->finish(); !done) return fail(done.error());
  // Reaching the limit only warns: the exit code stays 0.
  if (stats->limit.load()) std::fputs("wavtool: input beyond the three-hour limit was dropped\n", stderr);
  return 0;
}

int repair(const char* path) {
  auto kept = rec::patch_header(path);
  if (!kept) return fail(kept.error());
  // Standard output carries the number alone; errors go to standard error.
  std::printf("%llu\n", static_cast<unsigned long long>(*kept));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string command = argv[1];
  if (command == "encode") return encode(argv[2]);
  if (command == "repair") return repair(argv[2]);
  return usage();
}
