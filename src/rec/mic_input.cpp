/*
 * Turns a device's interleaved sample bytes into mono floats: each buffer is cut into frames, and
 * a frame's channels are decoded to a common scale and averaged.
 */
#include "rec/mic_input.hpp"

#include <cstring>

#include "rec/mics.hpp"

namespace rec {
namespace {

std::size_t bytes_per_sample(SampleFormat f) { return f == SampleFormat::F32 ? 4 : 2; }

float sample_at(const std::byte* p, SampleFormat f) {
  switch (f) {
    case SampleFormat::F32: {
      float x;
      // Copied rather than cast, since the bytes need not be aligned for the sample type.
      std::memcpy(&x, p, sizeof x);
      return x;
    }
    case SampleFormat::S16: {
      std::int16_t x;
      std::memcpy(&x, p, sizeof x);
      // Maps -32768 to -1.0 and 32767 to just under 1.0.
      return static_cast<float>(x) * (1.0f / 32768.0f);
    }
    case SampleFormat::U16: {
      std::uint16_t x;
      std::memcpy(&x, p, sizeof x);
      // Unsigned silence sits at 32768: 0 gives -1.0 and 32768 gives 0.0.
      return (static_cast<float>(x) - 32768.0f) * (1.0f / 32768.0f);
    }
    case SampleFormat::Other:
      break;
  }
  return 0.0f;
}

}  // namespace

std::expected<void, std::string> check_format(const InputFormat& format) {
  if (format.format == SampleFormat::Other || format.rate == 0 || format.channels == 0)
    return std::unexpected(format_unsupported);
  return {};
}

std::vector<float> to_mono(std::span<const std::byte> bytes, const InputFormat& format) {
  if (format.channels == 0 || format.format == SampleFormat::Other) return {};
  const std::size_t width = bytes_per_sample(format.format);
  const std::size_t frame = width * format.channels;
  // Rounds down: 10 bytes of 16-bit stereo, at 4 bytes a frame, give 2 frames.
  const std::size_t frames = bytes.size() / frame;
  std::vector<float> out(frames);
  const std::byte* p = bytes.data();
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < format.channels; ++c, p += width) sum += sample_at(p, format.format);
    out[i] = sum / static_cast<float>(format.channels);
  }
  return out;
}

}  // namespace rec
