/*
 * Checks how a source's sample spec becomes the spec asked of the server and the input format that
 * the samples are read as, with no server needed. One table holds specs that must be accepted:
 * rate and channels stay, and the sample format is either kept or replaced by native float. The
 * other holds specs that must be refused with format_unsupported, some of them built from raw
 * integers.
 */
#include "platform/pulse/mic_format.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "rec/mics.hpp"

namespace {

using rec::SampleFormat;

// A spec whose format field holds `raw`, as a server could send it: the bytes
// are set directly, never through the enum.
pa_sample_spec with_raw_format(int raw) {
  pa_sample_spec spec{PA_SAMPLE_S16NE, 48000, 2};
  // Converting 200 or -7 to the enum could be undefined behaviour, which copying the bytes avoids;
  // equal sizes keep the copy inside the field.
  static_assert(sizeof raw == sizeof spec.format);
  std::memcpy(&spec.format, &raw, sizeof raw);
  return spec;
}

TEST(MicFormat, KeepsTheSourcesRateAndChannelsAndReadsFloatOrSixteenBitItself) {
  struct Case {
    pa_sample_spec source;
    pa_sample_format_t asked;
    SampleFormat read_as;
  } cases[] = {
      {{PA_SAMPLE_FLOAT32NE, 48000, 1}, PA_SAMPLE_FLOAT32NE, SampleFormat::F32},
      {{PA_SAMPLE_S16NE, 44100, 2}, PA_SAMPLE_S16NE, SampleFormat::S16},
      // Everything else the server turns into float for us.
      {{PA_SAMPLE_S24LE, 96000, 2}, PA_SAMPLE_FLOAT32NE, SampleFormat::F32},
      {{PA_SAMPLE_S32LE, 16000, 4}, PA_SAMPLE_FLOAT32NE, SampleFormat::F32},
      {{PA_SAMPLE_U8, 8000, 1}, PA_SAMPLE_FLOAT32NE, SampleFormat::F32},
      {{PA_SAMPLE_S16RE, 48000, 2}, PA_SAMPLE_FLOAT32NE, SampleFormat::F32},
  };
  for (const auto& c : cases) {
    auto format = platform::pulse::mic_format(c.source);
    // Fatal, since the lines below dereference the result.
    ASSERT_TRUE(format) << pa_sample_format_to_string(c.source.format);
    EXPECT_EQ(format->spec.format, c.asked);
    EXPECT_EQ(format->spec.rate, c.source.rate);
    EXPECT_EQ(format->spec.channels, c.source.channels);
    EXPECT_EQ(format->input.format, c.read_as);
    EXPECT_EQ(format->input.rate, c.source.rate);
    EXPECT_EQ(format->input.channels, c.source.channels);
  }
}

TEST(MicFormat, RefusesWhatNoStreamCouldCarry) {
  const pa_sample_spec refused[] = {
      {PA_SAMPLE_S16NE, 0, 2},                      // rate 0
      {PA_SAMPLE_FLOAT32NE, 48000, 0},              // no channels
      {PA_SAMPLE_S24LE, 0, 0},
      {PA_SAMPLE_S16NE, 48000, PA_CHANNELS_MAX + 1},
      {PA_SAMPLE_S16NE, PA_RATE_MAX * 2, 2},
      with_raw_format(PA_SAMPLE_INVALID),
      with_raw_format(PA_SAMPLE_MAX),
      with_raw_format(200),
      with_raw_format(-7),
      with_raw_format(0x7fffffff),
  };
  for (const auto& spec : refused) {
    auto format = platform::pulse::mic_format(spec);
    // The channel count is a byte, which would print as a character without the int.
    ASSERT_FALSE(format) << spec.rate << " Hz, " << int(spec.channels) << " channels";
    EXPECT_EQ(format.error(), rec::format_unsupported);
  }
}

}  // namespace
