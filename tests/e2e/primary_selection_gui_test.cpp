// The X PRIMARY selection around the real application: text selected in a
// page is offered there by WebKit and taken straight back, while what other
// programs put there stays theirs, whether they hold it quietly (as xclip
// does) or take it back at every loss (as a clipboard manager does).
#include <string>

#include "e2e/journey.hpp"
#include "support/primary_client.hpp"
#include "support/processes.hpp"
#include "support/text_files.hpp"

namespace {

using namespace std::chrono_literals;

// Long enough for the application to have acted on a new owner many times
// over: the server tells it at once, and its main loop answers WebDriver in
// between. A loss it caused came back within milliseconds.
constexpr auto quiet_time = 3s;

class PrimaryJourney : public e2e::Journey {
 protected:
  void SetUp() override {
    e2e::Journey::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto opened = support::PrimaryClient::open();
    ASSERT_TRUE(opened) << opened.error();
    other = std::move(*opened);
  }

  // Selects all the sign-in form's address, as the clinician would.
  [[nodiscard]] bool select_in_page() { return click("#email") && press("#email", "\uE009a"); }

  // Whether the application took PRIMARY after the owner numbered `from`,
  // and then gave it up: nobody owns it after.
  bool page_took_and_gave_up(std::size_t from) {
    return other->serve_until(
        [&] {
          const auto& seen = other->owners();
          for (std::size_t i = from; i < seen.size(); ++i) {
            if (seen[i].window == 0 || seen[i].mine) continue;
            for (std::size_t j = i + 1; j < seen.size(); ++j)
              if (seen[j].window == 0) return true;
          }
          return false;
        },
        e2e::patience);
  }

  // Whether a program other than this test's took PRIMARY after the owner
  // numbered `from`.
  bool someone_else_took(std::size_t from) {
    return other->serve_until(
        [&] {
          const auto& seen = other->owners();
          for (std::size_t i = from; i < seen.size(); ++i)
            if (seen[i].window != 0 && !seen[i].mine) return true;
          return false;
        },
        e2e::patience);
  }

  // The application's main loop goes round while the time passes.
  void let_time_pass() {
    auto end = std::chrono::steady_clock::now() + quiet_time;
    while (std::chrono::steady_clock::now() < end) {
      static_cast<void>(script("return true"));
      other->serve_for(250ms);
    }
  }

  std::unique_ptr<support::PrimaryClient> other;
};

TEST_F(PrimaryJourney, APagesSelectionIsGivenBackAndOtherProgramsKeepTheirs) {
  ASSERT_TRUE(type("#email", "clinician@example.test"));
  ASSERT_TRUE(select_in_page());
  ASSERT_TRUE(page_took_and_gave_up(0)) << "the page's selection never came and went from PRIMARY";
  EXPECT_EQ(primary_selection(), "");

  // A program that holds its text quietly keeps it; xclip ends when it loses it.
  const auto file = dir() / "theirs.txt";
  support::write_text(file, "another program's words");
  pid_t xclip = support::spawn({"sh", "-c", "exec xclip -quiet -selection primary -i \"$0\" >/dev/null", file.string()});
  ASSERT_GT(xclip, 0);
  ASSERT_TRUE(someone_else_took(other->owners().size())) << "xclip never took PRIMARY";
  let_time_pass();
  EXPECT_EQ(primary_selection(), "another program's words") << "another program's PRIMARY was emptied";
  EXPECT_FALSE(support::wait_child(xclip, 0ms)) << "xclip lost PRIMARY";
  support::end_child(xclip);

  // A program that takes it back at each loss is never made to.
  other->retake_on_loss(true);
  ASSERT_TRUE(other->take("a manager's words"));
  let_time_pass();
  EXPECT_EQ(other->losses(), 0) << "PRIMARY was taken from another program";
  EXPECT_TRUE(other->owns());

  // A later selection in the page takes PRIMARY from it, as any selection
  // does, and gives it up again; the program's next hold is left alone.
  other->retake_on_loss(false);
  const std::size_t seen = other->owners().size();
  ASSERT_TRUE(select_in_page());
  ASSERT_TRUE(page_took_and_gave_up(seen)) << "the second selection never came and went from PRIMARY";
  const int before = other->losses();
  other->retake_on_loss(true);
  ASSERT_TRUE(other->take("a manager's words"));
  let_time_pass();
  EXPECT_EQ(other->losses(), before) << "PRIMARY was taken from another program after a second selection";
  EXPECT_TRUE(other->owns());
}

}  // namespace
