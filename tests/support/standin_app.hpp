// An application handle whose Desk holds a real service client pointed at a
// given URL (the stand-in), a store in a fresh folder and no microphones:
// commands go through app::dispatch as the pages' invocations do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "base/answer.hpp"
#include "main/desk/desk.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace support {

class StandinApp {
 public:
  explicit StandinApp(std::string base_url, api::Options options = {});

  // Dispatches as the shell would and waits for the one answer.
  base::Answer invoke(std::string_view command, base::Json args = base::Json::object());

  fake::App& app() { return app_; }
  app::Desk& desk() { return *app_.desk(); }
  const api::Api& api() { return *desk().service; }
  fake::Keychain& keychain() { return app_.fake_keychain(); }
  std::vector<fake::Event> events() const { return app_.events(); }
  // The session entries, as the keychain holds them.
  std::optional<std::string> token();
  std::optional<std::string> user();
  void set_token(const std::string& token);
  void set_user(const std::string& user);

  // A visit waiting for upload in the store: sealed audio and its record.
  store::Unsent keep_visit(const std::string& id, std::optional<std::string> owner,
                           std::optional<std::string> patient = "Ada Park",
                           std::optional<std::uint64_t> at = 1700000000);
  // The ids of the visit folders in the store.
  std::vector<std::string> visit_ids();

 private:
  TempDir dir_;
  fake::App app_;
};

}  // namespace support
