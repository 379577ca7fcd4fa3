/*
 * Drives app::TrayThread by hand, one tick at a time, and checks what reaches the icon, the events
 * and the store. The fixture's tick() runs one tick, makes sure the icon is still untouched, then
 * runs the posted work as the main thread would and returns the icon's calls. The expiry hook is
 * replaced by one that notes which visit was spared and gives scripted counts, so passes can be
 * counted without files. Tests change `hooks` before their first tick, because tray() builds the
 * object on first use. The loop itself, run(), is tested last, on a fake clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "main/tray/thread.hpp"
#include "store/meta.hpp"
#include "support/fake_app.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_tray_icon.hpp"
#include "support/placed_desk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

const std::string recording_tooltip = "tooltip Tallowmere \u00B7 Recording";

class TrayThread : public ::testing::Test {
 protected:
  TrayThread() {
    hooks.expire = [this](const store::Store&, const std::optional<std::string>& spare) {
      spared.push_back(spare);
      // Pass n gets answer n, and later passes repeat the last one. With {0, 3} the first pass
      // gets 0, the second 3, and a third would get 3 again. The push above already counts the
      // current pass, hence the -1.
      return expire_answers.empty() ? 0 : expire_answers[std::min(spared.size(), expire_answers.size()) - 1];
    };
  }
  // An auto-stop runs as a task and uses the desk, so it must end before the members are
  // destroyed.
  ~TrayThread() override { app.runtime().wait_idle(); }

  app::TrayThread& tray() {
    if (!thread) thread = std::make_unique<app::TrayThread>(app, icon, hooks);
    return *thread;
  }
  // One tick, then what it asked of the icon once the main thread ran it.
  std::vector<std::string> tick() {
    tray().tick();
    EXPECT_TRUE(icon->calls().empty()) << "the tray thread touched the icon itself";
    app.run_posted();
    return icon->take_calls();
  }

  support::TempDir temp;
  fake::App app;
  // Must stay below `temp` and `app`: members are initialised in the order they are declared, and
  // this one uses both.
  app::Desk& desk = support::place_desk(app, temp.path() / "visits");
  std::shared_ptr<fake::TrayIcon> icon = std::make_shared<fake::TrayIcon>();
  app::TrayHooks hooks = app::default_tray_hooks();
  std::vector<std::optional<std::string>> spared;
  std::vector<std::size_t> expire_answers;
  std::unique_ptr<app::TrayThread> thread;
};

TEST_F(TrayThread, BlinksWhileRecordingAndRestoresTheIdleIconOnce) {
  // This counts as tick 1, which is why the recording below begins on an even tick.
  EXPECT_TRUE(tick().empty()) << "at rest the icon is left alone";
  support::start_live(desk, temp.path() / "visits" / "v1");
  // Tick 2 is even: the image with the halo, and the tooltip, once.
  EXPECT_EQ(tick(), (std::vector<std::string>{"image halo", "template off", recording_tooltip}));
  // The tooltip is set once when the recording begins, while the image and the template flag are
  // sent on each blinking tick.
  EXPECT_EQ(tick(), (std::vector<std::string>{"image no_halo", "template off"}));
  EXPECT_EQ(tick(), (std::vector<std::string>{"image halo", "template off"}));
  desk.live.take();
  EXPECT_EQ(tick(), (std::vector<std::string>{"image idle", "template on", "tooltip Tallowmere"}));
  EXPECT_TRUE(tick().empty());
  EXPECT_TRUE(tick().empty());
}

TEST_F(TrayThread, OddTicksShowTheImageWithoutTheHalo) {
  support::start_live(desk, temp.path() / "visits" / "v1");
  std::vector<std::string> images;
  // The image comes first among the calls of a recording tick, so front() leaves out the template
  // flag and the tooltip.
  for (int i = 1; i <= 4; ++i) images.push_back(tick().front());
  EXPECT_EQ(images, (std::vector<std::string>{"image no_halo", "image halo", "image no_halo", "image halo"}));
}

TEST_F(TrayThread, ExpiresOnEveryThousandthTickOnly) {
  expire_answers = {0, 3};
  std::vector<std::uint64_t> passes;
  // Ends one tick past the second pass, to show that tick 2001 does not expire again.
  for (std::uint64_t n = 1; n <= 2001; ++n) {
    std::size_t before = spared.size();
    tray().tick();
    if (spared.size() != before) passes.push_back(n);
  }
  EXPECT_EQ(passes, (std::vector<std::uint64_t>{1000, 2000}));
  // The first pass found nothing old: no event. The second found three.
  EXPECT_EQ(app.events(), (std::vector<fake::Event>{{"expired", Json(3)}}));
  EXPECT_EQ(desk.expired_count.load(), 3u);
}

TEST_F(TrayThread, TheExpiryPassSparesTheRunningVisit) {
  expire_answers = {0};
  // Nothing is live during the first pass, so it has no folder to spare. The second pass must name
  // the folder of the recording started in between.
  for (int n = 1; n <= 1000; ++n) tray().tick();
  support::start_live(desk, temp.path() / "visits" / "1700000000000-0a1b2c3d");
  for (int n = 1; n <= 1000; ++n) tray().tick();
  ASSERT_EQ(spared.size(), 2u);
  EXPECT_EQ(spared[0], std::nullopt);
  EXPECT_EQ(spared[1], "1700000000000-0a1b2c3d");
}

TEST_F(TrayThread, TheStoresOwnExpiryKeepsTheRunningVisitsFolder) {
  // Puts back the store's own expiry, which the fixture's constructor replaced.
  hooks = app::default_tray_hooks();
  // Four days in seconds, 345600: old enough for the store to remove. Both visits get this age, so
  // only the live recording tells them apart.
  auto old_meta = store::default_meta(store::unix_seconds_now() - 4 * 86400);
  auto running = desk.local_store.new_visit();
  auto waiting = desk.local_store.new_visit();
  ASSERT_TRUE(running && waiting);
  ASSERT_TRUE(running->save(old_meta) && waiting->save(old_meta));
  support::start_live(desk, running->dir());

  for (int n = 1; n <= 1000; ++n) tray().tick();
  EXPECT_TRUE(fs::exists(running->dir()));
  EXPECT_FALSE(fs::exists(waiting->dir()));
  EXPECT_EQ(app.events(), (std::vector<fake::Event>{{"expired", Json(1)}}));
}

TEST_F(TrayThread, HandsARecordingAtItsLimitToTheAutoStop) {
  std::vector<fake::Event> seen_by_finish;
  hooks.finish_visit = [&](app::Desk&, base::Emitter&, base::Runtime&,
                           app::LiveVisit visit) -> std::expected<std::string, std::string> {
    // A copy taken while the hook runs, to show that "auto-stopped" went out before the visit was
    // finished.
    seen_by_finish = app.events();
    (void)visit.recording->finish();
    return "appt-7";
  };
  fake::Recording& recording = support::start_live(desk, temp.path() / "visits" / "v1");
  // Held apart from `recording`: the hook takes the visit by value, so the reference must not be
  // used after the hand-off.
  auto finishes = recording.finishes();
  tick();
  EXPECT_TRUE(app.events().empty()) << "no hand-off below the limit";

  recording.stats()->limit = true;
  EXPECT_EQ(tick(), (std::vector<std::string>{"image idle", "template on", "tooltip Tallowmere"}))
      << "the icon comes back to rest on the same tick";
  // The tick takes the visit out of `live` itself and does not leave that to the task.
  EXPECT_FALSE(desk.live.with([](auto& live) { return live.has_value(); }));
  app.runtime().wait_idle();
  EXPECT_EQ(seen_by_finish, (std::vector<fake::Event>{{"auto-stopped", Json()}}));
  EXPECT_EQ(app.events(), (std::vector<fake::Event>{{"auto-stopped", Json()}, {"sent", Json("appt-7")}}));
  EXPECT_EQ(finishes->load(), 1);
}

TEST_F(TrayThread, AFailedAutoStopSendsNoSentEvent) {
  hooks.finish_visit = [](app::Desk&, base::Emitter&, base::Runtime&,
                          app::LiveVisit visit) -> std::expected<std::string, std::string> {
    (void)visit.recording->finish();
    return std::unexpected("offline");
  };
  support::start_live(desk, temp.path() / "visits" / "v1").stats()->limit = true;
  tick();
  app.runtime().wait_idle();
  EXPECT_EQ(app.events(), (std::vector<fake::Event>{{"auto-stopped", Json()}}));
}

TEST_F(TrayThread, RunSleeps600msBeforeEachTick) {
  fake::Clock clock;
  fake::App timed{clock};
  support::place_desk(timed, temp.path() / "visits");
  app::TrayThread looping(timed, icon, hooks);
  std::stop_source stop;
  std::thread runner([&] { looping.run(stop.get_token()); });
  // Time may move only once the loop is asleep; an advance made earlier could pass before the
  // sleep begins.
  clock.await_blocked(1);
  clock.advance(600ms);
  while (clock.sleeps().size() < 2) std::this_thread::sleep_for(1ms);
  clock.await_blocked(1);
  // The stop arrives during the second sleep, and the tick after that sleep still runs: two
  // sleeps, two ticks.
  stop.request_stop();
  clock.advance(600ms);
  runner.join();
  EXPECT_EQ(looping.ticks(), 2u);
  EXPECT_EQ(clock.sleeps(), (std::vector<base::Duration>{600ms, 600ms}));
}

}  // namespace
