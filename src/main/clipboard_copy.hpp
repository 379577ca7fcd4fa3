// copy_note's clear: a copied note leaves the clipboard 120 s after the
// latest copy, unless something else was copied over it meanwhile.
#pragma once

#include <chrono>

namespace app {

inline constexpr std::chrono::seconds clipboard_lifetime{120};

}  // namespace app
