// The two windows as GTK windows, found by label.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>

#include "base/system/windows.hpp"

namespace platform::shell {

class GtkWindows final : public base::Windows {
 public:
  // A label already in the map keeps its first window, since emplace does not replace an entry.
  void add(std::string label, GtkWindow* window) { windows_.emplace(std::move(label), window); }
  GtkWindow* find(std::string_view label) const;

  void show(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void focus(std::string_view label) override;
  void hide(std::string_view label) override;
  bool is_visible(std::string_view label) override;
  void move(std::string_view label, int x, int y) override;
  std::optional<base::Size> outer_size(std::string_view label) override;

 private:
  // The transparent std::less<> lets find search by string_view without building a std::string.
  // The map takes no reference on its windows, so an entry is usable only while its window lives.
  std::map<std::string, GtkWindow*, std::less<>> windows_;
};

}  // namespace platform::shell
