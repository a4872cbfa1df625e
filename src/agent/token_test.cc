/*
 * Checks that new tokens are distinct 32-digit lower-case hex strings, and that matching accepts
 * only an equal, non-empty token.
 */
#include "agent/token.h"

#include <gtest/gtest.h>

#include <set>

namespace marrowtide::agent {
namespace {

TEST(Token, IsFreshHexEveryTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto t = NewToken();
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->size(), 32u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
    seen.insert(*t);
  }
  // A repeated token would collapse into one set entry, so 50 entries mean that all 50 draws
  // differed.
  EXPECT_EQ(seen.size(), 50u);
}

// Each row breaks equality in one way: content, length or emptiness.
TEST(Token, MatchesOnlyItself) {
  struct Case {
    std::string_view want, got;
    bool match;
  } cases[] = {
      {"abc123", "abc123", true},
      {"abc123", "abc124", false},
      {"abc123", "abc12", false},   // a prefix
      {"abc123", "abc1234", false}, // longer
      {"abc123", "", false},        // an older SDK that sends none
      {"", "", false},              // no token made: nothing matches
  };
  for (const auto& c : cases) EXPECT_EQ(TokenMatches(c.want, c.got), c.match) << c.got;
}

}  // namespace
}  // namespace marrowtide::agent
