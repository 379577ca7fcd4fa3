// copy_note's clear: a copied note leaves the clipboard 120 s later, unless
// something else was copied over it meanwhile.
#pragma once

#include <chrono>
#include <string>

#include "base/handle.hpp"

namespace app {

inline constexpr std::chrono::seconds clipboard_lifetime{120};

// Waits clipboard_lifetime on the runtime's clock, then has the main thread
// empty the clipboard if it still holds the copy of `text` that we put there.
void clear_clipboard(Handle& app, const std::string& text);

}  // namespace app
