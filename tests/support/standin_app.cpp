#include "support/standin_app.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "main/dispatch.hpp"
#include "main/setup.hpp"
#include "support/fake_mics.hpp"

namespace support {
namespace {

constexpr const char* session_service = "tallowmere.session";
constexpr auto answer_limit = std::chrono::seconds(20);

}  // namespace

StandinApp::StandinApp(std::string base_url, api::Options options) {
  std::filesystem::path visits = dir_.path() / "visits";
  std::filesystem::create_directories(visits);
  store::Key key{};
  key.fill(7);
  auto service = std::make_unique<api::Api>(std::move(base_url), app_.keychain(), std::move(options));
  service->on_signed_out = [this] { app::emit_signed_out(app_); };
  app_.manage(std::make_unique<app::Desk>(std::move(service), store::Store{visits, key, false},
                                          std::make_unique<fake::Mics>()));
}

app::Answer StandinApp::invoke(std::string_view command, app::Json args) {
  auto promise = std::make_shared<std::promise<app::Answer>>();
  auto answer = promise->get_future();
  bool handled = app::dispatch(app_, command, args, [promise](app::Answer a) { promise->set_value(std::move(a)); });
  if (!handled) return std::unexpected(app::unknown_command(command));
  if (answer.wait_for(answer_limit) != std::future_status::ready) return std::unexpected("no answer in time");
  return answer.get();
}

std::optional<std::string> StandinApp::token() { return app_.fake_keychain().peek(session_service, "token"); }
std::optional<std::string> StandinApp::user() { return app_.fake_keychain().peek(session_service, "user"); }
void StandinApp::set_token(const std::string& token) { app_.fake_keychain().put(session_service, "token", token); }
void StandinApp::set_user(const std::string& user) { app_.fake_keychain().put(session_service, "user", user); }

}  // namespace support
