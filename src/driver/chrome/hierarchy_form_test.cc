#include "driver/chrome/hierarchy_form.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace marrowtide::driver::chrome {
namespace {

// The evaluation's value: the compact form as a JSON string.
std::string Value(std::string_view compact) {
  std::string out;
  AppendJsonString(out, compact);
  return out;
}

constexpr std::string_view kFlagsNone =
    R"("clickable":null,"enabled":null,"focused":null,"checked":null,"selected":null,"visible":null,"hidden":null})";

TEST(HierarchyFromValue, PutsTheTreeTogetherInPreOrder) {
  struct Case {
    std::string name, compact, want;
  } cases[] = {
      {"one bare element", R"([0,0,0,0,0,0,"body",0])",
       std::string(R"({"attributes":{"class":"body"},"children":[],)") + std::string(kFlagsNone)},
      {"every attribute and flag",
       R"([0,127,"[1,2,3,4]","Go","go","Start","button",""])",
       R"({"attributes":{"bounds":"[1,2,3,4]","text":"Go","resource-id":"go",)"
       R"("content-desc":"Start","class":"button","value":""},"children":[],)"
       R"("clickable":true,"enabled":true,"focused":true,"checked":true,"selected":true,)"
       R"("visible":true,"hidden":true})"},
      // body > (ul > (li, li), p): the walk's order and nesting come back.
      {"nested",
       R"([2,2,0,0,0,0,"body",0, 2,0,0,0,0,0,"ul",0, 0,0,0,"a",0,0,"li",0,)"
       R"( 0,0,0,"b",0,0,"li",0, 0,0,0,0,0,0,"p",0])",
       R"({"attributes":{"class":"body"},"children":[)"
       R"({"attributes":{"class":"ul"},"children":[)"
       R"({"attributes":{"text":"a","class":"li"},"children":[],)" + std::string(kFlagsNone) +
       R"(,{"attributes":{"text":"b","class":"li"},"children":[],)" + std::string(kFlagsNone) +
       "]," + std::string(kFlagsNone).substr(0) +
       R"(,{"attributes":{"class":"p"},"children":[],)" + std::string(kFlagsNone) +
       R"(],"clickable":null,"enabled":true,"focused":null,"checked":null,"selected":null,"visible":null,"hidden":null})"},
      // Texts are written as the driver writes every JSON text: markup
      // characters and line separators escaped, quotes kept intact.
      {"escapes", R"([0,0,0,"<b>\"x\"\u2028é",0,0,"div",0])",
       R"({"attributes":{"text":"\u003cb\u003e\"x\"\u2028é","class":"div"},"children":[],)" +
           std::string(kFlagsNone)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = HierarchyFromValue(Value(c.compact));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(HierarchyFromValue, RefusesRecordsThatDoNotMakeOneTree) {
  struct Case {
    std::string name, value, message;
  } cases[] = {
      {"not a string", R"([0,0,0,0,0,0,"body",0])",
       "the page did not give the compact form as a string: The JSON element does not have the "
       "requested type."},
      {"not JSON inside", Value("[0,0"), "decode the compact form: "},
      {"no records", Value("[]"), "0 values do not make whole element records"},
      {"a partial record", Value(R"([0,0,0,0,0,0,"body"])"),
       "7 values do not make whole element records"},
      {"a missing child", Value(R"([1,0,0,0,0,0,"body",0])"),
       "the records end inside element children"},
      {"two roots", Value(R"([0,0,0,0,0,0,"body",0,0,0,0,0,0,0,"div",0])"),
       "element 1 has no parent"},
      {"a text that is a number", Value(R"([0,0,0,5,0,0,"body",0])"),
       "element 0: attribute text is a number, not a string"},
      {"a count that is text", Value(R"(["1",0,0,0,0,0,"body",0])"),
       "element 0: its child count and flags are not numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = HierarchyFromValue(c.value);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with(c.message)) << got.error().message();
  }
}

// The page's JSON text writes half a surrogate pair (a text cut inside
// one) as an escape no UTF-8 reader takes; it reads as U+FFFD, while
// whole pairs and a backslash that only looks like such an escape stay.
TEST(HierarchyFromValue, ReadsHalfASurrogatePairAsReplacement) {
  struct Case {
    std::string name, text, want;
  } cases[] = {
      {"a high half at the end", R"(yy\ud83d)", "yy\xEF\xBF\xBD"},
      {"a low half alone", R"(\ude00x)", "\xEF\xBF\xBDx"},
      {"a high half before text", R"(\ud83dx\ude00)", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"two high halves", R"(\uD83D\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"a whole pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"a backslash before ud83d", R"(\\ud83d)", R"(\\ud83d)"},
      {"other escapes around", R"(\n\ud83d\t)", "\\n\xEF\xBF\xBD\\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = HierarchyFromValue(Value(R"([0,0,0,")" + c.text + R"(",0,0,"p",0])"));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, R"({"attributes":{"text":")" + c.want + R"(","class":"p"},"children":[],)" +
                        std::string(kFlagsNone));
  }
}

// The reply to the evaluation, read at once; what holds no string value
// is left to the evaluation's own reading.
TEST(HierarchyFromReply, ReadsTheValueOrLeavesTheReplyAlone) {
  std::string compact = R"([0,0,0,"a\"b",0,0,"body",0])";
  auto got = HierarchyFromReply(R"({"result":{"type":"string","value":)" + Value(compact) + "}}");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, HierarchyFromValue(Value(compact)).value());

  for (std::string reply : {
           R"({"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}})",
           R"({"result":{"type":"number","value":3}})",
           R"({"result":{"type":"undefined"}})",
           R"(not json)",
       }) {
    SCOPED_TRACE(reply);
    auto left = HierarchyFromReply(reply);
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_FALSE(*left);
  }

  auto broken = HierarchyFromReply(R"({"result":{"type":"string","value":"[1,0"}})");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("decode the compact form: "));
}

}  // namespace
}  // namespace marrowtide::driver::chrome
