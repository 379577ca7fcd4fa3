// The microphone check of the settings page: start, poll, stop.
#include "main/commands.hpp"
#include "main/desk/desk.hpp"
#include "rec/mic_check.hpp"

namespace app::cmd {

Answer mic_check_start(Call& call) {
  Desk& desk = *call.desk;
  // Taken out under the lock, destroyed after it: the old check stops even
  // when this start is refused below.
  desk.mic_check.take();
  const bool recording = desk.live.with([](const std::optional<LiveVisit>& live) { return live.has_value(); });
  if (recording) return Json(nullptr);

  // The check's start blocks on its thread's report, so it runs on the pool
  // for blocking work; no lock of Desk is held while it does.
  auto made = std::make_shared<std::unique_ptr<rec::MicCheck>>();
  rec::Mics* mics = desk.mic_list.get();
  auto task = call.app.runtime().spawn_blocking(
      [made, mics, name = call.args.opt_str("name")]() -> std::expected<void, std::string> {
        auto check = rec::MicCheck::start(name, *mics);
        if (!check) return std::unexpected(check.error());
        *made = std::move(*check);
        return {};
      });
  auto started = task.wait();
  if (!started) {
    const bool died = started.error() == rt::internal_error || started.error() == rt::spawn_error;
    return std::unexpected(died ? std::string(rec::kCouldNotStart) : started.error());
  }

  // A check that an overlapping start stored meanwhile gives way to this one,
  // and is destroyed after the lock is released.
  std::unique_ptr<rec::MicCheck> displaced = std::move(*made);
  desk.mic_check.with([&](std::unique_ptr<rec::MicCheck>& stored) { std::swap(stored, displaced); });
  return Json(nullptr);
}

Answer mic_check_level(Call& call) {
  const float level = call.desk->mic_check.with(
      [](const std::unique_ptr<rec::MicCheck>& check) { return check ? check->level() : 0.0f; });
  const auto number = rec::level_number(level);
  return number ? Json(*number) : Json(nullptr);
}

Answer mic_check_stop(Call& call) {
  call.desk->mic_check.take();
  return Json(nullptr);
}

}  // namespace app::cmd
