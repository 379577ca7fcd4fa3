// The tray icon as the core drives it. Every call runs on the main thread:
// the tray thread posts its changes there and never waits for them.
#pragma once

#include <string_view>

namespace base {

enum class TrayImage {
  idle,       // the face in black, drawn as a template image
  halo,       // recording, even ticks: the face in colour with a pale halo
  no_halo,    // recording, odd ticks: the same face without the halo
};

inline constexpr std::string_view tray_id = "ves";
inline constexpr std::string_view tooltip_at_rest = "Tallowmere";
inline constexpr std::string_view tooltip_recording = "Tallowmere \u00B7 Recording";

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_image(TrayImage image) = 0;
  // Template mode: the desktop draws the image in its own colours.
  virtual void set_template(bool on) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
};

}  // namespace base
