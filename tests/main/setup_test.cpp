/*
 * Runs app::setup against fakes and checks what start-up does, and in which order. steps() builds
 * a Startup whose hooks answer with test data or write a word into `calls`; recorded() lets the
 * runtime go idle before it copies that list, so tasks that setup spawned are in it too. Recovery
 * is part of setup itself, so the tests about it put visit folders under `data` first and look at
 * the folders and the desk's flags afterwards. A test that wants a failing step sets `tray_error`
 * or swaps one hook of the returned Startup.
 */
#include "main/setup.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "main/desk/desk.hpp"
#include "rec/wav_writer.hpp"
#include "store/meta.hpp"
#include <cmath>
#include "support/fake_app.hpp"
#include "support/fake_mics.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keys.hpp"

namespace {

namespace fs = std::filesystem;

// Runs setup with hooks that write down what happened, in order.
class Setup : public ::testing::Test {
 protected:
  app::Startup steps() {
    app::Startup s;
    s.data_dir = [this]() -> std::expected<fs::path, std::string> { return data; };
    s.service_url = "http://127.0.0.1:9";
    s.system_mics = [] { return std::unique_ptr<rec::Mics>(std::make_unique<fake::Mics>()); };
    s.tray = [this](app::Core& h) -> std::expected<void, std::string> {
      // Records whether the desk was in place when the tray step ran. The tests expect "tray with
      // desk", so setup has to place the desk before it builds the tray.
      note(h.desk() ? "tray with desk" : "tray without desk");
      // Noted first, failed second: a tray that fails still shows up in `calls`.
      if (tray_error) return std::unexpected(*tray_error);
      return {};
    };
    s.kick = [this](app::Desk&, base::Emitter&, base::Runtime&) { note("kick"); };
    s.check_disk_encryption = [this](base::Handle&) { note("disk check"); };
    s.check_update = [this](base::Handle&) { note("update check"); };
    return s;
  }
  // The update check runs as a task of the runtime, so the list is touched only under `mutex`.
  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
  }
  std::vector<std::string> recorded() {
    // Waits before taking the lock: a task still running needs the same mutex in note(), and
    // waiting with it held would deadlock.
    app.runtime().wait_idle();
    std::lock_guard lock(mutex);
    return calls;
  }

  support::TempDir temp;
  fs::path data = temp.path() / "com.wendfieldworks.tallowmere";
  std::optional<std::string> tray_error;
  std::mutex mutex;
  std::vector<std::string> calls;
  // Last, so it is torn down first: its destructor waits for the update-check
  // task, which still writes into `calls`.
  fake::App app;
};

TEST_F(Setup, FirstStartCreatesNothingAndStartsNoSender) {
  ASSERT_TRUE(app::setup(app, steps()).has_value());
  // No "kick" here: with no visit recovered, setup does not start the sender.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"tray with desk", "disk check", "update check"}));
  ASSERT_NE(app.desk(), nullptr);
  EXPECT_EQ(app.desk()->expired_count.load(), 0u);
  EXPECT_FALSE(app.desk()->was_recovered.load());
  EXPECT_FALSE(fs::exists(data / "visits"));
  // The store already knows its path although the folder does not exist yet.
  EXPECT_EQ(app.desk()->local_store.dir, data / "visits");
}

TEST_F(Setup, LockedKeychainSkipsRecoveryAndExpiry) {
  app.fake_keychain().set_mode(fake::Keychain::Mode::locked);
  fs::path cut = data / "visits" / "000001000000000-deadbeef";
  fs::create_directories(cut);
  // Filler bytes, not a WAV. The test needs only a recording.wav without a visit.sealed beside it,
  // which recovery would otherwise take up.
  std::ofstream(cut / "recording.wav") << std::string(8000, 'x');
  ASSERT_TRUE(app::setup(app, steps()).has_value());
  EXPECT_TRUE(app.desk()->local_store.locked);
  EXPECT_EQ(app.desk()->expired_count.load(), 0u);
  EXPECT_FALSE(app.desk()->was_recovered.load());
  EXPECT_TRUE(fs::exists(cut / "recording.wav")) << "touched under a temporary key";
  EXPECT_FALSE(fs::exists(cut / "visit.sealed"));
}

TEST_F(Setup, FailuresEndStartUp) {
  tray_error = "no icon";
  auto result = app::setup(app, steps());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no icon");
  // The list ends at the tray: a failed step stops setup before the disk check and the update
  // check.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"tray with desk"}));

  // A fresh app, because the first one already has its desk. Only here can a null desk show that
  // the data folder is asked for before the desk is placed.
  fake::App other;
  // `tray_error` is still set, so the answer "no home" also shows that the tray step was not
  // reached.
  auto s = steps();
  s.data_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected("no home"); };
  EXPECT_EQ(app::setup(other, s).error(), "no home");
  EXPECT_EQ(other.desk(), nullptr);
}

TEST_F(Setup, SignedOutCallbackEmitsSessionFalse) {
  ASSERT_TRUE(app::setup(app, steps()).has_value());
  // Called by hand in the service's place; setup must have connected it to the emitter.
  app.desk()->service->on_signed_out();
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0], (fake::Event{"session", false}));
}

}  // namespace

namespace {

// A recording cut off after `seconds` of a tone, with a recording.meta.
void cut_recording(const store::Unsent& visit, double seconds) {
  fs::create_directories(visit.dir());
  auto writer = rec::Writer::with_limit(visit.dir() / "recording.wav", std::make_shared<rec::Stats>(false), 10800);
  // An ASSERT in a helper returns from the helper only: the failure is recorded, but the calling
  // test goes on.
  ASSERT_TRUE(writer.has_value());
  // 16000 samples a second, so 2.0 seconds make 32000 samples.
  std::vector<float> tone(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(i * 0.1f);
  ASSERT_TRUE(writer->write(tone).has_value());
  ASSERT_TRUE(writer->fix_header().has_value());
  store::Meta meta = store::default_meta();
  meta.owner = "u1";
  ASSERT_TRUE(visit.save_live(meta).has_value());
}

TEST_F(Setup, RecoversOnlyFoldersHoldingARecordingAndThenStartsTheSender) {
  // Two digits 'a' are one byte 0xaa, so this entry matches the key below, and setup can open what
  // the test saves with it.
  app.fake_keychain().put("tallowmere.vault", "key", std::string(64, 'a'));
  store::SharedKey key = support::filled_key(0xaa);
  store::Unsent cut(data / "visits" / "000001700000000-aaaaaaaa", key);
  cut_recording(cut, 2.0);
  store::Unsent sealed_only(data / "visits" / "000001700000001-bbbbbbbb", key);
  fs::create_directories(sealed_only.dir());
  std::ofstream(sealed_only.dir() / "visit.sealed") << "not really sealed";

  ASSERT_TRUE(app::setup(app, steps()).has_value());
  EXPECT_FALSE(app.desk()->local_store.locked);
  EXPECT_TRUE(app.desk()->was_recovered.load());
  EXPECT_FALSE(fs::exists(cut.dir() / "recording.wav"));
  EXPECT_TRUE(cut.exists()) << "the cut recording waits for upload";
  EXPECT_TRUE(fs::exists(sealed_only.dir() / "visit.sealed")) << "a folder without recording.wav was touched";
  EXPECT_EQ(recorded(), (std::vector<std::string>{"tray with desk", "kick", "disk check", "update check"}));
}

// A recording in a visit folder that is a link to a file elsewhere: start-up
// recovery leaves that file exactly as it was.
TEST_F(Setup, RecoveryLeavesTheTargetOfALinkedRecordingAsItWas) {
  app.fake_keychain().put("tallowmere.vault", "key", std::string(64, 'a'));
  store::SharedKey key = support::filled_key(0xaa);
  store::Unsent elsewhere(temp.path() / "elsewhere", key);
  cut_recording(elsewhere, 2.0);
  // The extra 100 bytes make the file longer than its header says. A recovery that followed the
  // link and repaired the header would change the bytes compared below.
  std::ofstream(elsewhere.dir() / "recording.wav", std::ios::binary | std::ios::app) << std::string(100, 'x');
  std::ifstream in(elsewhere.dir() / "recording.wav", std::ios::binary);
  const std::string before{std::istreambuf_iterator<char>(in), {}};
  fs::path planted = data / "visits" / "000001700000000-aaaaaaaa";
  fs::create_directories(planted);
  fs::create_symlink(elsewhere.dir() / "recording.wav", planted / "recording.wav");

  ASSERT_TRUE(app::setup(app, steps()).has_value());
  std::ifstream again(elsewhere.dir() / "recording.wav", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), before);
  EXPECT_FALSE(app.desk()->was_recovered.load());
  EXPECT_TRUE(app.desk()->local_store.all().empty()) << "the link was sealed as a visit";
}

}  // namespace
