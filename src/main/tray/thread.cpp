/*
 * Runs the periodic work behind the tray icon on a detached thread. Each tick hands off a
 * recording at its limit, sometimes expires old visits, then updates the icon through functions
 * posted to the core. Tick count and previous recording state belong to this thread alone; live
 * visit data is read under its lock.
 */
#include "main/tray/thread.hpp"

#include <system_error>
#include <thread>


namespace app {

TrayHooks default_tray_hooks() {
  return TrayHooks{
      .at_limit = visit::at_limit,
      .finish_visit = visit::finish_stopped,
      .expire = [](const store::Store& local_store, const std::optional<std::string>& spare) {
        return local_store.expire(spare);
      },
  };
}

void TrayThread::tick() {
  Desk* desk = core_.desk();
  if (desk == nullptr) return;  // setup places Desk before the thread starts
  visit::hand_off_at_limit(*desk, core_, core_.runtime(), hooks_.at_limit, hooks_.finish_visit);
  // True on ticks 1000, 2000 and so on, not on the first: at 600 ms each, the first pass comes
  // after about ten minutes.
  if (ticks_ % ticks_per_expiry == ticks_per_expiry - 1) expiry_pass(*desk);
  bool recording = desk->live.with([](std::optional<LiveVisit>& live) { return live.has_value(); });
  ++ticks_;
  show_state(recording);
  was_recording_ = recording;
}

void TrayThread::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    core_.runtime().sleep(tray_tick);
    // Nothing may end this thread: a failed tick is dropped and the next one runs.
    try {
      tick();
    } catch (...) {
    }
  }
}

void TrayThread::expiry_pass(Desk& desk) {
  // The lock covers only the copying of the id, so the expiry pass itself does not hold up users
  // of `live`.
  std::optional<std::string> spare = desk.live.with([](std::optional<LiveVisit>& live) -> std::optional<std::string> {
    if (!live) return std::nullopt;
    return live->unsent.id();
  });
  std::size_t old = hooks_.expire(desk.local_store, spare);
  if (old == 0) return;
  desk.expired_count += old;
  core_.emit("expired", base::Json(old));
}

void TrayThread::show_state(bool recording) {
  if (recording) {
    // `tick` has already advanced the count, so the very first tick sees 1 and picks `no_halo`,
    // the next sees 2 and picks `halo`.
    base::TrayImage image = ticks_ % 2 == 1 ? base::TrayImage::no_halo : base::TrayImage::halo;
    bool just_started = !was_recording_;
    // Image and template mode go every tick, which is what makes it blink.
    core_.post([icon = icon_, image, just_started] {
      icon->set_image(image);
      icon->set_template(false);
      if (just_started) icon->set_tooltip(base::tooltip_recording);
    });
  } else if (was_recording_) {
    // Posted only on the tick that notices the end of a recording. The copied pointer keeps the
    // icon alive until the function has run.
    core_.post([icon = icon_] {
      icon->set_image(base::TrayImage::idle);
      icon->set_template(true);
      icon->set_tooltip(base::tooltip_at_rest);
    });
  }
}

void start_tray_thread(Core& core, std::shared_ptr<base::TrayIcon> icon, TrayHooks hooks) {
  auto tray = std::make_shared<TrayThread>(core, std::move(icon), std::move(hooks));
  try {
    // An empty stop token never reports a stop, so the loop runs on; the captured shared pointer
    // keeps the object alive with it.
    std::thread([tray] { tray->run(std::stop_token()); }).detach();
  } catch (const std::system_error&) {
    core.exit(1);
  }
}

}  // namespace app
