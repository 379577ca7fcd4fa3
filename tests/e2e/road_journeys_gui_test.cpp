// The recording road as a clinician walks it in the real application, only
// through what the pages show: the first visit from sign-in to a signed note,
// a recording that moves between the two windows, a note copied from either
// window, quitting mid-visit, and a recording that outlasts its session.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/journey.hpp"
#include "base/answer.hpp"
#include "support/virtual_mic.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

constexpr const char* spoken =
    "Good morning. What brings you in today? I have had this cough for about two weeks now, and it is worse "
    "at night. Any fever at home? No, nothing like that. I just cannot sleep.";

// The stand-in's drafted note, with the two numbers it flags as never said.
constexpr const char* drafted_flag = "Double-check these numbers. They aren't in what was said: 37.9, 14";

// Where one request stands in what the stand-in received; -1 when absent.
long position(const std::vector<standin::Logged>& seen, const std::string& method, const std::string& path) {
  auto it = std::find_if(seen.begin(), seen.end(),
                         [&](const standin::Logged& r) { return r.method == method && r.path == path; });
  return it == seen.end() ? -1 : it - seen.begin();
}

// The appointment whose audio reached the stand-in; empty when none did.
std::string uploaded_visit(const std::vector<standin::Logged>& seen) {
  for (const auto& r : seen)
    if (r.method == "POST" && r.path.starts_with("/api/v1/appointments/") && r.path.ends_with("/audio"))
      return r.path.substr(21, r.path.size() - 21 - 6);
  return {};
}

std::size_t audio_bytes(const standin::Logged& upload) {
  std::size_t size = upload.content_length ? std::stoull(*upload.content_length) : 0;
  for (const auto& part : upload.parts) size = std::max(size, part.size);
  return size;
}

class RoadJourney : public e2e::Journey {
 protected:
  // Notes in the current window the moment each view first shows
  // (Date.now(), shared by both windows' clocks), and the progress steps in
  // the order they showed.
  void watch_views() {
    script(R"(
      window.seenAt = {}; window.steps = [];
      const note = () => {
        const has = (css) => document.querySelector('#app ' + css) !== null;
        const now = Date.now();
        for (const [name, css] of [['recording', '#stop'], ['note', '#note'], ['signed', '#signedNote']])
          if (has(css) && !(name in seenAt)) seenAt[name] = now;
        if (!has('#stop') && 'recording' in seenAt && !('leftRecording' in seenAt)) seenAt.leftRecording = now;
        const step = document.querySelector('#app .step.on')?.textContent;
        if (step && steps[steps.length - 1] !== step) steps.push(step);
      };
      new MutationObserver(note).observe(document.getElementById('app'), {childList: true, subtree: true});
      note();
      return true;)");
  }
  std::optional<double> seen_at(const std::string& name) {
    Json at = script("return window.seenAt?.[" + Json(name).dump() + "] ?? null");
    return at.is_number() ? std::optional(at.get<double>()) : std::nullopt;
  }

  void plug_microphone() { ASSERT_TRUE(mic().ok()) << "the virtual microphone could not be made"; }
  void start_microphone(const std::string& sound) {
    ASSERT_NO_FATAL_FAILURE(plug_microphone());
    const fs::path wav = dir() / (sound + ".wav");
    ASSERT_TRUE(sound == "speech" ? support::make_speech(wav, spoken, 6s) : support::make_tone(wav, 60s));
    ASSERT_TRUE(mic().play(wav));
  }

  // Signed in and recording `patient`'s visit from a steady tone, its clock
  // past two seconds.
  void record_a_tone_visit(const std::string& patient) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(pass_welcome());
    ASSERT_NO_FATAL_FAILURE(start_microphone("tone"));
    ASSERT_TRUE(type("#patientName", patient));
    ASSERT_NO_FATAL_FAILURE(start_recording());
    ASSERT_TRUE(wait_until("/^0:0[2-9]$/.test(document.querySelector('#app .timer').textContent)"));
  }

  // The visit folders waiting in the store of this HOME.
  std::vector<fs::path> waiting_visits() {
    std::vector<fs::path> found;
    const fs::path visits = home() / ".local/share/com.wendfieldworks.tallowmere/visits";
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(visits, none))
      if (entry.is_directory()) found.push_back(entry.path());
    return found;
  }
};

// Sign in, the welcome and the microphone primer, six seconds of speech,
// Finish, the sending steps, the drafted note with its flagged numbers, an
// edit, Copy, signing turned on in Settings, Sign: everything the clinician
// sees along the way, and what the stand-in received, in order.
TEST_F(RoadJourney, AFirstVisitFromSignInToASignedNote) {
  ASSERT_NO_FATAL_FAILURE(plug_microphone());
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(pass_welcome());
  ASSERT_TRUE(type("#patientName", "Jordan Lee"));
  ASSERT_TRUE(wait_for_text("\"Jordan Lee\" is added as a new patient."));
  ASSERT_NO_FATAL_FAILURE(start_recording());
  EXPECT_EQ(text("#app h2:not(.caption)"), "Jordan Lee");
  shot("recording");

  // In sight: a hidden window's tick rests until it is shown.
  ASSERT_TRUE(show_popover());
  ASSERT_TRUE(wait_for_view("recording")) << "the pop-over did not follow the recording: " << view();
  watch_views();

  ASSERT_TRUE(use_main());
  ASSERT_NO_FATAL_FAILURE(start_microphone("speech"));
  EXPECT_TRUE(wait_until("[...document.querySelectorAll('#you i')].some((bar) => parseFloat(bar.style.height) > 20)",
                         10s))
      << "the meter stayed at its floor while the microphone heard speech";
  ASSERT_TRUE(mic().wait_played(30s));
  EXPECT_TRUE(wait_until("/^0:(0[6-9]|[1-5][0-9])$/.test(document.querySelector('#app .timer').textContent)"))
      << "the clock reads " << text(".timer");

  watch_views();
  ASSERT_TRUE(click("#stop"));
  ASSERT_TRUE(wait_for_view("note", 60s)) << "the drafted note never opened: " << view() << ": " << text();
  shot("drafted");
  // Sending first, then the service's steps.
  Json steps = script("return window.steps");
  ASSERT_TRUE(steps.is_array() && !steps.empty()) << steps.dump();
  EXPECT_EQ(steps.front(), "Sending") << steps.dump();
  EXPECT_EQ(steps.back(), "Writing your note") << steps.dump();

  // The other window left the recording view before the note even opened here.
  ASSERT_TRUE(use_popover());
  EXPECT_NE(view(), "recording");
  auto left = seen_at("leftRecording");
  ASSERT_TRUE(use_main());
  auto opened = seen_at("note");
  ASSERT_TRUE(left && opened);
  EXPECT_LE(*left, *opened) << "the pop-over still showed the recording when the note opened";

  EXPECT_EQ(text("#app h2:not(.caption)"), "Jordan Lee");
  EXPECT_EQ(text("#flag"), drafted_flag);
  EXPECT_EQ(script("return document.getElementById('copy').disabled"), Json(true)) << "copy before the check";

  ASSERT_TRUE(type("#note", " Seen with her daughter."));
  ASSERT_TRUE(wait_until("document.getElementById('note').value.endsWith(' Seen with her daughter.')"));
  const std::string note = script("return document.getElementById('note').value").get<std::string>();
  ASSERT_TRUE(click("#checked"));
  ASSERT_TRUE(wait_until("document.getElementById('copy')?.disabled === false"));
  ASSERT_TRUE(click("#copy"));
  ASSERT_TRUE(wait_until("document.getElementById('copy').textContent === 'Copied ✓'"));
  std::string pasted;
  EXPECT_TRUE(e2e::eventually([&] { return (pasted = clipboard()) == note; }, 10s)) << "the clipboard holds: " << pasted;

  ASSERT_TRUE(click("#settingsTab"));
  ASSERT_TRUE(wait_for_view("settings"));
  ASSERT_TRUE(click("#signing"));
  EXPECT_TRUE(wait_for_text("Sign each note here; signed notes are locked."));
  ASSERT_TRUE(click("#nav button:first-child"));  // Visits
  ASSERT_TRUE(wait_for_view("note"));
  EXPECT_TRUE(wait_for_text("This is an AI draft. Check every line before you sign."));
  ASSERT_TRUE(wait_until("document.getElementById('sign')?.disabled === false")) << "no Review and sign: " << text();
  ASSERT_TRUE(click("#sign"));
  ASSERT_TRUE(wait_until("document.getElementById('confirmSign')?.disabled === false")) << text();
  ASSERT_TRUE(click("#confirmSign"));
  ASSERT_TRUE(wait_until("document.getElementById('signedNote') !== null")) << "the note never showed signed";
  EXPECT_EQ(text("#signedNote"), note);
  const std::string row =
      "[...document.querySelectorAll('.list-pane .item')].find((e) => e.querySelector('.name')?.textContent === "
      "'Jordan Lee')";
  EXPECT_TRUE(wait_until(row + "?.querySelector('.chip')?.textContent === 'Signed'"))
      << "the list does not show the visit signed: " << text(".list-pane");
  shot("signed");

  // The stand-in: the new patient, the visit, its audio, the edit, the signature, in that order.
  const auto seen = received();
  const std::string id = uploaded_visit(seen);
  ASSERT_FALSE(id.empty()) << "no audio reached the stand-in";
  const std::string visit = "/api/v1/appointments/" + id;
  long patient = position(seen, "POST", "/api/v1/patients");
  long created = position(seen, "POST", "/api/v1/appointments");
  long audio = position(seen, "POST", visit + "/audio");
  long signature = position(seen, "POST", visit + "/sign");
  ASSERT_GE(patient, 0);
  EXPECT_EQ(Json::parse(seen[patient].body), Json({{"name", "Jordan Lee"}}));
  EXPECT_LT(patient, created);
  EXPECT_LT(created, audio);
  EXPECT_LT(audio, signature);
  // Six seconds at 16 kHz in 4-bit ADPCM are about 48 kB.
  EXPECT_GT(audio_bytes(seen[audio]), 40000u) << "the upload is too short for six seconds";
  long edit = -1;
  for (long i = audio; i < static_cast<long>(seen.size()); ++i)
    if (seen[i].method == "PATCH" && seen[i].path == visit && Json::parse(seen[i].body, nullptr, false)["note"] == note)
      edit = i;
  EXPECT_GT(edit, audio) << "the edited note never reached the stand-in";
  EXPECT_LT(edit, signature) << "the note was signed before its edit was saved";
  // What the service now holds for the visit.
  standin::Request look{"GET", visit, standin().service().session_for(standin::demo_email), "", "", {}};
  Json held = Json::parse(standin().service().handle(look).body, nullptr, false);
  EXPECT_EQ(held.value("status", ""), "signed") << held.dump();
  EXPECT_EQ(held.value("note", ""), note);
  expect_log_masked();
}

// A recording started from the pop-over shows in the main window within a
// second, and the main window's sidebar finishes it: the note opens there,
// and the pop-over goes back to a new visit.
TEST_F(RoadJourney, ARecordingStartedInThePopOverIsFinishedFromTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(pass_welcome());
  ASSERT_NO_FATAL_FAILURE(start_microphone("tone"));
  watch_views();

  ASSERT_TRUE(show_popover());
  ASSERT_TRUE(wait_for_view("ready")) << view();
  watch_views();
  ASSERT_TRUE(type("#patientName", "Ines Varga"));
  ASSERT_NO_FATAL_FAILURE(start_recording());
  auto started = seen_at("recording");

  ASSERT_TRUE(use_main());
  ASSERT_TRUE(wait_for_view("recording")) << "the main window never showed the recording: " << view();
  auto followed = seen_at("recording");
  ASSERT_TRUE(started && followed);
  EXPECT_LE(*followed - *started, 1000) << "the main window followed after " << *followed - *started << " ms";
  // Only the window that started it knows the patient.
  EXPECT_EQ(text("#app h2:not(.caption)"), "Recording");
  ASSERT_TRUE(wait_until("/^\\d+:\\d\\d/.test(document.getElementById('recTime')?.textContent)"))
      << "no clock on the sidebar's Finish";
  ASSERT_TRUE(wait_until("document.getElementById('recTime').textContent !== '0:00'"));

  ASSERT_TRUE(click("#sideStop"));
  ASSERT_TRUE(wait_for_view("note", 60s)) << "the note never opened in the main window: " << view() << ": " << text();
  EXPECT_FALSE(present("#sideStop"));
  EXPECT_EQ(text("#flag"), drafted_flag);

  ASSERT_TRUE(use_popover());
  EXPECT_TRUE(wait_for_view("ready")) << "the pop-over stayed at " << view();

  const auto seen = received();
  const std::string id = uploaded_visit(seen);
  ASSERT_FALSE(id.empty()) << "no audio reached the stand-in";
  EXPECT_GT(audio_bytes(seen[position(seen, "POST", "/api/v1/appointments/" + id + "/audio")]), 4000u);
  long patient = position(seen, "POST", "/api/v1/patients");
  ASSERT_GE(patient, 0);
  EXPECT_EQ(Json::parse(seen[patient].body), Json({{"name", "Ines Varga"}}));
  expect_log_masked();
}

// The demo visit's drafted note open in both windows. Selecting the whole
// note and copying it with the keys goes through the app's own copy: held by
// the number check while its box is unticked (never offered as the PRIMARY
// selection either), then the exact note on the clipboard, marked for
// clipboard managers to leave out. The pop-over, shown again after the main
// window saved an edit, holds and copies the edited note.
TEST_F(RoadJourney, ASelectedNoteIsCopiedThroughTheAppAndTheOtherWindowCopiesItAsSaved) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_TRUE(show_popover());
  ASSERT_TRUE(click_row("Maya Ortiz"));
  ASSERT_TRUE(wait_for_view("note")) << "the pop-over did not open the note: " << view() << ": " << text();
  // The pop-over's own way to the main window, which hides the pop-over.
  ASSERT_TRUE(click("#openMain"));
  ASSERT_TRUE(wait_until("document.visibilityState === 'hidden'")) << "the pop-over stayed in sight";

  ASSERT_TRUE(use_main());
  ASSERT_TRUE(click_row("Maya Ortiz"));
  ASSERT_TRUE(wait_for_view("note")) << "the main window did not open the note: " << view() << ": " << text();
  ASSERT_TRUE(type("#note", " Seen with her daughter."));
  const std::string note = script("return document.getElementById('note').value").get<std::string>();
  auto saved = [&] {
    for (const auto& r : received())
      if (r.method == "PATCH" && Json::parse(r.body, nullptr, false).value("note", "") == note) return true;
    return false;
  };
  ASSERT_TRUE(e2e::eventually(saved)) << "the edit never reached the stand-in";

  // Control stays held to the end of each sequence of keys.
  auto select_all_and_copy = [&] { return press("#note", "\uE009a") && press("#note", "\uE009c"); };
  ASSERT_TRUE(select_all_and_copy());
  EXPECT_TRUE(wait_until("document.activeElement?.id === 'checked'", 10s)) << "the number check did not hold the copy";
  // WebKit's own copy would have run before the page moved the focus.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(clipboard().find("Seen with her daughter."), std::string::npos) << "the note left unchecked";
  // Nor through the selection a middle click pastes, which WebKit fills from any selection.
  EXPECT_EQ(primary_selection().find("Seen with her daughter."), std::string::npos)
      << "the note left unchecked through PRIMARY";
  shot("copy held by the number check");

  ASSERT_TRUE(show_popover());
  EXPECT_TRUE(wait_until("document.getElementById('note')?.value === " + Json(note).dump()))
      << "the pop-over kept the draft: " << script("return document.getElementById('note')?.value ?? null").dump();
  ASSERT_TRUE(click("#checked"));
  ASSERT_TRUE(select_all_and_copy());
  std::string pasted;
  EXPECT_TRUE(e2e::eventually([&] { return (pasted = clipboard()) == note; }, 10s)) << "the clipboard holds: " << pasted;
  const auto targets = clipboard_targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), "x-kde-passwordManagerHint"), targets.end())
      << "the clipboard offers: " << Json(targets).dump();
  shot("pop-over copied the saved note");
}

// Quitting mid-visit asks first; "Finish visit and quit" keeps the visit,
// sealed, and the process exits 0. The next start sends it and opens its note.
TEST_F(RoadJourney, QuittingWhileRecordingFinishesTheVisitFirst) {
  ASSERT_NO_FATAL_FAILURE(record_a_tone_visit("Quinn Harper"));

  // The quit action: the application's exit request, as the desktop sends it.
  const pid_t app = app_pid();
  ASSERT_GT(app, 0);
  ASSERT_EQ(kill(app, SIGTERM), 0);
  ASSERT_TRUE(wait_for_text("A visit is still recording.")) << "no confirm-quit card: " << text();
  EXPECT_TRUE(wait_for_text("If you finish and quit, the recording is saved and sent the next time Tallowmere opens."));
  EXPECT_EQ(view(), "recording");
  EXPECT_EQ(text("#stopQuit"), "Finish visit and quit");
  shot("confirm-quit");
  EXPECT_EQ(app_pid(), app) << "the application quit without asking";

  ASSERT_TRUE(click("#stopQuit"));
  EXPECT_EQ(wait_exit(), std::optional(0));
  // Finished and sealed: no recording in progress is left for the recovery.
  auto kept = waiting_visits();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(fs::exists(kept[0] / "visit.sealed"));
  EXPECT_TRUE(fs::exists(kept[0] / "visit.meta"));
  EXPECT_FALSE(fs::exists(kept[0] / "recording.wav"));
  EXPECT_TRUE(uploaded_visit(received()).empty()) << "audio went out before the quit";

  // Sent by the core as it starts, the visit is in the list, and its note opens from there.
  ASSERT_TRUE(start_app());
  ASSERT_TRUE(e2e::eventually([&] { return !uploaded_visit(received()).empty(); }))
      << "the kept visit was never sent";
  const std::string row =
      "[...document.querySelectorAll('.list-pane .item')].find((e) => e.querySelector('.name')?.textContent === "
      "'Quinn Harper')";
  ASSERT_TRUE(wait_until(row + " !== undefined")) << "the sent visit is not in the list: " << text(".list-pane");
  ASSERT_TRUE(click_row("Quinn Harper"));
  ASSERT_TRUE(wait_for_view("note", 60s)) << "the kept visit's note never opened: " << view() << ": " << text();
  EXPECT_EQ(text("#app h2:not(.caption)"), "Quinn Harper");
  EXPECT_EQ(text("#flag"), drafted_flag);
  const auto seen = received();
  const std::string id = uploaded_visit(seen);
  EXPECT_GT(audio_bytes(seen[position(seen, "POST", "/api/v1/appointments/" + id + "/audio")]), 4000u);
  EXPECT_TRUE(e2e::eventually([&] { return waiting_visits().empty(); })) << "the sent visit stayed on the computer";
  expect_log_masked();
}

// The service ends the session mid-visit (a 401 on the next list read): both
// windows fall back to the sign-in form, and both still show the visit
// recording above it, its clock running. Finish keeps it sealed on this
// computer, nothing sent; the next sign-in sends it.
TEST_F(RoadJourney, ARecordingOutlastsAnEndedSessionAndIsSentAfterTheNextSignIn) {
  ASSERT_NO_FATAL_FAILURE(record_a_tone_visit("Rosa Lind"));

  standin().script(standin::Fault::reply(401).on("GET", "/api/v1/appointments"));
  ASSERT_TRUE(click("#patientsTab"));
  ASSERT_TRUE(wait_for_view("signin")) << "the session never ended: " << view();
  const std::string clock = "document.querySelector('#stillRecording #recTime')?.textContent";
  ASSERT_TRUE(wait_until(clock + " !== undefined")) << "the recording is hidden: " << text();
  EXPECT_EQ(text("#stillRecording b"), "Still recording the visit with Rosa Lind");
  const std::string first = script("return " + clock).get<std::string>();
  EXPECT_TRUE(wait_until(clock + " !== " + Json(first).dump(), 5s)) << "the clock stopped at " << first;
  shot("still recording, signed out");
  ASSERT_TRUE(show_popover());
  EXPECT_TRUE(wait_until("document.getElementById('stillRecording') !== null")) << "the pop-over hides it: " << text();
  EXPECT_EQ(view(), "signin");

  ASSERT_TRUE(click("#keepRecording"));
  ASSERT_TRUE(wait_until("document.getElementById('keptRecording') !== null")) << text();
  auto kept = waiting_visits();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(fs::exists(kept[0] / "visit.sealed"));
  EXPECT_FALSE(fs::exists(kept[0] / "recording.wav"));
  EXPECT_TRUE(uploaded_visit(received()).empty()) << "audio went out while signed out";

  // The form keeps the address typed at the first sign-in.
  ASSERT_TRUE(use_main());
  EXPECT_EQ(script("return document.getElementById('email').value").get<std::string>(), standin::demo_email);
  ASSERT_TRUE(type("#password", standin::demo_password));
  ASSERT_TRUE(click("#signIn"));
  ASSERT_TRUE(e2e::eventually([&] { return !uploaded_visit(received()).empty(); })) << "the kept visit was never sent";
  // Sent by the core's sender, the visit is in the list (the window follows
  // the send only when it saw it waiting), and its note opens from there.
  const std::string row =
      "[...document.querySelectorAll('.list-pane .item')].some((e) => e.querySelector('.name')?.textContent === "
      "'Rosa Lind')";
  ASSERT_TRUE(wait_until(row)) << "the sent visit is not in the list: " << text(".list-pane");
  if (view() != "note") {
    ASSERT_TRUE(click_row("Rosa Lind"));
  }
  ASSERT_TRUE(wait_for_view("note", 60s)) << "its note never opened: " << view() << ": " << text();
  EXPECT_EQ(text("#app h2:not(.caption)"), "Rosa Lind");
  EXPECT_TRUE(e2e::eventually([&] { return waiting_visits().empty(); })) << "the sent visit stayed on the computer";
  expect_log_masked();
}

}  // namespace

