// The reference pages app_bench measures the application against: one
// WebKitGTK window, 980×680 like the main window, showing either an empty
// page or one 110 px element bobbing as the mascot does. It draws as the
// application would on this display (without GL compositing where GL is
// software), so the two differ only in what they show.
//
//   reference_page bare|bob
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string_view>

#include "platform/shell/gl_renderer.hpp"

namespace {

constexpr const char* bare_page = "<!doctype html><html><body></body></html>";
constexpr const char* bob_page =
    "<!doctype html><html><head><style>"
    "div { width: 110px; height: 110px; margin: 80px auto; background: #ffc23d; border-radius: 50%;"
    "      animation: bob 2.4s ease-in-out infinite; }"
    "@keyframes bob { 50% { transform: translateY(-5px); } }"
    "</style></head><body><div></div></body></html>";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view which = argc == 2 ? argv[1] : "";
  if ((which != "bare" && which != "bob") || !gtk_init_check(nullptr, nullptr)) return 1;
  auto probe = platform::shell::egl_renderer_probe();
  WebKitSettings* settings = webkit_settings_new();
  if (platform::shell::draws_without_gl(*probe, std::getenv("LIBGL_ALWAYS_SOFTWARE")))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Reference page");
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 680);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), which == "bob" ? bob_page : bare_page, "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
