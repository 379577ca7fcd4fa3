/*
 * Runs base::safe over a table of ids: an accepted id must come back unchanged and a refused one
 * must carry "bad_id", with lengths 64 and 65 on either side of the limit.
 */
#include "base/safe.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Safe, AcceptsAndRefusesIds) {
  struct Case {
    std::string id;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"a", true},
      {std::string(64, 'Z'), true},
      {"Ab-9_x", true},
      {"", false},
      {std::string(65, 'a'), false},
      {"a b", false},
      {"a/b", false},
      {"a.b", false},
      {"..", false},
      {"a/../../account/delete", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
      {"a%2F", false},
  };
  for (const Case& c : cases) {
    auto result = base::safe(c.id);
    EXPECT_EQ(result.has_value(), c.ok) << c.id;
    if (result) EXPECT_EQ(*result, c.id);
    else EXPECT_EQ(result.error(), "bad_id");
  }
}

}  // namespace
