// The two windows as the core drives them: `main` and the tray pop-over `ves`.
#pragma once

#include <optional>
#include <string_view>

namespace base {

inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view ves_window = "ves";

struct Size {
  int width = 0;
  int height = 0;
};

// Every call runs on the main thread. A window operation that fails is
// ignored by all callers, so none reports an error.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual void show(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual bool is_visible(std::string_view label) = 0;
  virtual void move(std::string_view label, int x, int y) = 0;
  virtual std::optional<Size> outer_size(std::string_view label) = 0;
};

}  // namespace base
