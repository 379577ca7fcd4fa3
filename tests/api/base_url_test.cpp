// Where a request may go: https anywhere, plain http only from the
// development build and only to this computer.
#include "api/base_url.hpp"

#include <gtest/gtest.h>

namespace {

// One URL with the answer expected for each value of the second argument of allowed_url. The kind
// of build is a parameter, so one test binary checks both rules.
struct UrlCase {
  std::string url;
  bool in_dev;
  bool in_release;
};

TEST(AllowedUrl, PlainHttpOnlyToLoopbackAndOnlyInTheDevelopmentBuild) {
  const UrlCase cases[] = {
      {"https://tallowmere.example/api/v1/patients", true, true},
      {"https://127.0.0.1:8443/api", true, true},
      {"http://127.0.0.1:8787/api/v1/patients", true, false},
      {"http://127.45.6.7/", true, false},
      {"http://localhost:8787/", true, false},
      {"http://[::1]:8787/", true, false},
      {"http://tallowmere.example/api/v1/patients", false, false},
      {"http://10.0.0.5:8787/", false, false},
      {"http://0.0.0.0:8787/", false, false},
      {"http://[::ffff:127.0.0.1]/", false, false},
      {"http://127.0.0.1.attacker.example/", false, false},
      {"http://localhost.attacker.example/", false, false},
      {"http://attacker.example/?127.0.0.1", false, false},
      {"http://attacker.example#@127.0.0.1/", false, false},
      {"ftp://127.0.0.1/", false, false},
      {"file:///etc/passwd", false, false},
      {"https://", false, false},
      {"not a url", false, false},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(api::allowed_url(c.url, true), c.in_dev);
    EXPECT_EQ(api::allowed_url(c.url, false), c.in_release);
  }
}

}  // namespace
