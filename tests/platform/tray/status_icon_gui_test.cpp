// The GtkStatusIcon layer under a display with no tray host: it builds, takes
// its images and tooltips, and hands clicks and menu items to the core.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "platform/tray/status_icon.hpp"
#include "support/fake_app.hpp"

// GTK 3 marks GtkStatusIcon and its functions as deprecated. The warnings stay off until the
// matching macro at the end.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

class StatusIconGui : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display by returning FALSE, where gtk_init would end the
  // whole test program.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override {
    // The quit callback only counts, so choosing Quit in a test leaves the process running. It
    // captures this, so it must not be called after the fixture is gone.
    auto built = platform::StatusIcon::build(app, [this](base::Handle&) { ++quits; });
    ASSERT_TRUE(built) << built.error();
    icon = *built;
  }

  // Emits the icon's own button signal with a hand-made event, as GTK would for a real click, and
  // returns whether a handler claimed it. x and y are screen coordinates. All press types, the
  // double click included, go through the press signal; only a release uses the other one. The
  // emission is synchronous, so the event can be freed right after it.
  bool send_button(GdkEventType type, guint button, double x, double y) {
    GdkEvent* event = gdk_event_new(type);
    event->button.button = button;
    event->button.x_root = x;
    event->button.y_root = y;
    gboolean handled = FALSE;
    const char* signal = type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event";
    g_signal_emit_by_name(icon->gtk_icon(), signal, event, &handled);
    gdk_event_free(event);
    return handled;
  }
  // Returns the window calls recorded so far and empties the list, so each expectation sees only
  // what happened since the last take.
  std::vector<std::string> take_calls() { return std::exchange(app.fake_windows().calls, {}); }

  // Members are destroyed in reverse order, so the fixture gives up its icon before the counter
  // and the app that the icon was built with.
  fake::App app;
  int quits = 0;
  std::shared_ptr<platform::StatusIcon> icon;
};

TEST_F(StatusIconGui, WithoutATrayHostItStillBuildsAndChanges) {
  GtkStatusIcon* gtk = icon->gtk_icon();
  EXPECT_TRUE(gtk_status_icon_get_visible(gtk));
  // The tooltip getter returns a new string that the caller must free, hence g_autofree. The
  // pixbuf read further down is borrowed and must not be released.
  g_autofree gchar* tooltip = gtk_status_icon_get_tooltip_text(gtk);
  EXPECT_STREQ(tooltip, "Tallowmere");

  icon->set_image(base::TrayImage::halo);
  icon->set_template(false);
  icon->set_tooltip(base::tooltip_recording);
  g_autofree gchar* recording = gtk_status_icon_get_tooltip_text(gtk);
  EXPECT_EQ(std::string(recording), "Tallowmere \u00B7 Recording");
  GdkPixbuf* shown = gtk_status_icon_get_pixbuf(gtk);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 44);
}

TEST_F(StatusIconGui, ALeftReleaseTogglesThePopoverAndADoubleClickDoesNothing) {
  EXPECT_FALSE(send_button(GDK_BUTTON_PRESS, 1, 500, 700));
  EXPECT_TRUE(take_calls().empty());
  // The expected place is centred on the pointer and directly above it, for a popover of 380 by
  // 600: 500 - 190 = 310 and 700 - 600 = 100.
  send_button(GDK_BUTTON_RELEASE, 1, 500, 700);
  // No tray host gives no icon geometry: the pointer stands in for the icon.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"move ves 310,100", "show ves", "focus ves"}));
  send_button(GDK_2BUTTON_PRESS, 1, 500, 700);
  EXPECT_TRUE(take_calls().empty());
  send_button(GDK_BUTTON_RELEASE, 3, 500, 700);
  EXPECT_TRUE(take_calls().empty()) << "the right button belongs to the menu";
  // The popover is still open, since neither the double click nor the right button changed it, so
  // this release hides it.
  send_button(GDK_BUTTON_RELEASE, 1, 500, 700);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"hide ves"}));
}

TEST_F(StatusIconGui, InACornerThePopoverStaysInsideTheMonitorsWorkArea) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
  // The sums below hold only if the popover fits in the work area.
  ASSERT_GT(area.width, 380);
  ASSERT_GT(area.height, 600);
  const int right = area.x + area.width - 380;
  auto move = [](int x, int y) { return "move ves " + std::to_string(x) + "," + std::to_string(y); };

  // Centred on the pointer, the popover would reach 180 pixels past the right edge (190 - 10), so
  // x is held at the edge less 380. Above the pointer there is room: 10 + 600 gives the 610.
  send_button(GDK_BUTTON_RELEASE, 1, area.x + area.width - 10, area.y + area.height - 10);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{move(right, area.y + area.height - 610), "show ves", "focus ves"}));
  send_button(GDK_BUTTON_RELEASE, 1, area.x + area.width - 10, area.y + area.height - 10);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"hide ves"}));
  // A panel at the top: no room above, so below the icon.
  send_button(GDK_BUTTON_RELEASE, 1, area.x + area.width - 5, area.y + 3);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{move(right, area.y + 3), "show ves", "focus ves"}));
}

TEST_F(StatusIconGui, TheMenuHoldsOpenAndQuit) {
  // The caller owns the list but not the items in it, so g_list_free leaves both menu items usable
  // for the activations below.
  GList* items = gtk_container_get_children(GTK_CONTAINER(icon->menu()));
  ASSERT_EQ(g_list_length(items), 2u);
  GtkMenuItem* open = GTK_MENU_ITEM(g_list_nth_data(items, 0));
  GtkMenuItem* quit = GTK_MENU_ITEM(g_list_nth_data(items, 1));
  EXPECT_STREQ(gtk_menu_item_get_label(open), "Open Tallowmere");
  EXPECT_STREQ(gtk_menu_item_get_label(quit), "Quit Tallowmere");
  g_list_free(items);

  gtk_menu_item_activate(open);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"show main", "unminimize main", "focus main", "hide ves"}));
  EXPECT_EQ(quits, 0);
  gtk_menu_item_activate(quit);
  EXPECT_EQ(quits, 1);
}

}  // namespace

G_GNUC_END_IGNORE_DEPRECATIONS
