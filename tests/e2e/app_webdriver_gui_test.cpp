// The development build driven from outside through WebKitWebDriver, pointed
// at the service stand-in: signing in, the clipboard and link opener reaching
// the real desktop, the pages' policy and font, the Settings meter and the Ask
// page. A visit recorded, drafted, copied and signed on screen is the first
// visit's journey (road_journeys_gui_test.cpp).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/journey.hpp"
#include "base/answer.hpp"
#include "support/processes.hpp"
#include "support/text_files.hpp"
#include "support/virtual_mic.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;
using support::Ran;
using support::read_text;
using support::run;
using support::write_text;

constexpr const char* demo_email = "demo@tallowmere.example";
constexpr const char* demo_password = "tallowmere-demo";
constexpr const char* mail_link = "mailto:a%2Bb%40example.com?subject=Hi";

// The application with the page bridge at hand: these tests call the core's
// commands directly, where the journeys only click.
class AppOnStandin : public e2e::Journey {
 protected:
  // A HOME whose mimeapps.list sends mailto: links to a handler that writes
  // down exactly what it was given.
  void prepare_home(const fs::path& home) override {
    fs::create_directories(home / ".local/share/applications");
    const fs::path handler = dir() / "handler.sh";
    write_text(handler, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir() / "received.tmp").string() + "\"\nmv \"" +
                            (dir() / "received.tmp").string() + "\" \"" + received_link().string() + "\"\n");
    fs::permissions(handler, fs::perms(0755));
    write_text(home / ".local/share/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + handler.string() +
                   " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n");
    write_text(home / ".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=recorder.desktop\n");
  }
  fs::path received_link() const { return dir() / "received"; }

  // A command through the page's bridge: {"ok": answer} or {"error": text}.
  Json invoke(const std::string& command, const Json& args = Json::object()) {
    Json value = script("try { return {ok: await window.core.invoke(" + Json(command).dump() + ", " + args.dump() +
                        ")}; } catch (e) { return {error: String(e)}; }");
    if (value.is_object() && value.contains("ok") && value["ok"].is_null()) return {{"ok", nullptr}};
    if (!value.is_object() || (!value.contains("ok") && !value.contains("error")))
      // execute/sync leaves a null answer out of the object.
      return value.is_object() && value.empty() ? Json{{"ok", nullptr}} : Json{{"error", value.dump()}};
    return value;
  }

  void sign_in_by_command() {
    Json answer = invoke("sign_in", {{"email", demo_email}, {"password", demo_password}});
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
  }
};

TEST_F(AppOnStandin, SignsInWithTheDemoAccount) {
  sign_in_by_command();

  // The masked log: the sign-in body without the password, then the
  // organization calls, in that order and under the new token. The pages
  // read the account's details once they hear of the sign-in; those reads
  // come after.
  std::vector<Json> auth;
  for (const Json& line : log_lines())
    if (line.value("path", "").starts_with("/api/auth/") && auth.size() < 3) auth.push_back(line);
  std::vector<std::string> seen;
  for (const Json& line : auth) seen.push_back(line.value("method", "") + " " + line.value("path", ""));
  ASSERT_EQ(seen, (std::vector<std::string>{"POST /api/auth/sign-in/email", "GET /api/auth/organization/list",
                                            "POST /api/auth/organization/set-active"}));
  EXPECT_EQ(auth[0]["body"], R"({"email":"demo@tallowmere.example","password":"***"})");
  EXPECT_FALSE(auth[0].contains("authorization"));
  EXPECT_EQ(auth[1]["authorization"], "Bearer ***");
  EXPECT_EQ(auth[2]["body"], R"({"organizationId":"org_harbour"})");
  EXPECT_EQ(read_text(dir() / "standin.log").find(demo_password), std::string::npos) << "the password reached the log";

  EXPECT_EQ(invoke("me"),
            Json({{"ok",
                   {{"clinic", "Harbour Lane Clinic"}, {"email", demo_email}, {"name", "Dr. Rowan Ashby"}}}}));
  Json report = invoke("session");
  ASSERT_TRUE(report.contains("ok")) << report.dump();
  EXPECT_EQ(report["ok"]["signedIn"], true) << report.dump();
}

TEST_F(AppOnStandin, TheNoteReachesTheClipboardAndTheLinkItsHandler) {
  const std::string note = "Assessment: improving.\nPlan: review in two weeks.";
  ASSERT_EQ(invoke("copy_note", {{"text", note}}), Json({{"ok", nullptr}}));
  Ran pasted;
  auto end = std::chrono::steady_clock::now() + 5s;
  do {
    pasted = run({"xclip", "-o", "-selection", "clipboard"}, 5s);
    if (pasted.out == note) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(pasted.out, note);

  ASSERT_EQ(invoke("open_link", {{"url", mail_link}}), Json({{"ok", nullptr}}));
  end = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(received_link()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(received_link())) << "the handler never ran";
  EXPECT_EQ(read_text(received_link()), mail_link);
}

// The pages themselves: the sign-in form in both windows, in the shipped
// font, then the demo account signed in through the form, with nothing the
// pages' security policy refuses along the way.
TEST_F(AppOnStandin, ThePagesSignInThroughTheFormAndListTheVisits) {
  // Whatever the policy refuses from here on is noted in the window.
  const std::string watch =
      "window.refused = []; document.addEventListener('securitypolicyviolation', "
      "(e) => refused.push(e.violatedDirective + ' ' + e.blockedURI)); return true;";
  // check() also holds when no face of that name exists at all, so the
  // shipped face itself must be there and loaded.
  const std::string nunito =
      "await document.fonts.ready; return document.fonts.check('900 16px Nunito') && "
      "[...document.fonts].some((f) => f.family.replaceAll('\"', '') === 'Nunito' && f.status === 'loaded');";
  for (std::string_view page : {"main.html", "index.html"}) {
    ASSERT_TRUE(use_window(page)) << page;
    ASSERT_TRUE(wait_until("document.querySelector('form #signIn') !== null")) << page << ": no sign-in form";
    script(watch);
    EXPECT_EQ(script(nunito), Json(true)) << page << ": Nunito is not loaded";
  }

  ASSERT_TRUE(use_window("main.html"));
  ASSERT_TRUE(type("#email", demo_email));
  ASSERT_TRUE(type("#password", demo_password));
  ASSERT_TRUE(click("#signIn"));
  const std::string names =
      "[...document.querySelectorAll('%s .name')].map((e) => e.textContent).join('|') === "
      "'Maya Ortiz|Samuel Okafor'";
  auto names_in = [&](const char* where) {
    std::string found = names;
    return found.replace(found.find("%s"), 2, where);
  };
  EXPECT_TRUE(wait_until(names_in(".list-pane"))) << "the visit list did not show the demo visits";
  EXPECT_TRUE(wait_until("document.querySelectorAll('#nav button').length === 5"));

  ASSERT_TRUE(use_window("index.html"));
  EXPECT_TRUE(wait_until("document.querySelector('#signIn') === null")) << "the pop-over stayed signed out";
  EXPECT_TRUE(wait_until(names_in("#app .list"))) << "the pop-over's Recent list did not show the demo visits";

  for (std::string_view page : {"main.html", "index.html"}) {
    ASSERT_TRUE(use_window(page));
    EXPECT_EQ(script("return window.refused"), Json::array()) << page;
  }
}


// The Settings page's microphone check on the real sound system: the meter
// leaves its floor (4%) while the virtual microphone plays its tone.
TEST_F(AppOnStandin, TheSettingsMeterRisesWhileTheMicrophoneHearsATone) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the private PulseAudio of with-services.sh --pulse";
  ASSERT_TRUE(mic().ok()) << "the virtual microphone could not be made";
  const fs::path tone = dir() / "tone.wav";
  ASSERT_TRUE(support::make_tone(tone, 30s));
  ASSERT_TRUE(mic().play(tone));
  sign_in_by_command();
  ASSERT_TRUE(use_window("main.html"));
  ASSERT_TRUE(wait_until("document.getElementById('settingsTab') !== null"));
  ASSERT_TRUE(click("#settingsTab"));
  ASSERT_TRUE(wait_until("document.querySelectorAll('#micCheck i').length === 28"));
  EXPECT_TRUE(wait_until("[...document.querySelectorAll('#micCheck i')]"
                         ".some((bar) => parseFloat(bar.style.height) > 20)"))
      << "the meter stayed at its floor: "
      << script("return [...document.querySelectorAll('#micCheck i')].map((b) => b.style.height).join(' ')")
             .dump();
}

// A question asked through the Ask page is answered by the stand-in, one
// line per look, each line naming the visit it quotes.
TEST_F(AppOnStandin, AQuestionAskedOnTheAskPageShowsTheAnswerLines) {
  sign_in_by_command();
  ASSERT_TRUE(use_window("main.html"));
  ASSERT_TRUE(wait_until("document.getElementById('askTab') !== null"));
  ASSERT_TRUE(click("#askTab"));
  ASSERT_TRUE(wait_until("document.getElementById('askField') !== null"));
  ASSERT_TRUE(type("#askField", "How long has it been worse at night?"));
  ASSERT_TRUE(click("#askButton"));
  const std::string answered =
      "(() => { const lines = [...document.querySelectorAll('[aria-label=\"Answer\"] .item')];"
      "return lines.length > 0 && document.querySelector('#app p[role=\"status\"]') === null && "
      "lines.every((b) => b.querySelector('.name').textContent === "
      "'\u201cIt\\'s been about two weeks now, and it\\'s worse at night.\u201d' && "
      "/, at 0:04, said by the patient$/.test(b.querySelector('.when').textContent) && "
      "!b.textContent.includes('Invalid')); })()";
  EXPECT_TRUE(wait_until(answered, 30s)) << script("return document.getElementById('app').innerText").dump();
}

}  // namespace
