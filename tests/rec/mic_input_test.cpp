/*
 * Checks the path from raw device bytes to queued mono blocks, then the choice of which microphone
 * to open. Sample bytes are built by hand, converted to floats and compared exactly; the callback
 * test pushes such bytes through a channel and reads the block back on the same thread. The
 * fallback tests must fill the fake device list before they open, because the names are read at
 * that moment.
 */
#include "rec/mic_input.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "rec/open_mic.hpp"
#include "support/fake_mics.hpp"

// g++ 12 warns about fields left out of designated initializers, which
// these tables leave to their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// T has to match the format given beside the bytes, since the bytes carry no type: two int16
// values make 4 bytes, which is one stereo frame or two mono frames.
template <class T>
std::vector<std::byte> bytes_of(std::initializer_list<T> values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

TEST(ToMono, ConversionTable) {
  using F = rec::SampleFormat;
  struct Case {
    const char* what;
    rec::InputFormat format;
    std::vector<std::byte> bytes;
    std::vector<float> mono;
  } cases[] = {
      {"s16 stereo cancels", {48000, 2, F::S16}, bytes_of<std::int16_t>({16384, -16384}), {0.0f}},
      {"s16 stereo full", {48000, 2, F::S16}, bytes_of<std::int16_t>({32767, 32767}), {0.999969482421875f}},
      {"u16 midpoint and floor", {48000, 1, F::U16}, bytes_of<std::uint16_t>({32768, 0}), {0.0f, -1.0f}},
      {"f32 stereo mean", {44100, 2, F::F32}, bytes_of<float>({0.5f, 0.25f}), {0.375f}},
      {"f32 mono passes through", {16000, 1, F::F32}, bytes_of<float>({0.1f, -0.7f, 2.0f}), {0.1f, -0.7f, 2.0f}},
      {"a trailing partial frame is ignored", {48000, 2, F::S16}, bytes_of<std::int16_t>({100, 100, 5}),
       {100.0f / 32768.0f}},
  };
  // Floats are compared exactly. Integer samples are centred and scaled by 32768, so a u16 of 0
  // gives (0 - 32768) / 32768 = -1, and the channels are averaged: 0.5 and -0.5 give 0. Float
  // input isn't clamped, so 2.0 stays 2.0.
  for (const auto& c : cases) EXPECT_EQ(rec::to_mono(c.bytes, c.format), c.mono) << c.what;
}

TEST(CheckFormat, RefusesWhatCannotBeRecorded) {
  using F = rec::SampleFormat;
  const std::pair<rec::InputFormat, bool> cases[] = {
      {{48000, 2, F::F32}, true}, {{44100, 1, F::S16}, true}, {{8000, 6, F::U16}, true},
      {{0, 1, F::F32}, false},    {{48000, 0, F::F32}, false}, {{48000, 2, F::Other}, false},
  };
  for (const auto& [format, ok] : cases) {
    auto checked = rec::check_format(format);
    EXPECT_EQ(checked.has_value(), ok);
    // error() may be read only when the result holds no value.
    if (!checked) {
      EXPECT_EQ(checked.error(), "This audio device's format isn't supported.");
    }
  }
}

TEST(MicCallbacks, SendMonoBlocksAndRaiseLost) {
  auto [tx, rx] = rec::channel<rec::Block>();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  const rec::MicCallbacks cb({48000, 2, rec::SampleFormat::S16}, tx, lost);
  // Two stereo frames of equal channels: 16384 / 32768 = 0.5, then the same below zero.
  cb.on_data(bytes_of<std::int16_t>({16384, 16384, -16384, -16384}));
  auto block = rx.try_receive();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->side, rec::Side::Mic);
  EXPECT_EQ(block->samples, (std::vector<float>{0.5f, -0.5f}));
  EXPECT_FALSE(lost->load());
  cb.on_error();
  EXPECT_TRUE(lost->load());
  { auto gone = std::move(rx); }
  cb.on_data(bytes_of<std::int16_t>({1, 1}));  // the recording ended: dropped, no harm
}

struct FallbackFixture : ::testing::Test {
  fake::Mics mics{{}, std::nullopt, {.rate = 16000}};
  std::pair<rec::CaptureSender, rec::CaptureReceiver> ch = rec::channel<rec::Block>();
  rec::LostFlag lost = std::make_shared<std::atomic<bool>>(false);
  std::expected<rec::OpenedNamed, std::string> open(const std::string& chosen) {
    return rec::open_with_fallback(chosen, mics.names(), mics, ch.first, lost, false);
  }
};

TEST_F(FallbackFixture, ChosenFailsNextListedOpens) {
  mics.add("Broken", {.open_error = rec::mic_not_allowed});
  mics.add("Good", {.rate = 48000});
  auto opened = open("Broken");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->name, "Good");
  EXPECT_EQ(opened->rate, 48000u);
}

TEST_F(FallbackFixture, AllFailGivesTheLastError) {
  mics.add("First", {.open_error = "first error"});
  mics.add("Second", {.open_error = rec::mic_not_allowed});
  auto opened = open("First");
  ASSERT_FALSE(opened);
  // The chosen device is tried before the rest of the list, so the refusal from Second replaces
  // the message from First.
  EXPECT_EQ(opened.error(), rec::mic_not_allowed);
}

TEST_F(FallbackFixture, EmptyListAndAbsentChoice) {
  auto opened = open("Nowhere");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No microphone found. Plug one in and try again.");
}

TEST_F(FallbackFixture, RateZeroIsRefusedAndClosed) {
  // The open itself succeeds here and the rate is judged afterwards, so the refusal has to close a
  // stream that is already open.
  mics.add("Odd", {.rate = 0});
  auto opened = open("Odd");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "This audio device's format isn't supported.");
  EXPECT_TRUE(mics.last_open().closed->load()) << "the refused stream must not keep capturing";
}

}  // namespace
