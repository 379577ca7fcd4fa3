/*
 * Runs an application whose service client talks to a given URL, and lets a test send it commands
 * and inspect what it kept. The constructor gives the client, a store in a temporary folder and
 * the fake microphones to a Desk that the application manages; later calls reach the store and the
 * client through that Desk. Session entries are read and written directly in the fake keychain,
 * past the client, while visits are sealed with the store's own key.
 */
#include "support/test_keys.hpp"
#include "support/standin_app.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>

#include "main/dispatch.hpp"
#include "main/setup.hpp"
#include "store/files.hpp"
#include "support/fake_mics.hpp"

namespace support {
namespace {

constexpr const char* session_service = "tallowmere.session";
constexpr auto answer_limit = std::chrono::seconds(20);

}  // namespace

StandinApp::StandinApp(std::string base_url, api::Options options) {
  std::filesystem::path visits = dir_.path() / "visits";
  std::filesystem::create_directories(visits);
  store::SharedKey key = support::filled_key(7);
  auto service = std::make_unique<api::Api>(std::move(base_url), app_.keychain(), std::move(options));
  // Holds `this`, so the object must outlive the service and stay at its address.
  service->on_signed_out = [this] { app::emit_signed_out(app_); };
  app_.manage(std::make_unique<app::Desk>(std::move(service), store::Store{visits, key, false},
                                          std::make_unique<fake::Mics>()));
}

base::Answer StandinApp::invoke(std::string_view command, base::Json args) {
  // Shared with the callback, which may run after a timeout has ended this call; a late answer
  // then still finds a promise to fill.
  auto promise = std::make_shared<std::promise<base::Answer>>();
  auto answer = promise->get_future();
  bool handled = app::dispatch(app_, command, args, [promise](base::Answer a) { promise->set_value(std::move(a)); });
  if (!handled) return std::unexpected(app::unknown_command(command));
  if (answer.wait_for(answer_limit) != std::future_status::ready) return std::unexpected("no answer in time");
  return answer.get();
}

std::optional<std::string> StandinApp::token() { return app_.fake_keychain().peek(session_service, "token"); }
std::optional<std::string> StandinApp::user() { return app_.fake_keychain().peek(session_service, "user"); }
void StandinApp::set_token(const std::string& token) { app_.fake_keychain().put(session_service, "token", token); }
void StandinApp::set_user(const std::string& user) { app_.fake_keychain().put(session_service, "user", user); }

store::Unsent StandinApp::keep_visit(const std::string& id, std::optional<std::string> owner,
                                     std::optional<std::string> patient, std::optional<std::uint64_t> at) {
  const store::Store& local = desk().local_store;
  std::filesystem::create_directories(local.dir / id);
  store::Unsent visit(local.dir / id, local.key);
  auto sealed = visit.seal(std::vector<std::uint8_t>(600, 0x5a));
  if (!sealed) throw std::runtime_error("could not seal");
  // The temporary stream closes at the end of the statement, so the audio is written out before
  // the record is saved.
  std::ofstream(visit.dir() / store::files::visit_sealed, std::ios::binary)
      .write(reinterpret_cast<const char*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
  store::Meta meta;
  meta.patient_name = std::move(patient);
  meta.consent = "written";
  meta.consent_at = at;
  meta.mode = "person";
  meta.owner = std::move(owner);
  if (!visit.save(meta)) throw std::runtime_error("could not save the record");
  return visit;
}

std::vector<std::string> StandinApp::visit_ids() {
  std::vector<std::string> ids;
  for (const store::Unsent& visit : desk().local_store.all()) ids.push_back(visit.id());
  return ids;
}

}  // namespace support
