// The microphone check of the settings page: start, poll, stop.
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"
#include "rec/mic_check.hpp"

namespace app::cmd {

base::Answer mic_check_start(Call& call) {
  Desk& desk = *call.desk;
  // Taken out under the lock, destroyed after it: the old check stops even
  // when this start is refused below.
  desk.mic_check.take();
  const bool recording = desk.live.with([](const std::optional<LiveVisit>& live) { return live.has_value(); });
  if (recording) return base::Json(nullptr);

  // Command bodies run on a task of their own: the start blocks this one
  // until the check's thread reports, holding no lock of Desk.
  std::unique_ptr<rec::MicCheck> displaced;
  try {
    auto check = rec::MicCheck::start(call.args.opt_str("name"), *desk.mic_list);
    if (!check) return std::unexpected(check.error());
    displaced = std::move(*check);
  } catch (...) {
    return std::unexpected(rec::could_not_start);
  }

  // A check that an overlapping start stored meanwhile gives way to this one,
  // and is destroyed after the lock is released.
  desk.mic_check.with([&](std::unique_ptr<rec::MicCheck>& stored) { std::swap(stored, displaced); });
  return base::Json(nullptr);
}

base::Answer mic_check_level(Call& call) {
  const float level = call.desk->mic_check.with(
      [](const std::unique_ptr<rec::MicCheck>& check) { return check ? check->level() : 0.0f; });
  const auto number = rec::level_number(level);
  return number ? base::Json(*number) : base::Json(nullptr);
}

base::Answer mic_check_stop(Call& call) {
  call.desk->mic_check.take();
  return base::Json(nullptr);
}

}  // namespace app::cmd
