// Keeping WebKit's inspector and debugging channels shut. WebKitGTK opens
// them when the environment asks: an inspector server listening on a TCP
// port, without authentication, through which any local user reads the
// pages' text and reaches `window.core`, every command included.
#pragma once

#include <array>
#include <string_view>

namespace app {

// What WebKitGTK reads to open a channel into the pages:
// - WEBKIT_INSPECTOR_SERVER: the remote inspector's protocol on a TCP port
//   (and the sandbox then leaves the web processes on the network);
// - WEBKIT_INSPECTOR_HTTP_SERVER: the same inspector behind an HTTP and
//   WebSocket server that any browser can use as its front end;
// - WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX: lets the sandboxed web
//   processes be traced (ptrace, perf) and share the process namespace.
inline constexpr std::array<std::string_view, 3> debugging_variables = {
    "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX"};

// Called first thing at start, before GTK, WebKit or any thread or child
// process exists (the environment is not safe to change once they do). The
// release build removes the variables above, so neither WebKit in this
// process nor any process it starts sees them; the development build keeps
// them, for a developer's inspector.
void close_debugging_channels(bool development_build);

}  // namespace app
