// A clinic of thousands in the real application: WebKitGTK may scroll
// without anchoring, so the Patients list itself must keep the row under
// the clinician's eye while the rows above it are measured, with names of
// ordinary lengths (one in five wrapping onto a second line).
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/journey.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;

constexpr int seeded = 2000;
constexpr int wrapping = 500;

class LongList : public e2e::Journey {
 protected:
  // Names long enough to wrap in the list's column, added beside the seeded
  // "Patient N" ones, so that rows of two heights interleave.
  void add_wrapping_names() {
    auto token = standin().service().session_for(standin::demo_email);
    ASSERT_TRUE(token) << "no session for the demo account";
    for (int i = 0; i < wrapping; ++i) {
      const std::string name =
          "Patient " + std::to_string(i * 4) + " Alexandrina Montgomery-Fitzwilliam de la Cruz Whitfield";
      standin::Request add{"POST", "/api/v1/patients", *token, "application/json", Json{{"name", name}}.dump(), {}};
      ASSERT_EQ(standin().service().handle(add).status, 200) << name;
    }
  }

  // The first row at least partly in sight, by its place in the whole list,
  // with the pane's scroll.
  Json in_sight() const {
    return script(R"(
      const pane = document.querySelector('#patientList').closest('.pane');
      const top = pane.getBoundingClientRect().top;
      const row = [...pane.querySelectorAll('[role=listitem]')].find((r) => r.getBoundingClientRect().bottom > top + 1);
      return {first: Number(row?.getAttribute('aria-posinset') ?? -1), scrollTop: pane.scrollTop,
              scrollHeight: pane.scrollHeight, size: Number(row?.getAttribute('aria-setsize') ?? -1)};)");
  }

  // Scrolls the pane by `by` and waits until the list has drawn that place
  // and come to rest.
  Json scrolled(int by) {
    script("document.querySelector('#patientList').closest('.pane').scrollBy(0, " + std::to_string(by) +
           "); return true;");
    Json was = in_sight();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(50ms);
      Json now = in_sight();
      if (now == was) return now;
      was = now;
    }
    return was;
  }
};

TEST_F(LongList, ThePatientsListWheeledFromItsEndToItsTopNeverLeaps) {
  standin().service().seed(seeded, seeded);
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(add_wrapping_names());
  ASSERT_TRUE(click("#patientsTab"));
  const int count = seeded + wrapping + 1;  // and the demo clinic's own
  ASSERT_TRUE(wait_until("document.querySelector('#patientList [role=listitem]')?.getAttribute('aria-setsize') >= " +
                             std::to_string(count - 1),
                         120s))
      << text();
  script("document.querySelector('#patientList').closest('.pane').style.overflowAnchor = 'none'; return true;");
  Json heights = script(
      "return new Set([...document.querySelectorAll('#patientList [role=listitem]')].map((r) => r.offsetHeight)).size");
  Json was = scrolled(10'000'000);
  ASSERT_GT(was["first"].get<int>(), count - 40) << was.dump();

  std::vector<int> seen;
  bool two_heights = heights.get<int>() > 1;
  for (int step = 0; was["scrollTop"].get<double>() > 0 && step < 600; ++step) {
    Json now = scrolled(-700);
    seen.push_back(now["first"].get<int>());
    ASSERT_LE(now["first"].get<int>(), was["first"].get<int>())
        << "scrolled up, row " << was["first"] << " became row " << now["first"] << " at step " << step;
    if (!two_heights)
      two_heights = script("return new Set([...document.querySelectorAll('#patientList [role=listitem]')]"
                           ".map((r) => r.offsetHeight)).size")
                        .get<int>() > 1;
    was = now;
  }
  EXPECT_TRUE(two_heights) << "no name wrapped: the list's rows were of one height";
  EXPECT_EQ(was["first"], 1) << "never reached the top";
  // Every row has been measured: the scroll height is the whole list's and
  // stays when the clinician goes back to the end.
  const double settled = was["scrollHeight"].get<double>();
  EXPECT_EQ(scrolled(10'000'000)["scrollHeight"].get<double>(), settled);
}

}  // namespace
