// An application for the road of one visit: a Desk whose service client
// talks to the shared stand-in over real sockets, whose store lives in a
// fresh folder and whose runtime runs on the clock the test gives.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// Scripted faults name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "api/api.hpp"
#include "main/desk/desk.hpp"
#include "main/dispatch.hpp"
#include "main/setup.hpp"
#include "rec/simulated_mics.hpp"
#include "store/files.hpp"
#include "support/fake_app.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keys.hpp"

namespace road {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* session_service = "tallowmere.session";
inline constexpr const char* simulated_mic = "Desk Microphone";

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Polls `done` in real time for at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct RoadOptions {
  std::unique_ptr<rec::Mics> mics;  // none: one simulated microphone
  bool locked = false;
  std::optional<std::filesystem::path> visits;  // none: a fresh folder
};

// A recording whose thread has already ended with `result`.
class EndedRecording final : public rec::Recording {
 public:
  explicit EndedRecording(std::expected<void, std::string> result = {}, bool video = false)
      : rec::Recording(video), result_(std::move(result)) {}
  std::expected<void, std::string> finish() override { return result_; }

 private:
  std::expected<void, std::string> result_;
};

class RoadApp {
 public:
  RoadApp(base::Clock& clock, const std::string& url) : RoadApp(clock, url, RoadOptions{}) {}
  RoadApp(base::Clock& clock, const std::string& url, RoadOptions options) : app_(clock) {
    visits_ = options.visits.value_or(dir_.path() / "visits");
    if (!options.visits) std::filesystem::create_directories(visits_);
    store::SharedKey key = support::filled_key(0x5a);
    auto service = std::make_unique<api::Api>(url, app_.keychain());
    service->on_signed_out = [this] { app::emit_signed_out(app_); };
    std::unique_ptr<rec::Mics> mics = std::move(options.mics);
    if (!mics) mics = std::make_unique<rec::SimulatedMics>(std::vector<std::string>{simulated_mic});
    app_.manage(std::make_unique<app::Desk>(std::move(service), store::Store{visits_, key, options.locked},
                                            std::move(mics)));
  }

  // Finishes a recording a test left running, so that no thread outlives it.
  ~RoadApp() {
    auto left = desk().live.take();
    if (left && left->recording) {
      auto ended = left->recording->finish();
      (void)ended;
    }
  }

  fake::App& app() { return app_; }
  app::Desk& desk() { return *app_.desk(); }
  const api::Api& api() { return *desk().service; }
  const std::filesystem::path& visits() const { return visits_; }
  std::vector<fake::Event> events() const { return app_.events(); }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : app_.events()) names.push_back(e.name);
    return names;
  }

  // A live session of the demo clinician in the keychain; its user id.
  std::string sign_in() {
    auto& service = support::shared_standin().service();
    std::string token = service.session_for(standin::demo_email).value();
    std::string user = service.user_of(token).value();
    app_.fake_keychain().put(session_service, "token", token);
    app_.fake_keychain().put(session_service, "user", user);
    return user;
  }
  void sign_out() {
    app_.fake_keychain().remove(session_service, "token");
    app_.fake_keychain().remove(session_service, "user");
  }

  // A visit kept in the store as a finished recording leaves it.
  store::Unsent keep_visit(const store::Meta& meta, const Bytes& mixed,
                           const std::optional<std::pair<Bytes, Bytes>>& sides = std::nullopt) {
    // Visit ids start with the time in milliseconds: one per millisecond
    // keeps "oldest first" well defined.
    std::this_thread::sleep_for(2ms);
    store::Unsent visit = desk().local_store.new_visit().value();
    write_file(visit.dir() / store::files::recording, mixed);
    if (sides) {
      write_file(visit.dir() / store::files::recording_mic, sides->first);
      write_file(visit.dir() / store::files::recording_call, sides->second);
    }
    EXPECT_TRUE(visit.keep(meta));
    return visit;
  }
  // A visit folder as a running recording leaves it: its record in
  // recording.meta and its audio in recording.wav.
  store::Unsent recorded_visit(const store::Meta& meta, const Bytes& wav) {
    std::this_thread::sleep_for(2ms);
    store::Unsent visit = desk().local_store.new_visit().value();
    EXPECT_TRUE(visit.save_live(meta));
    write_file(visit.dir() / store::files::recording, wav);
    return visit;
  }
  store::Meta owned_by(const std::optional<std::string>& owner) {
    store::Meta meta = store::default_meta();
    meta.owner = owner;
    return meta;
  }

  // Dispatches as the shell does and waits (in real time) for the answer.
  base::Answer invoke(std::string_view command, base::Json args = base::Json::object()) {
    auto promise = std::make_shared<std::promise<base::Answer>>();
    auto answer = promise->get_future();
    bool handled = app::dispatch(app_, command, args, [promise](base::Answer a) { promise->set_value(std::move(a)); });
    if (!handled) return std::unexpected("not handled");
    if (answer.wait_for(20s) != std::future_status::ready) return std::unexpected("no answer in time");
    return answer.get();
  }
  // Starts an asynchronous command and hands back its answer to come.
  std::future<base::Answer> invoke_later(std::string_view command, base::Json args = base::Json::object()) {
    auto promise = std::make_shared<std::promise<base::Answer>>();
    auto answer = promise->get_future();
    app::dispatch(app_, command, args, [promise](base::Answer a) { promise->set_value(std::move(a)); });
    return answer;
  }

 private:
  support::TempDir dir_;  // first: outlives the app and its store
  std::filesystem::path visits_;
  fake::App app_;
};

// The requests the stand-in has logged for `path` (and `method`, when given).
inline std::vector<standin::Logged> requests_to(const std::string& path, const std::string& method = "") {
  std::vector<standin::Logged> found;
  for (auto& r : support::shared_standin().requests())
    if (r.path == path && (method.empty() || r.method == method)) found.push_back(r);
  return found;
}

// Audio uploads logged by the stand-in, in order.
inline std::vector<standin::Logged> uploads() {
  std::vector<standin::Logged> found;
  for (auto& r : support::shared_standin().requests())
    if (r.method == "POST" && r.path.ends_with("/audio")) found.push_back(r);
  return found;
}

// Stops the running video visit, sending it at once: it arrives as one
// upload of two tracks, "mic" then "call", of equal size and each over
// `min_bytes`, and leaves nothing in the store.
inline void expect_video_sent(RoadApp& road, std::size_t min_bytes) {
  auto sent = road.invoke("stop_recording", {{"sendNow", true}});
  ASSERT_TRUE(sent) << sent.error();
  auto up = uploads();
  ASSERT_EQ(up.size(), 1u);
  ASSERT_EQ(up[0].parts.size(), 2u);
  EXPECT_EQ(up[0].parts[0].name, "mic");
  EXPECT_EQ(up[0].parts[1].name, "call");
  EXPECT_EQ(up[0].parts[0].size, up[0].parts[1].size);
  EXPECT_GT(up[0].parts[0].size, min_bytes);
  EXPECT_TRUE(road.desk().local_store.all().empty());
}

}  // namespace road
