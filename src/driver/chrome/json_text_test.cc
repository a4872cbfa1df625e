#include "driver/chrome/json_text.h"

#include <gtest/gtest.h>

namespace marrowtide::driver::chrome {
namespace {

TEST(ReplaceLoneSurrogates, RepairsOnlyUnpairedEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      // Untouched.
      {R"({"a":"plain"})", R"({"a":"plain"})"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},  // a proper pair
      {R"("\u00e9\n\"")", R"("\u00e9\n\"")"},
      {R"("\\ud83d")", R"("\\ud83d")"},  // an escaped backslash, then text
      // Repaired.
      {R"("ab\ud83d")", R"("ab\ufffd")"},                      // high surrogate at the end
      {R"("\ud83dx")", R"("\ufffdx")"},                        // high surrogate, no low one
      {R"("\ude00")", R"("\ufffd")"},                          // low surrogate alone
      {R"("\uD83D\uD83D\uDE00")", R"("\ufffd\uD83D\uDE00")"},  // two highs, one pair
      {R"("\\\ud83d")", R"("\\\ufffd")"},                      // escaped backslash, then a lone one
      // Truncated escapes are left for the parser to refuse.
      {R"("\ud8)", R"("\ud8)"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    ReplaceLoneSurrogates(s);
    EXPECT_EQ(s, c.want) << c.in;
  }
}

}  // namespace
}  // namespace marrowtide::driver::chrome
