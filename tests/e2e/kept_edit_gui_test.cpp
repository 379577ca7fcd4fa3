// A note edited while the service is gone, and changed on the service
// meanwhile from another computer: once the service is back the edit never
// goes over the newer note. The open visit shows both, the other window says
// it holds an edit not saved yet, and the edit goes only once the clinician
// keeps it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/journey.hpp"
#include "base/answer.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;

std::string js(const std::string& text) { return Json(text).dump(); }

constexpr const char* not_saved = "Not saved yet. Tallowmere will try again.";
constexpr const char* kept_there = "The other Tallowmere window has an edit of this note that isn't saved yet.";

class KeptEdit : public e2e::Journey {
 protected:
  // The visit the window read last (its id in the service's path).
  std::string read_visit() const {
    std::string id;
    constexpr std::string_view prefix = "/api/v1/appointments/";
    for (const auto& r : received()) {
      if (r.method != "GET" || !r.path.starts_with(prefix)) continue;
      std::string rest = r.path.substr(prefix.size());
      if (!rest.empty() && rest.find('/') == std::string::npos) id = rest;
    }
    return id;
  }

  // What another computer signed in to the same account does to the note.
  bool save_elsewhere(const std::string& id, const std::string& note) {
    auto token = standin().service().session_for(standin::demo_email);
    if (!token) return false;
    auto answer = standin().service().handle({.method = "PATCH",
                                              .path = "/api/v1/appointments/" + id,
                                              .bearer = *token,
                                              .content_type = "application/json",
                                              .body = Json({{"note", note}}).dump()});
    return answer.status == 200;
  }

  std::string note_on_service(const std::string& id) {
    auto token = standin().service().session_for(standin::demo_email);
    if (!token) return {};
    auto answer = standin().service().handle({.method = "GET", .path = "/api/v1/appointments/" + id, .bearer = *token});
    return Json::parse(answer.body, nullptr, false).value("note", "");
  }

  // The stand-in logs a request before it drops it, so a save made while the
  // service was gone is in the log too: only those from `from` on can have
  // reached the note.
  bool patched_with(const std::string& note, std::size_t from) const {
    auto log = received();
    for (std::size_t i = from; i < log.size(); ++i)
      if (log[i].method == "PATCH" && Json::parse(log[i].body, nullptr, false).value("note", "") == note) return true;
    return false;
  }

  std::string editor() const {
    Json value = script("return document.getElementById('note')?.value ?? null");
    return value.is_string() ? value.get<std::string>() : std::string();
  }
};

TEST_F(KeptEdit, AnEditMadeWhileTheServiceIsGoneNeverOverwritesANewerNote) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // The visit open in both windows: first the pop-over, then the main window.
  ASSERT_TRUE(show_popover());
  ASSERT_TRUE(click_row("Maya Ortiz"));
  ASSERT_TRUE(wait_for_view("note")) << "the pop-over did not open the note: " << view() << ": " << text();
  ASSERT_TRUE(click("#openMain"));
  ASSERT_TRUE(wait_until("document.visibilityState === 'hidden'")) << "the pop-over stayed in sight";
  ASSERT_TRUE(use_main());
  ASSERT_TRUE(click_row("Maya Ortiz"));
  ASSERT_TRUE(wait_for_view("note")) << "the main window did not open the note: " << view() << ": " << text();
  const std::string id = read_visit();
  ASSERT_FALSE(id.empty()) << "no visit read from the stand-in";

  // Gone: every connection closed unanswered.
  standin().script(standin::Fault::drop().repeated(-1));
  ASSERT_TRUE(type("#note", " Seen with her daughter."));
  const std::string edit = editor();
  ASSERT_TRUE(wait_for_text(not_saved)) << "the failed save was not said: " << text();
  shot("not saved yet");

  // Meanwhile another computer saves a newer note; then the service is back.
  const std::string newer = "Cough for two weeks, worse at night. No fever. Reviewed on another computer.";
  ASSERT_TRUE(save_elsewhere(id, newer));
  const std::size_t back = received().size();
  standin().clear_faults();

  // The kept edit's retry finds the newer note: both shown, nothing written.
  EXPECT_TRUE(wait_until("document.getElementById('keptNote')?.innerText === " + js(edit), 90s))
      << "the kept edit was not offered: " << text();
  EXPECT_EQ(editor(), newer) << "the editor does not hold the service's note";
  EXPECT_FALSE(wait_for_text(not_saved, 1s)) << "still said to be tried again";
  EXPECT_EQ(note_on_service(id), newer) << "the newer note was written over";
  EXPECT_FALSE(patched_with(edit, back)) << "the kept edit was sent over the newer note";
  shot("both notes shown");

  // The pop-over, shown again, reads the newer note and tells of the edit.
  ASSERT_TRUE(show_popover());
  EXPECT_TRUE(wait_for_text(kept_there)) << "the pop-over says nothing of the unsaved edit: " << text();
  EXPECT_TRUE(wait_until("document.getElementById('note')?.value === " + js(newer)))
      << "the pop-over shows: " << editor();
  shot("the pop-over tells of the edit");

  // Kept by the clinician, who has now seen both: it goes.
  ASSERT_TRUE(click("#openMain"));
  ASSERT_TRUE(use_main());
  ASSERT_TRUE(click("#keepEdit"));
  EXPECT_TRUE(e2e::eventually([&] { return note_on_service(id) == edit; })) << "the kept edit never reached the stand-in";
  EXPECT_TRUE(wait_until("document.getElementById('keptNote') === null && document.getElementById('note')?.value === " +
                         js(edit)));
  EXPECT_EQ(note_on_service(id), edit);
}

}  // namespace
