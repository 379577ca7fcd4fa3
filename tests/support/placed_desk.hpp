// A Desk over a visits folder of the test's own, with no microphones and a
// service client pointed at a closed port: enough for the tray, the disk
// check and the update, which use neither.
#pragma once

#include <filesystem>
#include <memory>

#include "main/desk/desk.hpp"
#include "support/fake_app.hpp"
#include "support/fake_mics.hpp"
#include "support/fake_recording.hpp"

namespace support {

inline app::Desk& place_desk(fake::App& app, const std::filesystem::path& visits, bool locked = false) {
  store::Store local_store{visits, store::locked_key(), locked};
  app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", app.keychain()),
                                         std::move(local_store), std::make_unique<fake::Mics>()));
  return *app.desk();
}

// Puts a running visit in `live`, recording into `folder`.
inline fake::Recording& start_live(app::Desk& desk, const std::filesystem::path& folder) {
  auto recording = std::make_unique<fake::Recording>();
  fake::Recording& handle = *recording;
  desk.live.set(app::LiveVisit{std::move(recording), store::Unsent(folder, desk.local_store.key)});
  return handle;
}

}  // namespace support
