/*
 * Checks where the pop-over window lands beside the tray icon and how tray events lead to window
 * calls. The first half is a table of pure geometry: icon, window and work area in, top left
 * corner out. The second half sends events through the handlers with a fake application that logs
 * window calls as text, and a positioner that remembers the icon's rectangle between events.
 */
#include <gtest/gtest.h>

#include "shell_core/placement.hpp"
#include "shell_core/tray_events.hpp"
#include "support/fake_app.hpp"

namespace {

using shell_core::Point;
using shell_core::Rect;
using base::Size;
using shell_core::TrayEvent;

// Rectangles are x, y, width, height in coordinates shared by all monitors, so x may be negative.
// `window` comes last with a default so that rows name a size only when it differs.
struct PlacementCase {
  const char* where;
  Rect icon;
  Rect work_area;  // of the monitor that holds the icon
  Point expected;
  Size window = {380, 600};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlacementCase. Without it a failing case is printed as raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.where; }

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// The window is centred on the icon: 1000 + 12 - 190 = 822. It goes above when it fits, 1056 - 600
// = 456, and otherwise below the icon. The result is then pushed into the work area.
TEST_P(Placement, BesideTheIconInsideTheWorkArea) {
  const PlacementCase& c = GetParam();
  EXPECT_EQ(shell_core::popover_position(c.icon, c.window, c.work_area), c.expected) << c.where;
}

// A 1920 x 1080 monitor with a 24-pixel panel at the top or at the bottom.
constexpr Rect below_top_panel{0, 24, 1920, 1056};
constexpr Rect above_bottom_panel{0, 0, 1920, 1056};

// With the icon at y 624 the window's top is 24, just inside the area. At 623 it would be 23, so
// it goes below to 647 and is pulled back to 24 + 1056 - 600 = 480. At the right corner 1718 is
// cut to 1920 - 380 = 1540. When the window is taller than the area, the top edge wins: the limit
// 500 - 600 = -100 is raised to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlacementCase{"bottom panel: above the icon", {1000, 1056, 24, 24}, above_bottom_panel, {822, 456}},
        PlacementCase{"top panel: below the icon, not over the panel", {1000, 0, 24, 24}, below_top_panel, {822, 24}},
        PlacementCase{"exactly enough room above", {1000, 624, 24, 24}, below_top_panel, {822, 24}},
        PlacementCase{"one pixel short above: below, then up into the area", {1000, 623, 24, 24}, below_top_panel,
                      {822, 480}},
        PlacementCase{"odd sizes: halves truncate", {1000, 700, 25, 25}, {0, 0, 1920, 1080}, {822, 99}, {381, 601}},
        PlacementCase{"top left corner", {0, 0, 24, 24}, below_top_panel, {0, 24}},
        PlacementCase{"top right corner", {1896, 0, 24, 24}, below_top_panel, {1540, 24}},
        PlacementCase{"bottom left corner", {0, 1056, 24, 24}, above_bottom_panel, {0, 456}},
        PlacementCase{"bottom right corner", {1896, 1056, 24, 24}, above_bottom_panel, {1540, 456}},
        PlacementCase{"second monitor on the right, its corner", {4450, 1416, 24, 24}, {1920, 0, 2560, 1416},
                      {4100, 816}},
        PlacementCase{"monitor left of the first: stays off the first", {-30, 0, 24, 24}, {-1280, 24, 1280, 1000},
                      {-380, 24}},
        PlacementCase{"larger than the work area: its top left corner inside", {700, 476, 24, 24}, {0, 0, 800, 500},
                      {420, 0}},
        PlacementCase{"no tray host: the pointer stands in for the icon", {500, 700, 0, 0}, {0, 0, 1280, 800},
                      {310, 100}}));

// GoogleTest builds a new fixture for each test, so visibility and the remembered rectangle carry
// over between the events of one test but not between tests.
class TrayClicks : public ::testing::Test {
 protected:
  // The default icon sits in a bottom panel, the first placement case, which is why the expected
  // move is to 822,456.
  TrayEvent event(TrayEvent::Kind kind, TrayEvent::Button button, bool up, Rect icon = {1000, 1056, 24, 24},
                  std::optional<Rect> work_area = Rect{0, 0, 1920, 1056}) {
    return TrayEvent{kind, button, up, icon, work_area};
  }
  // Empties the log while returning it, so each check sees just the calls made since the one
  // before.
  std::vector<std::string> take_calls() { return std::exchange(app.fake_windows().calls, {}); }

  fake::App app;
  shell_core::Positioner positioner;
};

TEST_F(TrayClicks, ALeftClickTogglesThePopoverBesideTheIcon) {
  shell_core::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::left, false));
  EXPECT_TRUE(take_calls().empty()) << "nothing happens while the button is down";
  shell_core::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::left, true));
  // The move comes before the show, so the window does not appear in its old place first.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"move ves 822,456", "show ves", "focus ves"}));
  shell_core::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::left, true));
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"hide ves"}));
  shell_core::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::left, true));
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"move ves 822,456", "show ves", "focus ves"}));
}

TEST_F(TrayClicks, WithoutTheIconsMonitorThePopoverShowsWhereItWas) {
  shell_core::handle_tray_icon(app, positioner,
                        event(TrayEvent::Kind::click, TrayEvent::Button::left, true, {1000, 0, 24, 24}, std::nullopt));
  // Without a work area there is nothing to place the window in, so the move is left out while
  // show and focus remain.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"show ves", "focus ves"}));
}

TEST_F(TrayClicks, OtherButtonsAndEventsOnlyRecordTheRectangle) {
  for (auto kind : {TrayEvent::Kind::enter, TrayEvent::Kind::move, TrayEvent::Kind::leave}) {
    // Left button and released, just like the click that toggles, so the kind of event alone keeps
    // the window still.
    shell_core::handle_tray_icon(app, positioner, event(kind, TrayEvent::Button::left, true, {5, 6, 7, 8}));
    EXPECT_EQ(positioner.tray_rect(), (Rect{5, 6, 7, 8}));
  }
  shell_core::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::right, true, {1, 2, 3, 4}));
  EXPECT_EQ(positioner.tray_rect(), (Rect{1, 2, 3, 4}));
  // The log was not emptied in between, so this covers all four events.
  EXPECT_TRUE(take_calls().empty());
}

TEST_F(TrayClicks, ADoubleClickChangesNothingNotEvenTheRectangle) {
  shell_core::handle_tray_icon(app, positioner, event(TrayEvent::Kind::double_click, TrayEvent::Button::left, true));
  EXPECT_EQ(positioner.tray_rect(), std::nullopt);
  // A press records the rectangle even though it opens nothing. The double click after it carries
  // the default icon, so an overwrite would show in the next check.
  shell_core::handle_tray_icon(app, positioner, event(TrayEvent::Kind::click, TrayEvent::Button::left, false, {1, 1, 2, 2}));
  shell_core::handle_tray_icon(app, positioner, event(TrayEvent::Kind::double_click, TrayEvent::Button::left, true));
  EXPECT_EQ(positioner.tray_rect(), (Rect{1, 1, 2, 2}));
  EXPECT_TRUE(take_calls().empty());
}

TEST_F(TrayClicks, TheMenuOpensTheMainWindowOrQuits) {
  int quits = 0;
  // Quitting is passed in as a callback, which lets the test count calls without ending its own
  // process.
  auto quit = [&](base::Handle&) { ++quits; };
  shell_core::handle_tray_menu(app, "open", quit);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"show main", "unminimize main", "focus main", "hide ves"}));
  shell_core::handle_tray_menu(app, "other", quit);
  shell_core::handle_tray_menu(app, "", quit);
  EXPECT_TRUE(take_calls().empty());
  EXPECT_EQ(quits, 0);
  shell_core::handle_tray_menu(app, "quit", quit);
  EXPECT_EQ(quits, 1);
}

}  // namespace
