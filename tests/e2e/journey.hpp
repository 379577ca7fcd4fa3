// A clinician's journey through the real application: the development build
// started through WebKitWebDriver against the service stand-in, in a fresh
// HOME, on the private display, keyring and PulseAudio of with-services.sh.
// Journeys act only through what the pages show (clicks and keys on their
// elements) and read back what the clinician sees, what the stand-in received
// and what reached the desktop (the X clipboard).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/answer.hpp"
#include "standin/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_mic.hpp"
#include "support/webdriver.hpp"

namespace e2e {

using namespace std::chrono_literals;

// How long a journey waits for something the clinician would wait for. Long,
// because a loaded two-core machine is slow; a wait ends as soon as its
// condition holds.
inline constexpr std::chrono::milliseconds patience = 30s;

// Holds `holds` by asking again every 100 ms, at most `limit`.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = patience);

class Journey : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // What a fixture adds to the fresh HOME before the application first starts.
  virtual void prepare_home(const std::filesystem::path& /*home*/) {}
  // Set before SetUp to leave the application to the test.
  bool start_at_once = true;

  // ---- the application
  // Starts the development build on this HOME (again after stop_app or a crash).
  [[nodiscard]] bool start_app();
  // Ends the session and every process it started.
  void stop_app();
  // The running application's process; -1 when none runs.
  pid_t app_pid() const;
  // The code the application exited with, once it has.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = patience) const;

  // ---- its windows (one is current: the commands below act in it)
  bool use_window(std::string_view page);  // "main.html" or "index.html"
  bool use_main() { return use_window("main.html"); }
  bool use_popover() { return use_window("index.html"); }
  // Shows the pop-over at the screen's top right, as the tray icon would
  // (there is no tray host here), and makes it current. It hides again when
  // it loses the focus, as it does on the desktop.
  bool show_popover();
  // The value of a script body (`return …`) run in the current window.
  base::Json script(const std::string& body) const;
  // Whether the JavaScript expression became true within `limit`.
  bool wait_until(const std::string& condition, std::chrono::milliseconds limit = patience) const;
  bool present(const std::string& css) const;
  // What the clinician reads in the element (innerText); empty when absent.
  std::string text(const std::string& css = "#app") const;
  bool wait_for_text(const std::string& words, std::chrono::milliseconds limit = patience) const;
  // Which view the window's flow area shows: "signin", "welcome", "primer",
  // "ready", "recording", "steps", "unsent", "note", "settings" or "other".
  std::string view() const;
  bool wait_for_view(const std::string& name, std::chrono::milliseconds limit = patience) const;
  // The current step of the progress steps ("Sending", "Transcribing", "Writing your note").
  std::string current_step() const;
  // A real click and real typing on the element, as a person would.
  [[nodiscard]] bool click(const std::string& css);
  [[nodiscard]] bool type(const std::string& css, const std::string& text);
  // Keys pressed in the element, which takes the focus first. A modifier's key
  // code (\uE009 Control) stays held to the end: "\uE009a" is Ctrl+A. (The
  // driver types its release code, \uE000, as a key of its own.)
  [[nodiscard]] bool press(const std::string& css, const std::string& keys);
  // A click on the list row (a visit or a patient) that names `name` (no apostrophes).
  [[nodiscard]] bool click_row(const std::string& name);
  // A PNG of the current window into $TALLOWMERE_SHOTS, when it is set.
  void shot(const std::string& name);

  // ---- the road every journey begins with
  // The demo account through the main window's form; both windows then show it.
  void sign_in();
  // The welcome screen, in the main window.
  void pass_welcome();
  // Start in the current window, passing the primers that show (the
  // microphone's, then before a first video visit the call's).
  void start_recording();

  // ---- outside the application
  standin::Server& standin() { return *standin_; }
  std::vector<standin::Logged> received() const { return standin_->requests(); }
  // The stand-in's request log as it wrote it to its file, one object a line.
  std::vector<base::Json> log_lines() const;
  // No password and no token in the log: bodies masked, bearers starred.
  void expect_log_masked() const;
  // The text of the X clipboard, read with xclip.
  std::string clipboard() const;
  // The text of the X PRIMARY selection (what a middle click pastes).
  std::string primary_selection() const;
  // The targets the clipboard's owner offers (xclip's TARGETS).
  std::vector<std::string> clipboard_targets() const;
  // The virtual microphone (made on first use; needs PULSE_SERVER).
  support::VirtualMic& mic();
  const std::filesystem::path& dir() const { return root_.path(); }
  std::filesystem::path home() const { return root_.path() / "home"; }

 private:
  bool on_element(const std::string& css, const std::string& act, const base::Json& body);
  bool on_located(const std::pair<std::string, std::string>& where, const std::string& act, const base::Json& body);
  void forget_keyring();
  void make_launcher();
  std::filesystem::path launcher() const { return root_.path() / "tallowmere.sh"; }
  std::filesystem::path exit_file() const { return root_.path() / "exit-code"; }
  std::filesystem::path driver_log() const { return root_.path() / "driver.log"; }

  support::TempDir root_;
  std::unique_ptr<standin::Server> standin_;
  support::WebDriverSession driver_;
  std::unique_ptr<support::VirtualMic> mic_;
};

}  // namespace e2e
