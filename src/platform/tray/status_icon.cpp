/*
 * Puts an icon with a two-item menu in the tray and turns GTK's signals into calls to the core.
 * build() decodes the images and constructs the object, whose handlers all carry a raw pointer to
 * it. Presses and releases become a TrayEvent with the icon's place and the monitor's work area,
 * while menu choices go to handle_tray_menu with the quit function. The positioner is kept in the
 * object, so each button event works on the same one.
 */
#include "platform/tray/status_icon.hpp"

#include "platform/tray/tray.hpp"
#include "platform/tray/tray_pixbufs.hpp"

// GtkStatusIcon is deprecated in GTK 3 but remains the one tray icon that
// reports its clicks and its place on the screen.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform {
namespace {

constexpr const char* title = "Tallowmere";
constexpr const char* open_label = "Open Tallowmere";
constexpr const char* quit_label = "Quit Tallowmere";

// Index into images_: idle is 0, halo 1 and no_halo 2. The order must match the array from
// decode_tray_images, and a value outside the enum falls back to idle.
std::size_t slot(base::TrayImage image) {
  switch (image) {
    case base::TrayImage::halo: return 1;
    case base::TrayImage::no_halo: return 2;
    case base::TrayImage::idle: break;
  }
  return 0;
}

// Buttons other than the right and middle ones, such as a side button, count as left.
shell_core::TrayEvent::Button button_of(guint button) {
  if (button == GDK_BUTTON_SECONDARY) return shell_core::TrayEvent::Button::right;
  if (button == GDK_BUTTON_MIDDLE) return shell_core::TrayEvent::Button::middle;
  return shell_core::TrayEvent::Button::left;
}

// The work area of the monitor that holds the icon's centre (or the one
// nearest to it): the pop-over is kept inside it.
std::optional<shell_core::Rect> work_area_at(GtkStatusIcon* icon, const shell_core::Rect& at) {
  GdkDisplay* display = gdk_screen_get_display(gtk_status_icon_get_screen(icon));
  // An icon at x 1900 with width 24 is looked up at 1912. A rectangle of zero size, as on_button
  // passes for the pointer, is looked up at its own corner.
  GdkMonitor* monitor =
      display != nullptr ? gdk_display_get_monitor_at_point(display, at.x + at.width / 2, at.y + at.height / 2) : nullptr;
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return shell_core::Rect{area.x, area.y, area.width, area.height};
}

}  // namespace

std::expected<std::shared_ptr<StatusIcon>, std::string> StatusIcon::build(base::Handle& app,
                                                                          std::function<void(base::Handle&)> quit) {
  auto images = decode_tray_images();
  if (!images) return std::unexpected(images.error());
  // The constructor is private, which rules out make_shared. The object takes over the pixbufs, so
  // if the check below fails, dropping the pointer releases them too.
  std::shared_ptr<StatusIcon> icon(new StatusIcon(app, std::move(quit), *images));
  if (icon->icon_ == nullptr || icon->menu_ == nullptr) return std::unexpected("the tray icon cannot be built");
  return icon;
}

StatusIcon::StatusIcon(base::Handle& app, std::function<void(base::Handle&)> quit, std::array<GdkPixbuf*, 3> images)
    : app_(app), quit_(std::move(quit)), images_(images) {
  menu_ = gtk_menu_new();
  // A new menu is floating; this takes a reference of our own, which keeps menu_ valid until the
  // destructor gives it back.
  g_object_ref_sink(menu_);
  GtkWidget* open = gtk_menu_item_new_with_label(open_label);
  GtkWidget* quit_item = gtk_menu_item_new_with_label(quit_label);
  g_signal_connect(open, "activate", G_CALLBACK(on_open), this);
  g_signal_connect(quit_item, "activate", G_CALLBACK(on_quit), this);
  // The menu takes over the items, so no pointers to them are kept.
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), quit_item);
  gtk_widget_show_all(menu_);

  icon_ = gtk_status_icon_new_from_pixbuf(images_[0]);
  gtk_status_icon_set_name(icon_, std::string(base::tray_id).c_str());
  gtk_status_icon_set_title(icon_, title);
  gtk_status_icon_set_tooltip_text(icon_, std::string(base::tooltip_at_rest).c_str());
  // The left click belongs to the pop-over, so "activate" is left alone.
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
  // Press and release share one handler, so a single click reaches the core twice, first with up
  // false and then with up true.
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
  gtk_status_icon_set_visible(icon_, TRUE);
}

StatusIcon::~StatusIcon() {
  if (icon_ != nullptr) {
    // Something else may still hold a reference to the icon, so the handlers go first; otherwise a
    // late signal would call into a destroyed object.
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
  }
  if (menu_ != nullptr) {
    // Destroying the menu also destroys its items and their handlers, which carry this pointer.
    // The unref then drops the reference taken in the constructor.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  for (GdkPixbuf* image : images_) g_object_unref(image);
}

void StatusIcon::set_image(base::TrayImage image) { gtk_status_icon_set_from_pixbuf(icon_, images_[slot(image)]); }

void StatusIcon::set_tooltip(std::string_view text) {
  gtk_status_icon_set_tooltip_text(icon_, std::string(text).c_str());
}

gboolean StatusIcon::on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer self) {
  auto* me = static_cast<StatusIcon*>(self);
  shell_core::TrayEvent tray;
  // A triple press counts as a double click too. A release has its own event type, so it is always
  // a plain click, even the one that ends a double click.
  tray.kind = event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS ? shell_core::TrayEvent::Kind::double_click
                                                                                   : shell_core::TrayEvent::Kind::click;
  tray.button = button_of(event->button);
  tray.up = event->type == GDK_BUTTON_RELEASE;
  GdkRectangle area{};
  // Outside a tray host the icon reports a 1 x 1 rectangle at 0,0.
  if (gtk_status_icon_is_embedded(icon) && gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) {
    tray.icon = shell_core::Rect{area.x, area.y, area.width, area.height};
  } else {
    // The pointer is then the best guess of where the icon is.
    tray.icon = shell_core::Rect{static_cast<int>(event->x_root), static_cast<int>(event->y_root), 0, 0};
  }
  // Empty when no monitor is found; the event is still handed on without a work area.
  tray.work_area = work_area_at(icon, tray.icon);
  try {
    shell_core::handle_tray_icon(me->app_, me->positioner_, tray);
  } catch (...) {
    // Nothing may unwind into GTK.
  }
  return FALSE;  // the right button's release still opens the menu
}

void StatusIcon::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self) {
  auto* me = static_cast<StatusIcon*>(self);
  // A null event makes GTK use the one being handled now, which gives it the pointer position and
  // the time.
  gtk_menu_popup_at_pointer(GTK_MENU(me->menu_), nullptr);
}

void StatusIcon::on_open(GtkMenuItem*, gpointer self) {
  auto* me = static_cast<StatusIcon*>(self);
  try {
    // Both menu handlers pass quit_; the item id tells the core which entry was chosen. Exceptions
    // end here for the same reason as in on_button.
    shell_core::handle_tray_menu(me->app_, shell_core::menu_open, me->quit_);
  } catch (...) {
  }
}

void StatusIcon::on_quit(GtkMenuItem*, gpointer self) {
  auto* me = static_cast<StatusIcon*>(self);
  try {
    shell_core::handle_tray_menu(me->app_, shell_core::menu_quit, me->quit_);
  } catch (...) {
  }
}

// Callers get the base interface only. The icon leaves the tray's code with its last shared
// pointer, so the caller must keep one for as long as the icon is wanted.
std::expected<std::shared_ptr<base::TrayIcon>, std::string> make_tray_icon(base::Handle& app,
                                                                          std::function<void(base::Handle&)> quit) {
  auto icon = StatusIcon::build(app, std::move(quit));
  if (!icon) return std::unexpected(icon.error());
  return *icon;
}

}  // namespace platform

// Restores the warning state saved at the top, so the two macros must stay paired.
G_GNUC_END_IGNORE_DEPRECATIONS
