// The smallest WebKitGTK program that does what the shell does at start: two
// windows, one web context, the two documents served from a custom scheme.
// The shell benchmark measures the application against it.
//
//   bare_webview DIST_DIR      (reports "loaded" on TALLOWMERE_BENCH_FD)
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Prefixed as is to the request path, which brings its own slash: "/x" and "/main.html" give
// "/x/main.html".
std::string dist;
int loaded = 0;
// Stays -1 when no descriptor is given, and on_load then writes nothing.
int report = -1;

// Reads the whole file into memory before answering. A file that can't be opened gives an empty
// body, not a failed request.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::ifstream in(dist + path, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  // Copies the body, since WebKit may still be reading the stream after this function has
  // returned.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  const char* type = path.ends_with(".html") ? "text/html" : "text/plain";
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // Only finished events reach the increment, and the equality test reports once, at the second
  // finish, even if a later load raises the count to 3.
  if (event == WEBKIT_LOAD_FINISHED && ++loaded == 2 && report >= 0) (void)!write(report, "loaded\n", 7);
}

void open_window(WebKitWebContext* context, const char* uri, int width, int height, bool visible) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Showing a window does not show its children, so the view needs its own call.
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  // The hidden window's page is loaded too, and on_load counts it towards its two.
  if (visible) gtk_widget_show(window);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) return 1;
  dist = argv[1];
  if (const char* fd = std::getenv("TALLOWMERE_BENCH_FD")) report = std::atoi(fd);
  WebKitWebContext* context = webkit_web_context_get_default();
  // Must precede open_window, which starts loading bare: addresses at once.
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  open_window(context, "bare://localhost/main.html", 980, 680, true);
  open_window(context, "bare://localhost/index.html", 380, 600, false);
  // Nothing here quits the loop, so the process runs until ended from outside.
  gtk_main();
  return 0;
}
