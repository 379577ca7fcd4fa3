/*
 * Decides whether GL would draw on the CPU. The environment's value is weighed first, and the
 * probe is asked only when that does not settle it. The probe's text is then searched for known
 * software names, whatever their case.
 */
#include "platform/shell/gl_renderer.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::shell {
namespace {

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  // The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F can
  // be.
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  return !std::ranges::search(text, word, same).empty();
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // With equal sizes a match can only span the whole text, so containing it means being equal.
  return a.size() == b.size() && contains_ignoring_case(a, b);
}

// Mesa's reading of a boolean environment variable.
bool mesa_true(std::string_view value) {
  return value == "1" || equals_ignoring_case(value, "true") || equals_ignoring_case(value, "y") ||
         equals_ignoring_case(value, "yes");
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  // "Software Rasterizer" is what swrast itself reports; zink over lavapipe
  // names the llvmpipe below it.
  constexpr std::array<std::string_view, 5> software{"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                     "microsoft basic render driver"};
  return std::ranges::any_of(software, [&](std::string_view word) { return contains_ignoring_case(renderer, word); });
}

bool draws_without_gl(RendererProbe& probe, const char* always_software) {
  if (always_software != nullptr && mesa_true(always_software)) return true;
  std::optional<std::string> renderer = probe.renderer();
  return renderer && is_software_renderer(*renderer);
}

}  // namespace platform::shell
