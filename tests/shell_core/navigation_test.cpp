/*
 * Runs one table of URLs through the check that decides whether a page may navigate, which accepts
 * the scheme and host of the application with no user name and no port.
 */
#include "shell_core/navigation.hpp"

#include <gtest/gtest.h>

namespace {

// Many refused rows are near misses. In `localhost@evil` the host is evil and localhost is only
// the user name, `local%68ost` matches only after decoding, and the blob URL merely contains the
// accepted origin.
TEST(AllowNavigation, OnlyTheApplicationsOwnOrigin) {
  struct Row {
    std::string_view url;
    bool allowed;
  } rows[] = {
      {"tallowmere://localhost/main.html", true},
      {"tallowmere://localhost/index.html", true},
      {"tallowmere://localhost/", true},
      {"tallowmere://localhost", true},
      {"tallowmere://localhost/main.html?x=1#top", true},  // path, query and fragment are not looked at
      {"tallowmere://localhost/../../etc/passwd", true},
      {"TALLOWMERE://LocalHost/main.html", true},          // scheme and host regardless of case
      {"tallowmere://localhost:/main.html", true},         // an empty port is no port
      {"tallowmere://localhost:80/main.html", false},
      {"tallowmere://localhost:0/", false},
      {"tallowmere://other/main.html", false},
      {"tallowmere://localhost.example/", false},
      {"tallowmere://user@localhost/", false},
      {"tallowmere://evil@localhost/", false},
      {"tallowmere://localhost@evil/", false},
      {"tallowmere://local%68ost/", false},
      {"tallowmere:localhost/main.html", false},
      {"tallowmere:///main.html", false},
      {"https://localhost/", false},
      {"https://tallowmere.example/", false},
      {"http://localhost/main.html", false},
      {"http://tallowmere.localhost/", false},
      {"file:///etc/passwd", false},
      {"file://localhost/etc/passwd", false},
      {"data:text/html,<p>x</p>", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"javascript:alert(1)", false},
      {"blob:tallowmere://localhost/1234", false},
      {"mailto:a@b.c", false},
      {"main.html", false},
      {"", false},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all wrong rows by their URL.
  for (const Row& row : rows) EXPECT_EQ(shell_core::allow_navigation(row.url), row.allowed) << row.url;
}

}  // namespace
