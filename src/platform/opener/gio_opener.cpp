#include "platform/opener/gio_opener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <string_view>

namespace platform {
namespace {

constexpr std::string_view settings_scheme = "x-apple.systempreferences:";

struct SettingsPanel {
  std::string_view pane;           // the end of the pane's address
  std::string_view desktop_entry;  // the desktop's own panel for it
};

// Only the microphone has a counterpart on common Linux desktops; the other
// panes (screen recording, disk encryption) open nothing.
constexpr std::array<SettingsPanel, 1> panels{{
    {"?Privacy_Microphone", "gnome-microphone-panel.desktop"},
}};

// Lets the launched program take the focus when a display is there.
GAppLaunchContext* launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  return display == nullptr ? nullptr : G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
}

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};

bool open_settings_pane(std::string_view url) {
  for (const SettingsPanel& panel : panels) {
    if (!url.ends_with(panel.pane)) continue;
    std::unique_ptr<GDesktopAppInfo, ObjectUnref> info(g_desktop_app_info_new(std::string(panel.desktop_entry).c_str()));
    if (!info) return false;
    std::unique_ptr<GAppLaunchContext, ObjectUnref> context(launch_context());
    return g_app_info_launch(G_APP_INFO(info.get()), nullptr, context.get(), nullptr);
  }
  return false;
}

}  // namespace

bool GioOpener::open(const std::string& url) {
  if (url.starts_with(settings_scheme)) return open_settings_pane(url);
  std::unique_ptr<GAppLaunchContext, ObjectUnref> context(launch_context());
  GError* error = nullptr;
  gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), context.get(), &error);
  g_clear_error(&error);
  return launched;
}

}  // namespace platform
