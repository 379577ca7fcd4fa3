// The tray icon on GtkStatusIcon: the image, the tooltip, the two-item menu
// on a right click, and the clicks that show and hide the pop-over. A desktop
// without a tray host simply shows nothing; that is not an error.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/handle.hpp"
#include "base/system/tray_icon.hpp"
#include "shell_core/tray_events.hpp"

namespace platform {

class StatusIcon final : public base::TrayIcon {
 public:
  // The icon with the idle image and its menu, its events handed to the core.
  static std::expected<std::shared_ptr<StatusIcon>, std::string> build(base::Handle& app,
                                                                        std::function<void(base::Handle&)> quit);
  ~StatusIcon() override;
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  void set_image(base::TrayImage image) override;
  // GtkStatusIcon has no template images: the panel draws icons as they are.
  void set_template(bool) override {}
  void set_tooltip(std::string_view text) override;

  // The GTK objects, for tests that drive the icon as the panel would.
  GtkStatusIcon* gtk_icon() const { return icon_; }
  GtkWidget* menu() const { return menu_; }

 private:
  StatusIcon(base::Handle& app, std::function<void(base::Handle&)> quit, std::array<GdkPixbuf*, 3> images);

  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self);
  static void on_open(GtkMenuItem* item, gpointer self);
  static void on_quit(GtkMenuItem* item, gpointer self);

  base::Handle& app_;
  std::function<void(base::Handle&)> quit_;
  std::array<GdkPixbuf*, 3> images_;
  shell_core::Positioner positioner_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace platform
