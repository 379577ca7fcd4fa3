#include "main/privacy.hpp"

#include "main/commands/bodies.hpp"

namespace app {
namespace {

// The panes keep their macOS addresses; the desktop's opener maps each to a
// panel of its own where one exists.
constexpr std::string_view disk_pane = "x-apple.systempreferences:com.apple.preference.security?FileVault";
constexpr std::string_view screen_pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
constexpr std::string_view mic_pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

}  // namespace

std::string_view privacy_pane_url(std::string_view what) {
  if (what == "disk") return disk_pane;
  if (what == "screen") return screen_pane;
  return mic_pane;
}

namespace cmd {

base::Answer open_privacy(Call& call) {
  // Best effort: a desktop without the pane opens nothing, and the page has
  // nothing better to offer, so a failure is not reported.
  if (base::Opener* desktop = call.app.opener()) desktop->open(std::string(privacy_pane_url(call.args.str("what"))));
  return base::Json(nullptr);
}

}  // namespace cmd
}  // namespace app
