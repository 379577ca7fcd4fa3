// A fake application on a manual clock, with its Desk, whose copy_note reaches
// whichever clipboard the test gives it. Each copy leaves a clear waiting on the clock:
// the end of the test lets it run out before the clipboard is taken away.
#pragma once

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/answer.hpp"
#include "base/system/clipboard.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/fake_clock.hpp"
#include "support/placed_desk.hpp"
#include "support/temp_dir.hpp"

namespace support {

class CopyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Let every clear reach its end before the handle goes.
    clock.advance(std::chrono::hours(1));
    app.runtime().wait_idle();
    app.use_clipboard(nullptr);
  }

  base::Answer copy(const std::string& text) { return support::call(app, "copy_note", {{"text", text}}); }

  support::TempDir visits;
  fake::Clock clock;
  fake::App app{clock};
  app::Desk& desk = support::place_desk(app, visits.path());
};

}  // namespace support
