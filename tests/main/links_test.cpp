/*
 * Checks which addresses may be opened outside the app, and the two commands that open them. The
 * rule itself is a table of cases run through app::link_allowed. The command tests send open_link
 * and open_privacy to a fake app whose opener records what it is given and can be told to fail or
 * be taken away. The two commands treat such a failure differently: open_link reports it, while
 * open_privacy still answers null.
 */
#include <gtest/gtest.h>

#include "main/dispatch.hpp"
#include "main/links.hpp"
#include "main/privacy.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/fake_opener.hpp"

namespace {

using base::Json;

// The closing slash matters: without it, a longer host name that begins with the same letters
// would match the prefix as well.
constexpr std::string_view site = "https://tallowmere.example/";

struct LinkCase {
  // A std::string and not a C string, because one case carries a NUL: its length of 29 is the 27
  // characters of the prefix, the NUL and the x.
  std::string url;
  bool allowed;
};

class LinkRule : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkRule, Decides) {
  EXPECT_EQ(app::link_allowed(GetParam().url, site), GetParam().allowed) << GetParam().url;
}

// Some results are easy to misread. Site pages are matched by case, and ".." is refused even in
// the query. In a mail address %40 counts as the at sign, but %2540 is refused, so escapes are not
// decoded twice. %2B is accepted there and %2b is not, although field values take hex digits in
// either case. Empty fields, as in "x&&subject=y&", are passed over, while a field other than
// subject or body refuses the whole link.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkRule,
    ::testing::Values(
        // Site pages.
        LinkCase{"https://tallowmere.example/", true}, LinkCase{"https://tallowmere.example/help/privacy?x=1", true},
        LinkCase{"https://tallowmere.example/a/../b", false}, LinkCase{"https://tallowmere.example/?q=..", false},
        LinkCase{"https://tallowmere.example/u@evil.example", false},
        LinkCase{"http://tallowmere.example/", false}, LinkCase{"HTTPS://tallowmere.example/", false},
        LinkCase{"https://Tallowmere.example/", false}, LinkCase{"https://tallowmere.example", false},
        LinkCase{"https://tallowmere.example.evil.example/", false}, LinkCase{"https://other.example/", false},
        // Mail drafts.
        LinkCase{"mailto:a.b_c+d-e@example.com", true}, LinkCase{"mailto:Z9@sub.example-host.org", true},
        LinkCase{"mailto:a%40example.com", true}, LinkCase{"mailto:a%2Bb%40example.com", true},
        LinkCase{"mailto:a%2Bb@example.com?subject=Hi", true}, LinkCase{"mailto:a%2bb%40example.com", false},
        LinkCase{"mailto:a%20b@example.com", false}, LinkCase{"mailto:a%2540example.com", false},
        LinkCase{"mailto:example.com", false}, LinkCase{"mailto:@example.com", false},
        LinkCase{"mailto:a@", false}, LinkCase{"mailto:a@localhost", false},
        LinkCase{"mailto:a@b@example.com", false}, LinkCase{"mailto:a b@example.com", false},
        LinkCase{"mailto:a@example.com?subject=Hi&body=There", true},
        LinkCase{"mailto:a@example.com?body=x&&subject=y&", true}, LinkCase{"mailto:a@example.com?", true},
        LinkCase{"mailto:a@example.com?subject=a..b%40c", true},
        // A field's value holds only unreserved characters and %XX escapes,
        // and each field comes at most once.
        LinkCase{"mailto:a@example.com?subject=Hello%2C%20you%20%2B1&body=Dear%20%5Bx%5D%2C%0A%0AI%27d", true},
        LinkCase{"mailto:a@example.com?subject=~-._AZaz09&body=%c3%A9%0d%0A", true},
        LinkCase{"mailto:a@example.com?subject=&body=", true},
        LinkCase{"mailto:a@example.com?subject=a..b@c", false}, LinkCase{"mailto:a@example.com?body=I'd", false},
        LinkCase{"mailto:a@example.com?body=Hi!", false}, LinkCase{"mailto:a@example.com?subject=a b", false},
        LinkCase{"mailto:a@example.com?subject=a+b", false}, LinkCase{"mailto:a@example.com?body=a=b", false},
        LinkCase{"mailto:a@example.com?subject=a?b", false}, LinkCase{"mailto:a@example.com?body=a#b", false},
        LinkCase{"mailto:a@example.com?subject=Hi;cc=x@example.com", false},
        LinkCase{"mailto:a@example.com?body=\xc3\xa9", false}, LinkCase{"mailto:a@example.com?subject=%", false},
        LinkCase{"mailto:a@example.com?subject=%4", false}, LinkCase{"mailto:a@example.com?subject=%zz", false},
        LinkCase{"mailto:a@example.com?subject=%2g&body=x", false}, LinkCase{"mailto:a@example.com?body=x%", false},
        LinkCase{"mailto:a@example.com?subject=Hi&subject=Call%20now", false},
        LinkCase{"mailto:a@example.com?body=a&subject=b&body=c", false},
        LinkCase{"mailto:a@example.com?cc=b@example.com", false},
        LinkCase{"mailto:a@example.com?subject=Hi&bcc=x@example.com", false},
        LinkCase{"MAILTO:a@example.com", false},
        // Anything else.
        LinkCase{"", false}, LinkCase{"javascript:alert(1)", false}, LinkCase{"file:///etc/passwd", false},
        // Control characters and NUL, anywhere.
        LinkCase{"https://tallowmere.example/a\nb", false}, LinkCase{std::string("https://tallowmere.example/\0x", 29), false},
        LinkCase{"mailto:a@example.com?subject=Hi\r\nBcc: x@example.com", false},
        LinkCase{"mailto:a@example.com?body=\x7f", false}, LinkCase{"mailto:a@example.com?body=\t", false}));

// Ties the table to the real build: the cases are judged against the constant above, which has to
// equal the prefix the app uses.
TEST(LinkRule, SitePrefixIsTheBuildsWebHost) { EXPECT_EQ(app::site_prefix(), "https://tallowmere.example/"); }

class OpenCommands : public ::testing::Test {
 protected:
  // The app and the fixture share one opener, so a test can change its behaviour and read what it
  // was asked to open.
  void SetUp() override { app.use_opener(opener); }

  base::Answer call(std::string_view name, const Json& args) {
    return support::call(app, name, args);
  }

  fake::App app;
  std::shared_ptr<fake::Opener> opener = std::make_shared<fake::Opener>();
};

TEST_F(OpenCommands, AnAllowedLinkGoesOutExactlyAsSent) {
  // Contains escapes on purpose: if the command passed on a decoded form, %2B and %40 would reach
  // the opener as "+" and "@".
  std::string url = "mailto:a%2Bb%40example.com?subject=Hi";
  auto answer = call("open_link", {{"url", url}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(opener->opened, std::vector<std::string>{url});
}

TEST_F(OpenCommands, ARefusedLinkOpensNothing) {
  auto answer = call("open_link", {{"url", "mailto:a@example.com?cc=x@example.com"}});
  EXPECT_EQ(answer, base::Answer(std::unexpected("bad_link")));
  // The error text alone would not show that the opener was left uncalled, so its log is checked
  // too.
  EXPECT_TRUE(opener->opened.empty());
}

TEST_F(OpenCommands, AnOpenerFailureIsTheClinicianSentence) {
  opener->works = false;
  EXPECT_EQ(call("open_link", {{"url", "https://tallowmere.example/help"}}),
            base::Answer(std::unexpected(app::cannot_open)));
  // Having no opener at all must give the same answer as an opener that fails.
  app.use_opener(nullptr);
  EXPECT_EQ(call("open_link", {{"url", "https://tallowmere.example/help"}}),
            base::Answer(std::unexpected(app::cannot_open)));
}

TEST_F(OpenCommands, PrivacyPanesByWhatAndNeverAFailure) {
  const std::string security = "x-apple.systempreferences:com.apple.preference.security?";
  // The last two rows show the fallback: an empty what, or "Disk" with a capital, leads to the
  // microphone pane instead of an error.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"disk", "FileVault"}, {"screen", "Privacy_ScreenCapture"}, {"mic", "Privacy_Microphone"},
      {"", "Privacy_Microphone"}, {"Disk", "Privacy_Microphone"}};
  // The opener fails from the start, so each null answer below is given in spite of a failure. The
  // fake still records the address it was asked to open.
  opener->works = false;
  for (const auto& [what, pane] : cases) {
    auto answer = call("open_privacy", {{"what", what}});
    ASSERT_TRUE(answer.has_value()) << what;
    EXPECT_TRUE(answer->is_null());
    // The log grows with each round of the loop, so the newest entry belongs to this case.
    EXPECT_EQ(opener->opened.back(), security + pane) << what;
  }
  app.use_opener(nullptr);
  EXPECT_EQ(call("open_privacy", {{"what", "disk"}}), base::Answer(Json(nullptr)));
}

}  // namespace
