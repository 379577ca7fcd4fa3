/*
 * Runs whole recordings against fake or simulated microphones and checks the files, the live stats
 * and the errors. Starting waits for a recording thread to report success or failure; that thread
 * then takes delivered blocks in short passes, mixes and writes them, and watches the microphone.
 * Tests act from outside by delivering audio or changing the device list, then poll the stats
 * until the thread has caught up. Finishing stops the thread, completes the files and returns any
 * failure, so file sizes are read after it.
 */
#include "rec/recording.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "rec/simulated_mics.hpp"
#include "rec/wav_test_support.hpp"
#include "support/eventually.hpp"
#include "support/fake_mics.hpp"

namespace {

using namespace std::chrono_literals;
using support::eventually;
using rectest::TempDir;

// The tests' waits depend on these values: a 500 ms sleep must span two checks of 200 ms, and a
// 1500 ms sleep must be well past the 600 ms stall time. Change them together.
rec::Tuning fast_tuning() {
  rec::Tuning t;
  t.timing.pass = 10ms;
  // Long enough that a busy test machine never starves a feeding thread
  // into a stall the test did not ask for.
  t.timing.stall_after = 600ms;
  t.timing.check_every = 200ms;
  t.timing.check_stalled = 100ms;
  return t;
}

// Sends blocks from the open microphone in real time, as a device would,
// until destroyed. Empty blocks still count as signs of life.
class Feeder {
 public:
  // The defaults with a block of 160 match 16 kHz: 160 samples every 10 ms. The thread uses mics
  // by reference, so a feeder must be destroyed before the fixture is, which holds for a local in
  // a test body.
  Feeder(fake::Mics& mics, std::size_t block, std::chrono::milliseconds every = 10ms, float value = 0.1f)
      : thread_([&mics, block, every, value, this] {
          while (!stop_) {
            mics.deliver(std::vector<float>(block, value));
            std::this_thread::sleep_for(every);
          }
        }) {}
  // The thread must be joined before its object goes, or the program terminates. This can wait for
  // one last sleep of the loop.
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Must stay above thread_: members are initialised in this order, and the new thread reads stop_
  // at once.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Goertzel power of one frequency in a 16 kHz signal.
double power_at(const std::vector<std::int16_t>& x, double hz) {
  // The 16000 is fixed here, so a signal at another rate would be measured at the wrong frequency.
  const double w = 2 * std::numbers::pi * hz / 16000, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (auto v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Squared magnitude, not divided by the length, so results compare only between calls on equally
  // long signals.
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

struct RecordingFixture : ::testing::Test {
  TempDir dir;
  fake::Mics mics{{}, std::nullopt, {.rate = 16000}};
  // Tests change this before they start a recording, since it is passed along at that point.
  rec::Tuning tuning = fast_tuning();

  RecordingFixture() { mics.allow_system(true); }

  std::filesystem::path mixed() const { return dir / "recording.wav"; }
  std::pair<std::filesystem::path, std::filesystem::path> sides() const {
    return {dir / "recording-mic.wav", dir / "recording-call.wav"};
  }
  std::expected<std::unique_ptr<rec::Recording>, std::string> start(bool video,
                                                                     std::optional<std::string> preferred = {}) {
    // The side files are requested only for video, so an audio recording writes the mix alone.
    return rec::Recording::start(mixed(), video ? std::optional(sides()) : std::nullopt, std::move(preferred), mics,
                                 video, tuning);
  }
  std::unique_ptr<rec::Recording> started(bool video, std::optional<std::string> preferred = {}) {
    auto r = start(video, std::move(preferred));
    // Throws because the ASSERT macros can't be used in a function that returns a value; the test
    // then fails with the recording's own message.
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
  }
};

// ---- start and its failures ----

TEST_F(RecordingFixture, StartFailures) {
  {
    // These cases share one set of microphones and depend on their order: this one needs the list
    // empty, the next adds a device that refuses, and the third makes that device usable.
    SCOPED_TRACE("no microphone");
    auto r = start(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No microphone found. Plug one in and try again.");
  }
  {
    SCOPED_TRACE("the only microphone refuses");
    mics.add("Mic", {.rate = 48000, .open_error = rec::mic_not_allowed});
    auto r = start(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), rec::mic_not_allowed);
  }
  {
    SCOPED_TRACE("computer audio refused: screen_permission, and the microphone is closed again");
    // Clears the refusal set above, so the only thing left to fail is the computer audio.
    mics.set_device("Mic", {});
    mics.allow_system(false);
    auto r = start(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "screen_permission");
    EXPECT_TRUE(mics.last_open().closed->load());
    mics.allow_system(true);
  }
  {
    SCOPED_TRACE("a file that cannot be created");
    // The folder is never created, so the file can't be opened although a microphone is available.
    auto r = rec::Recording::start(dir / "missing" / "recording.wav", std::nullopt, std::nullopt, mics, false, tuning);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The recording couldn't be saved. Check that this computer has free space.");
  }
  {
    SCOPED_TRACE("the thread dies before it reports");
    // The exception is raised on the recording thread. It has to reach the caller as an ordinary
    // error, or start would wait for a report that can't come.
    mics.throw_on_names();
    auto r = start(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Recording could not start.");
  }
}

TEST_F(RecordingFixture, StartReportsDeviceNoteAndInitialStats) {
  mics.add("Desk Mic");
  mics.add("Headset");
  mics.set_default("Headset");
  auto r = started(true, "Unplugged Mic");
  const auto& s = *r->stats();
  EXPECT_EQ(s.device(), "Headset");
  // The preferred name isn't in the list, so the default wins, even over Desk Mic, which is listed
  // first.
  EXPECT_EQ(s.note(), "Your chosen microphone, Unplugged Mic, isn't connected. Using Headset.");
  EXPECT_TRUE(s.video);
  EXPECT_FALSE(s.limit || s.reconnecting || s.tracks_capped || s.disk_full);
  ASSERT_TRUE(r->finish());
  EXPECT_TRUE(mics.system_closed());
  EXPECT_TRUE(mics.last_open().closed->load());
  // With no audio delivered each file is just its 60-byte header. The last four header bytes, from
  // offset 56, hold the data size.
  for (const auto& p : {mixed(), sides().first, sides().second}) EXPECT_EQ(std::filesystem::file_size(p), 60u);
}

// ---- the loop ----

TEST_F(RecordingFixture, StopWritesEverythingAlreadyDelivered) {
  mics.add("Mic", {.rate = 44100});
  auto r = started(false);
  std::vector<float> second(44100);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<float>(std::sin(i * 0.05) * 0.5);
  // 100 blocks of 10 ms are queued far faster than real time, so finish has to write what is still
  // waiting before it ends.
  for (std::size_t at = 0; at < second.size(); at += 441)
    mics.deliver(std::vector<float>(second.begin() + at, second.begin() + at + 441));
  ASSERT_TRUE(r->finish());
  EXPECT_NEAR(static_cast<double>(r->stats()->samples.load()), 16000.0, 1.0);
  const auto bytes = rectest::read_bytes(mixed());
  // Data is written in 256-byte blocks that decode to 505 samples each. 16000 / 505 is about 31.7,
  // so 32 blocks are needed and the last is filled up.
  EXPECT_EQ(bytes.size(), 60u + 32 * 256);
  EXPECT_EQ(rectest::u32_at(bytes, 56), 32u * 256);
  EXPECT_TRUE(r->finish()) << "a second finish has nothing left to do";
}

TEST_F(RecordingFixture, MixLimitEndsTheThreadWithoutAStop) {
  tuning.limits.mixed_seconds = 1;
  mics.add("Mic");
  auto r = started(false);
  // 150 * 160 = 24000 samples against a limit of 16000; the surplus must not reach the file.
  for (int i = 0; i < 150; ++i) mics.deliver(std::vector<float>(160, 0.2f));  // 1.5 s
  // The closed microphone is the outside sign that the recording thread has ended by itself.
  ASSERT_TRUE(eventually([&] { return mics.last_open().closed->load(); })) << "the thread did not end";
  EXPECT_TRUE(r->stats()->limit.load());
  EXPECT_EQ(r->stats()->samples.load(), 16000u);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(r->finish());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(std::filesystem::file_size(mixed()), 60u + 32 * 256);
}

TEST_F(RecordingFixture, SideTrackCapClosesBothSidesWhileTheMixGoesOn) {
  tuning.limits.mixed_seconds = 3;
  tuning.limits.side_seconds = 1;
  mics.add("Mic");
  auto r = started(true);
  // Both blocks last 10 ms: 160 samples at 16 kHz for the microphone, 480 at 48 kHz for the call.
  for (int i = 0; i < 100; ++i) {  // one second at a time per pass, both sides
    mics.deliver(std::vector<float>(160, 0.1f));
    mics.deliver_call(std::vector<float>(480, 0.2f));
  }
  // Waits for the first second to be mixed before sending more, so that the state at exactly the
  // side limit can be seen.
  ASSERT_TRUE(eventually([&] { return r->stats()->samples.load() >= 16000; }));
  EXPECT_FALSE(r->stats()->tracks_capped.load()) << "exactly the limit is not beyond it";
  for (int i = 0; i < 100; ++i) {
    mics.deliver(std::vector<float>(160, 0.1f));
    mics.deliver_call(std::vector<float>(480, 0.2f));
  }
  ASSERT_TRUE(eventually([&] { return r->stats()->samples.load() >= 32000; }));
  EXPECT_TRUE(r->stats()->tracks_capped.load());
  EXPECT_FALSE(r->stats()->limit.load());
  ASSERT_TRUE(r->finish());

  const auto mic = rectest::read_bytes(sides().first);
  const auto call = rectest::read_bytes(sides().second);
  EXPECT_EQ(mic.size(), call.size());
  EXPECT_EQ(mic.size(), 60u + 32 * 256);
  EXPECT_EQ(rectest::u32_at(mic, 56), 32u * 256);
  EXPECT_EQ(r->stats()->samples.load(), 32000u);
  // The side files stop at 16000 samples, 32 blocks, while the mix goes on to 32000: 32000 / 505
  // is about 63.4, hence 64 blocks.
  EXPECT_EQ(std::filesystem::file_size(mixed()), 60u + 64 * 256);
  // Both sides carry their own signal; the mix carries their sum.
  const auto decoded_call = rectest::reference_decode(call);
  // The tolerance of 400 leaves room for lossy coding around 0.2 * 32767, about 6553.
  EXPECT_NEAR(decoded_call[1000], 0.2 * 32767, 400);
  const auto decoded_mix = rectest::reference_decode(rectest::read_bytes(mixed()));
  EXPECT_NEAR(decoded_mix[1000], 0.3 * 32767, 400);
}

TEST_F(RecordingFixture, CallLevelsAndQuietRun) {
  mics.add("Mic");
  auto r = started(true);
  mics.deliver(std::vector<float>(160, 0.0f));
  // 48000 samples at 48 kHz become 16000 quiet ones, as 0.001 is below the threshold of 0.002. The
  // level is 4 * 0.001 = 0.004.
  mics.deliver_call(std::vector<float>(48000, 0.001f));
  ASSERT_TRUE(eventually([&] { return r->stats()->quiet_run.load() == 16000; }));
  EXPECT_NEAR(r->stats()->patient.load(), 0.004f, 1e-6);
  EXPECT_EQ(r->stats()->silent_run.load(), 160u);
  mics.deliver_call(std::vector<float>(480, 0.3f));
  ASSERT_TRUE(eventually([&] { return r->stats()->quiet_run.load() == 0; }));
  EXPECT_EQ(r->stats()->patient.load(), 1.0f);
  ASSERT_TRUE(r->finish());
}

TEST_F(RecordingFixture, FailedWriteSetsDiskFullAndEndsTheRecording) {
  // Stands in for a failed flush to disk: returns -1 with errno set, as the system call does.
  tuning.sync = [](int) {
    errno = ENOSPC;
    return -1;
  };
  mics.add("Mic");
  auto r = started(false);
  // 110 * 160 = 17600 samples fill 34 blocks of 505, enough to reach that sync.
  for (int i = 0; i < 110; ++i) mics.deliver(std::vector<float>(160, 0.2f));  // past 32 blocks: a sync
  ASSERT_TRUE(eventually([&] { return r->stats()->disk_full.load(); }));
  ASSERT_TRUE(eventually([&] { return mics.last_open().closed->load(); }));
  auto done = r->finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "The recording couldn't be saved.");
}

TEST_F(RecordingFixture, AThreadThatDiesGivesRecordingFailed) {
  mics.add("Mic");
  auto r = started(false);
  // Set only after the start, which lists the names too. No audio is fed, but the 200 ms check
  // comes well before the 600 ms stall.
  mics.throw_on_names();  // the next device check blows up on the recording thread
  ASSERT_TRUE(eventually([&] { return mics.last_open().closed->load(); }));
  auto done = r->finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Recording failed.");
}

// ---- the microphone watch ----

TEST_F(RecordingFixture, StallShowsReconnectingAndRetriesUntilADeviceOpens) {
  mics.add("Mic");
  auto r = started(false);
  // Affects later opens only; the stream already open stays open but silent.
  mics.set_device("Mic", {.rate = 16000, .open_error = rec::mic_not_allowed});
  // No blocks arrive: after stall_after the watch reopens, fails, and keeps trying.
  ASSERT_TRUE(eventually([&] { return r->stats()->reconnecting.load(); }));
  const int attempts = mics.open_attempts();
  // Failed opens count as attempts, so the number rises while no device opens. During a stall the
  // checks come every 100 ms.
  ASSERT_TRUE(eventually([&] { return mics.open_attempts() >= attempts + 3; })) << "no retries";
  EXPECT_TRUE(r->stats()->reconnecting.load());
  EXPECT_EQ(r->stats()->device(), "Mic");

  mics.set_device("Mic", {});
  const auto opens = mics.open_count();
  ASSERT_TRUE(mics.await_opens(opens + 1));
  // Polled, because the stream opens before the recording thread updates the stats.
  ASSERT_TRUE(eventually([&] { return !r->stats()->reconnecting.load(); }));
  EXPECT_EQ(r->stats()->note(), std::nullopt) << "the same device again: no note";
  ASSERT_TRUE(r->finish());
}

TEST_F(RecordingFixture, EmptyBlocksKeepTheMicrophoneAlive) {
  mics.add("Mic");
  auto r = started(false);
  {
    // The inner scope stops the feeder before the checks, which then run long before a new stall
    // could begin.
    Feeder alive(mics, 0, 20ms);
    std::this_thread::sleep_for(1500ms);  // well past stall_after
  }
  EXPECT_EQ(mics.open_count(), 1u);
  EXPECT_FALSE(r->stats()->reconnecting.load());
  ASSERT_TRUE(r->finish());
}

TEST_F(RecordingFixture, DisconnectionSwitchesToTheNextDeviceWithANote) {
  mics.add("USB Mic");
  mics.add("Built-in");
  auto r = started(false);
  Feeder feeder(mics, 160);
  // Removed from the list before the disconnection is signalled, so the check that follows can't
  // pick the same device again.
  mics.remove("USB Mic");
  mics.disconnect();
  // The count includes the open made at the start.
  ASSERT_TRUE(mics.await_opens(2));
  EXPECT_EQ(mics.last_open().name, "Built-in");
  // device and note are separate fields, set one after the other.
  ASSERT_TRUE(eventually([&] { return r->stats()->note() == "USB Mic was disconnected. Using Built-in."; }));
  // Checked without waiting, so the thread must set device before note.
  EXPECT_EQ(r->stats()->device(), "Built-in");
  EXPECT_FALSE(r->stats()->reconnecting.load());
  ASSERT_TRUE(r->finish());
}

TEST_F(RecordingFixture, PluggedDevicesAndDefaultChanges) {
  mics.add("Built-in");
  auto r = started(false);
  // Without steady blocks a stall would reopen the microphone and upset the counts below.
  Feeder feeder(mics, 160);
  mics.add("BlackHole 2ch");
  std::this_thread::sleep_for(500ms);  // two periodic checks
  EXPECT_EQ(mics.open_count(), 1u) << "a virtual device does not win by appearing";

  mics.add("Podcast Mic");
  ASSERT_TRUE(mics.await_opens(2));
  EXPECT_EQ(mics.last_open().name, "Podcast Mic");
  ASSERT_TRUE(eventually([&] { return r->stats()->note() == "Using Podcast Mic"; }));

  mics.set_default("Built-in");
  ASSERT_TRUE(mics.await_opens(3));
  EXPECT_EQ(mics.last_open().name, "Built-in");
  ASSERT_TRUE(eventually([&] { return r->stats()->device() == "Built-in"; }));
  ASSERT_TRUE(r->finish());
}

TEST_F(RecordingFixture, ClinicianChoiceAndRecheck) {
  tuning.timing.check_every = 10s;  // only the clinician's actions cause checks here
  mics.add("A");
  mics.add("B");
  auto r = started(false);
  Feeder feeder(mics, 160);
  EXPECT_EQ(r->stats()->device(), "A");

  r->set_preferred("B");
  // 1500 ms is far below the 10 s between periodic checks, so only the request itself can explain
  // the new open.
  ASSERT_TRUE(mics.await_opens(2, 1500ms)) << "set_mic acts at the next pass";
  EXPECT_EQ(mics.last_open().name, "B");
  ASSERT_TRUE(eventually([&] { return r->stats()->note() == "Using B"; }));

  r->request_recheck();
  ASSERT_TRUE(mics.await_opens(3, 1500ms)) << "resume_capture reopens even the same device";
  EXPECT_EQ(mics.last_open().name, "B");
  // About ten passes of 10 ms, enough for a request that wasn't cleared to open the device again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(mics.open_count(), 3u) << "one request, one check";

  r->set_preferred(std::nullopt);  // automatic again: the device in use gets no favour
  ASSERT_TRUE(mics.await_opens(4, 1500ms));
  // With no preference and no default set, the first device in the list wins.
  EXPECT_EQ(mics.last_open().name, "A");
  ASSERT_TRUE(eventually([&] { return r->stats()->note() == "Using A"; }));
  ASSERT_TRUE(r->finish());
}

// ---- on the simulated microphones ----

TEST(SimulatedRecording, ThreeSecondsOfTheToneReadBySox) {
  if (!rectest::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  rec::SimulatedMics mics({"Simulated Microphone"});
  // The device opens at some moment between this time and started. The shorter span, started to
  // stopping, gives the lower bound on samples, and before_start to stopped gives the upper one.
  const auto before_start = std::chrono::steady_clock::now();
  auto r = rec::Recording::start(dir / "recording.wav", std::nullopt, std::nullopt, mics, false);
  ASSERT_TRUE(r) << r.error();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  const auto stopping = std::chrono::steady_clock::now();
  ASSERT_TRUE((*r)->finish());
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ((*r)->stats()->device(), "Simulated Microphone");

  auto decoded = rectest::sox_decode(dir / "recording.wav", dir.path());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size() % 505, 0u);
  // The device runs at 16 kHz for as long as it is open: about 48000
  // samples, more when a loaded machine oversleeps the three seconds.
  auto samples_in = [](auto d) { return std::chrono::duration<double>(d).count() * 16000; };
  EXPECT_GE(static_cast<double>(decoded->size()), samples_in(stopping - started) - 1600);
  // 505 covers the filled-up last block, and 320 samples are another 20 ms.
  EXPECT_LE(static_cast<double>(decoded->size()), samples_in(stopped - before_start) + 505 + 320);
  EXPECT_GT(decoded->size(), 46000u);
  // A 220 Hz tone, far above its neighbours and its octave.
  const std::vector<std::int16_t> body(decoded->begin() + 16000, decoded->begin() + 40000);
  const double at220 = power_at(body, 220);
  for (double other : {110.0, 180.0, 260.0, 440.0, 1000.0}) EXPECT_GT(at220, 100 * power_at(body, other)) << other;
}

TEST(SimulatedRecording, UnplugSwitchesToTheNextWithinThreeSeconds) {
  TempDir dir;
  rec::SimulatedMics mics({"Desk Mic", "Laptop Mic"});
  // No tuning is passed, so this runs on the default timing, and the 3000 ms wait tests that.
  auto r = rec::Recording::start(dir / "recording.wav", std::nullopt, std::nullopt, mics, false);
  ASSERT_TRUE(r) << r.error();
  const auto& stats = (*r)->stats();
  EXPECT_EQ(stats->device(), "Desk Mic");
  std::this_thread::sleep_for(300ms);
  mics.unplug("Desk Mic");
  EXPECT_TRUE(eventually([&] { return stats->note() == "Desk Mic was disconnected. Using Laptop Mic."; }, 3000ms));
  EXPECT_EQ(stats->device(), "Laptop Mic");
  EXPECT_FALSE(stats->reconnecting.load());
  ASSERT_TRUE((*r)->finish());
}

}  // namespace
