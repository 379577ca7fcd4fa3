/*
 * Tries devices one after another until one opens with a usable rate, and returns its stream
 * together with the name that worked.
 */
#include "rec/open_mic.hpp"

namespace rec {

std::expected<OpenedMic, std::string> open_checked(Mics& mics, const std::string& name, const CaptureSender& to,
                                                   const LostFlag& lost, bool tone) {
  auto opened = mics.open(name, to, lost, tone);
  if (opened && opened->rate == 0) return std::unexpected(format_unsupported);  // the guard closes it
  return opened;
}

std::expected<OpenedNamed, std::string> open_with_fallback(const std::string& chosen,
                                                           const std::vector<std::string>& names, Mics& mics,
                                                           const CaptureSender& to, const LostFlag& lost, bool tone) {
  std::string error = no_microphone;
  auto attempt = [&](const std::string& name) -> std::optional<OpenedNamed> {
    auto opened = open_checked(mics, name, to, lost, tone);
    if (!opened) {
      error = opened.error();
      return std::nullopt;
    }
    // Carries the name just tried, which may differ from the chosen one; MicWatch compares it with
    // the device it had.
    return OpenedNamed{std::move(opened->stream), opened->rate, name};
  };
  // The chosen name is tried even when the list lacks it.
  if (auto first = attempt(chosen)) return std::move(*first);
  for (const auto& name : names) {
    // The chosen device has already failed above, so it is not tried twice.
    if (name == chosen) continue;
    if (auto other = attempt(name)) return std::move(*other);
  }
  return std::unexpected(error);
}

}  // namespace rec
