// The microphone check's commands on a Desk holding the PulseAudio
// microphones, against the server of the test command.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>

#include "main/dispatch.hpp"
#include "platform/pulse/pulse_env.hpp"
#include "platform/pulse/system_mics.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using base::Json;
using live::eventually;
using live::VirtualMic;

class PulseCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A fatal failure returns from here, so without PULSE_SERVER no module is unloaded from
    // whatever server pactl would find by itself.
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-services.sh --pulse";
    live::unload_leftovers();
  }
  PulseCheck() {
    app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", app.keychain()),
                                           store::Store{temp.path(), store::locked_key(), false},
                                           platform::system_mics()));
  }
  void SetUp() override { baseline = live::source_outputs(); }
  // Runs after a failed ASSERT too, so no check stays open. The test's virtual microphones are
  // already unloaded by then.
  void TearDown() override {
    call("mic_check_stop");
    live::pactl({"set-default-source", "speaker.monitor"});
  }

  base::Answer call(std::string_view name, const Json& args = Json::object()) {
    return support::call(app, name, args);
  }
  // An error, or an answer that is no number, becomes -1: that is 1.4 away from 0.4, so it cannot
  // pass for a reading within 0.01.
  double level() {
    auto answer = call("mic_check_level");
    return answer && answer->is_number() ? answer->get<double>() : -1;
  }

  live::Scratch scratch;
  support::TempDir temp;
  fake::App app;
  int baseline = 0;
};

TEST_F(PulseCheck, AConstantTenthReadsFourTenthsAndASecondStartMovesTheCheck) {
  VirtualMic first("Tenth Mic", live::write_constant(scratch.path() / "0.1.raw", 0.1f));
  VirtualMic second("Fifth Mic", live::write_constant(scratch.path() / "0.2.raw", 0.2f));
  ASSERT_TRUE(first.ok() && second.ok());
  first.make_default();
  second.settle();

  // A null name takes the default source, the constant 0.1, and the level is expected at four
  // times the sample value.
  ASSERT_EQ(call("mic_check_start", {{"name", nullptr}}), Json(nullptr));
  EXPECT_TRUE(eventually([&] { return std::fabs(level() - 0.4) < 0.01; })) << level();
  EXPECT_EQ(live::source_outputs(), baseline + 1);

  ASSERT_EQ(call("mic_check_start", {{"name", "Fifth Mic"}}), Json(nullptr));
  EXPECT_TRUE(eventually([&] { return std::fabs(level() - 0.8) < 0.01; })) << level();
  // The first check's stream is gone within about 100 ms: one check runs.
  EXPECT_TRUE(eventually([&] { return live::source_outputs() == baseline + 1; }, 1000ms));
  // Leaves time for a late block of the first microphone, which would pull the level back towards
  // 0.4.
  std::this_thread::sleep_for(300ms);
  EXPECT_NEAR(level(), 0.8, 0.01);

  EXPECT_EQ(call("mic_check_stop"), Json(nullptr));
  // Exactly 0, not the -1 of level(): the command still answers with a number after the stop.
  EXPECT_EQ(level(), 0.0);
  EXPECT_TRUE(eventually([&] { return live::source_outputs() == baseline; }, 1000ms));
}

TEST_F(PulseCheck, ANameNotConnectedChecksTheDefault) {
  VirtualMic desk("Desk Mic", live::write_constant(scratch.path() / "0.1.raw", 0.1f));
  ASSERT_TRUE(desk.ok());
  desk.make_default();
  desk.settle();
  // The answer is null, as for a name that is found, so only the level of 0.4 shows that the
  // default is heard.
  EXPECT_EQ(call("mic_check_start", {{"name", "Not Here"}}), Json(nullptr));
  EXPECT_TRUE(eventually([&] { return std::fabs(level() - 0.4) < 0.01; })) << level();
}

}  // namespace
