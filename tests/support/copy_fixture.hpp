// A fake application on a manual clock whose copy_note reaches whichever
// clipboard the test installs. Each copy leaves a clear waiting on the clock:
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

namespace support {

class CopyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Let every clear reach its end before the handle goes.
    clock.advance(std::chrono::hours(1));
    app.runtime().wait_idle();
    base::install_clipboard(nullptr);
  }

  base::Answer copy(const std::string& text) { return support::call(app, "copy_note", {{"text", text}}); }

  fake::Clock clock;
  fake::App app{clock};
};

}  // namespace support
