// What the tests of sending share: a road app on the stand-in over real
// sockets, and bytes that stand for a sealed recording wherever its sound
// does not matter.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "road/road_app.hpp"
#include "support/fake_clock.hpp"
#include "support/frozen_folder.hpp"

namespace sending_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using road::RoadApp;

inline const road::Bytes audio = road::bytes_of("RIFF....WAVE-the-mixed-recording");

}  // namespace sending_test
