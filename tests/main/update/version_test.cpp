/*
 * Checks is_newer, which decides whether a candidate version should count as an update over the
 * running one. A table of pairs covers number order, pre-releases, build metadata and malformed
 * text on either side. The length limit has its own test because its inputs are built at run time.
 */
#include <gtest/gtest.h>

#include "main/update/version.hpp"

namespace {

// Both versions are plain strings, so swapping them compiles and silently turns the question
// round: the candidate comes first.
struct VersionCase {
  const char* candidate;
  const char* running;
  bool newer;
};

class Versions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Versions, OnlyStrictlyNewerCounts) {
  EXPECT_EQ(app::update::is_newer(GetParam().candidate, GetParam().running), GetParam().newer)
      << GetParam().candidate << " over " << GetParam().running;
}

// "1.10.0" over "1.9.0" fails if parts are compared as text, since '1' sorts before '9'; "rc.10"
// over "rc.9" checks the same for pre-releases. The twenty-digit major does not fit in 64 bits, so
// it must be refused rather than wrap.
INSTANTIATE_TEST_SUITE_P(
    Cases, Versions,
    ::testing::Values(VersionCase{"1.0.1", "1.0.0", true}, VersionCase{"1.1.0", "1.0.9", true},
                      VersionCase{"2.0.0", "1.99.99", true}, VersionCase{"1.10.0", "1.9.0", true},
                      VersionCase{"1.0.0", "1.0.0", false}, VersionCase{"0.9.9", "1.0.0", false},
                      VersionCase{"1.0.0+build.7", "1.0.0", false}, VersionCase{"1.0.1+build.7", "1.0.0", true},
                      VersionCase{"1.0.1-rc.1+b-2.x", "1.0.0", true},
                      // Pre-releases come before their release.
                      VersionCase{"1.0.1-beta.1", "1.0.0", true}, VersionCase{"1.0.0-rc.1", "1.0.0", false},
                      VersionCase{"1.0.0", "1.0.0-rc.1", true}, VersionCase{"1.0.0-rc.10", "1.0.0-rc.9", true},
                      VersionCase{"1.0.0-beta", "1.0.0-alpha", true}, VersionCase{"1.0.0-alpha.1", "1.0.0-alpha", true},
                      VersionCase{"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
                      // Anything that is not a version is never newer.
                      VersionCase{"", "1.0.0", false}, VersionCase{"2", "1.0.0", false},
                      VersionCase{"2.0", "1.0.0", false}, VersionCase{"v2.0.0", "1.0.0", false},
                      VersionCase{"02.0.0", "1.0.0", false}, VersionCase{"2.0.0.0", "1.0.0", false},
                      VersionCase{"2.0.0-", "1.0.0", false}, VersionCase{"2.0.0-a..b", "1.0.0", false},
                      VersionCase{"99999999999999999999.0.0", "1.0.0", false}, VersionCase{"2.0.0", "junk", false},
                      // Build metadata is shown with the version, so it must be one too.
                      VersionCase{"9.9.9+ URGENT: call", "1.0.0", false}, VersionCase{"2.0.0+", "1.0.0", false},
                      VersionCase{"2.0.0+a..b", "1.0.0", false}, VersionCase{"2.0.0+a+b", "1.0.0", false},
                      VersionCase{"2.0.0+a_b", "1.0.0", false}, VersionCase{"2.0.0+\xc3\xa9", "1.0.0", false}));

TEST(VersionText, AtMostSixtyFourCharacters) {
  // The prefix is 6 characters, and 6 + 58 = 64.
  const std::string longest = "2.0.0-" + std::string(58, 'a');
  ASSERT_EQ(longest.size(), 64u);
  EXPECT_TRUE(app::update::is_newer(longest, "1.0.0"));
  EXPECT_FALSE(app::update::is_newer(longest + "a", "1.0.0"));
  // Build metadata counts towards the limit although it has no say in the order: 6 + 59 = 65.
  EXPECT_FALSE(app::update::is_newer("2.0.0+" + std::string(59, 'b'), "1.0.0"));
}

}  // namespace
