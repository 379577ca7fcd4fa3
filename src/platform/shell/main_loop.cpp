#include "platform/shell/main_loop.hpp"

#include <glib.h>

namespace platform::shell {
namespace {

using Work = std::function<void()>;

gboolean run_once(gpointer data) {
  try {
    (*static_cast<Work*>(data))();
  } catch (...) {
    // Nothing may unwind into GLib; the work's own owner reports its failures.
  }
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Work(std::move(fn)), destroy);
}

}  // namespace platform::shell
