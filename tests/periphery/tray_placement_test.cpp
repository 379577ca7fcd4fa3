/*
 * Checks where the tray window is placed and how tray events and menu entries act on the windows.
 * The placement cases call tray_centre directly. The click tests pass events to handle_tray_icon
 * with a Positioner that keeps the last icon rectangle, then compare the window calls the fake app
 * recorded as text.
 */
#include <gtest/gtest.h>

#include "main/tray/events.hpp"
#include "main/tray/placement.hpp"
#include "support/fake_app.hpp"

namespace {

using app::Point;
using app::Rect;
using app::Size;
using app::TrayEvent;

// Rectangles are x, y, width, height; expected is the window's top left corner.
struct PlacementCase {
  Rect icon;
  Size window;
  Point expected;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, CentresOnTheIcon) {
  EXPECT_EQ(app::tray_centre(GetParam().icon, GetParam().window), GetParam().expected);
}

// x puts the window's middle on the icon's: 1000 + 12 - 190 = 822. y is the icon's top minus the
// window height, 1056 - 600 = 456, unless that is negative: 599 - 600 = -1, so the icon's own 599
// is used. x has no such limit, hence -168.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        // A bar at the top: no room above, so level with the icon.
        PlacementCase{{1000, 0, 24, 24}, {380, 600}, {822, 0}},
        // A bar at the bottom: the window sits on the icon.
        PlacementCase{{1000, 1056, 24, 24}, {380, 600}, {822, 456}},
        // Exactly enough room above.
        PlacementCase{{1000, 600, 24, 24}, {380, 600}, {822, 0}},
        // One pixel short of room above.
        PlacementCase{{1000, 599, 24, 24}, {380, 600}, {822, 599}},
        // Odd sizes: halves truncate.
        PlacementCase{{1000, 700, 25, 25}, {381, 601}, {822, 99}},
        // Near the left edge the window may start off screen.
        PlacementCase{{10, 0, 24, 24}, {380, 600}, {-168, 0}}));

class TrayClicks : public ::testing::Test {
 protected:
  // The default icon is the bottom bar case above, which is why the click tests expect 822,456.
  TrayEvent event(TrayEvent::Kind kind, TrayEvent::Button button, bool up, Rect icon = {1000, 1056, 24, 24}) {
    return TrayEvent{kind, button, up, icon};
  }
  // Empties the record as it reads it, so each check sees just the calls made since the last one.
  std::vector<std::string> take_calls() { return std::exchange(app.fake_windows().calls, {}); }

  fake::App app;
  app::Positioner positioner;
};

TEST_F(TrayClicks, ALeftClickTogglesThePopoverBesideTheIcon) {
  app::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::left, false));
  EXPECT_TRUE(take_calls().empty()) << "nothing happens while the button is down";
  app::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::left, true));
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"move ves 822,456", "show ves", "focus ves"}));
  app::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::left, true));
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"hide ves"}));
  // A third click moves the window again before showing it, so the position is set on every show,
  // not just the first.
  app::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::left, true));
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"move ves 822,456", "show ves", "focus ves"}));
}

TEST_F(TrayClicks, OtherButtonsAndEventsOnlyRecordTheRectangle) {
  for (auto kind : {TrayEvent::Kind::enter, TrayEvent::Kind::move, TrayEvent::Kind::leave}) {
    // up is true and the button is left, as in a click that toggles, so the kind alone must hold
    // the window back.
    app::handle_tray_icon(app, positioner, event(kind, TrayEvent::Button::left, true, {5, 6, 7, 8}));
    EXPECT_EQ(positioner.tray_rect(), (Rect{5, 6, 7, 8}));
  }
  app::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::right, true, {1, 2, 3, 4}));
  EXPECT_EQ(positioner.tray_rect(), (Rect{1, 2, 3, 4}));
  EXPECT_TRUE(take_calls().empty());
}

TEST_F(TrayClicks, ADoubleClickChangesNothingNotEvenTheRectangle) {
  app::handle_tray_icon(app, positioner, event(TrayEvent::Kind::double_click, TrayEvent::Button::left, true));
  EXPECT_EQ(positioner.tray_rect(), std::nullopt);
  // A press records its rectangle without touching the window. The double click that follows
  // carries the default icon, so finding {1, 1, 2, 2} afterwards proves it was ignored.
  app::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::left, false, {1, 1, 2, 2}));
  app::handle_tray_icon(app, positioner, event(TrayEvent::Kind::double_click, TrayEvent::Button::left, true));
  EXPECT_EQ(positioner.tray_rect(), (Rect{1, 1, 2, 2}));
  EXPECT_TRUE(take_calls().empty());
}

// Opening the main window also hides ves. Quitting is left to the callback passed in, so the test
// can count it instead of ending the process.
TEST_F(TrayClicks, TheMenuOpensTheMainWindowOrQuits) {
  int quits = 0;
  auto quit = [&](app::Handle&) { ++quits; };
  app::handle_tray_menu(app, "open", quit);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"show main", "unminimize main", "focus main", "hide ves"}));
  app::handle_tray_menu(app, "other", quit);
  app::handle_tray_menu(app, "", quit);
  EXPECT_TRUE(take_calls().empty());
  EXPECT_EQ(quits, 0);
  app::handle_tray_menu(app, "quit", quit);
  EXPECT_EQ(quits, 1);
}

}  // namespace
