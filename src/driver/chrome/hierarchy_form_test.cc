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
      {"one bare element", R"([["body"],0,0,0])",
       std::string(R"({"attributes":{"class":"body"},"children":[],)") + std::string(kFlagsNone)},
      {"every attribute and flag",
       R"([["button"],0,7935,0,1,2,3,4,"Go","go","Start",""])",
       R"({"attributes":{"bounds":"[1,2,3,4]","text":"Go","resource-id":"go",)"
       R"("content-desc":"Start","class":"button","value":""},"children":[],)"
       R"("clickable":true,"enabled":true,"focused":true,"checked":true,"selected":true,)"
       R"("visible":true,"hidden":true})"},
      // body > (ul > (li, li), p): the walk's order and nesting come back.
      {"nested",
       R"([["body","ul","li","p"], 2,2,0, 2,0,1, 0,512,2,"a", 0,512,2,"b", 0,0,3])",
       R"({"attributes":{"class":"body"},"children":[)"
       R"({"attributes":{"class":"ul"},"children":[)"
       R"({"attributes":{"text":"a","class":"li"},"children":[],)" + std::string(kFlagsNone) +
       R"(,{"attributes":{"text":"b","class":"li"},"children":[],)" + std::string(kFlagsNone) +
       "]," + std::string(kFlagsNone).substr(0) +
       R"(,{"attributes":{"class":"p"},"children":[],)" + std::string(kFlagsNone) +
       R"(],"clickable":null,"enabled":true,"focused":null,"checked":null,"selected":null,"visible":null,"hidden":null})"},
      // Texts are written as the driver writes every JSON text: markup
      // characters and line separators escaped, quotes kept intact.
      {"escapes", R"([["div"],0,512,0,"<b>\"x\"\u2028é"])",
       R"({"attributes":{"text":"\u003cb\u003e\"x\"\u2028é","class":"div"},"children":[],)" +
           std::string(kFlagsNone)},
      // Edges that are no plain integers come as the page wrote them; plain
      // ones, negative too, as numbers.
      {"bounds as text", R"([["div"],0,256,0,"[Infinity,0,1e+21,4]"])",
       R"({"attributes":{"bounds":"[Infinity,0,1e+21,4]","class":"div"},"children":[],)" +
           std::string(kFlagsNone)},
      {"negative bounds", R"([["div"],0,128,0,-5,-20,3,0])",
       R"({"attributes":{"bounds":"[-5,-20,3,0]","class":"div"},"children":[],)" +
           std::string(kFlagsNone)},
      // Only the parts that the flags name follow, in their order.
      {"some parts", R"([["input"],0,4608,0,"sel","typed"])",
       R"({"attributes":{"text":"sel","class":"input","value":"typed"},"children":[],)" +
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
      {"not a string", R"([["body"],0,0,0])",
       "the page did not give the compact form as a string: The JSON element does not have the "
       "requested type."},
      {"not JSON inside", Value("[0,0"), "decode the compact form: "},
      {"nothing", Value("[]"), "the compact form does not start with the class names"},
      {"no class names", Value("[0,0,0]"), "the compact form does not start with the class names"},
      {"a class name that is a number", Value("[[3],0,0,0]"), "a class name is a number"},
      {"no records", Value(R"([["body"]])"), "the compact form holds no element"},
      {"a partial record", Value(R"([["body"],0,0])"), "element 0: its record ends early"},
      {"a part the flags name is missing", Value(R"([["body"],0,512,0])"),
       "element 0: its record ends early"},
      {"a missing child", Value(R"([["body"],1,0,0])"), "the records end inside element children"},
      {"two roots", Value(R"([["body","div"],0,0,0,0,0,1])"), "element 1 has no parent"},
      {"a text that is a number", Value(R"([["body"],0,512,0,5])"),
       "element 0: attribute text is a number, not a string"},
      {"a count that is text", Value(R"([["body"],"1",0,0])"),
       "element 0: its child count, flags and class are not numbers"},
      {"a class past the names", Value(R"([["body"],0,0,1])"), "element 0: class 1 of 1"},
      {"a flag no one knows", Value(R"([["body"],0,8192,0])"), "element 0: unknown flags 8192"},
      {"bounds that are text", Value(R"([["body"],0,128,0,1,2,"3",4])"),
       "element 0: its bounds are not integers"},
      {"fractional bounds", Value(R"([["body"],0,128,0,1,2,3.5,4])"),
       "element 0: its bounds are not integers"},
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
    auto got = HierarchyFromValue(Value(R"([["p"],0,512,0,")" + c.text + R"("])"));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, R"({"attributes":{"text":")" + c.want + R"(","class":"p"},"children":[],)" +
                        std::string(kFlagsNone));
  }
}

// The reply to the evaluation, read at once; what holds no string value
// is left to the evaluation's own reading.
TEST(HierarchyFromReply, ReadsTheValueOrLeavesTheReplyAlone) {
  std::string compact = R"([["body"],0,512,0,"a\"b"])";
  auto got = HierarchyFromReply(R"({"result":{"type":"string","value":)" + Value(compact) + "}}",
                                HierarchyCapture{});
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->tree, HierarchyFromValue(Value(compact)).value());
  EXPECT_EQ((*got)->key, 0);

  for (std::string reply : {
           R"({"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}})",
           R"({"result":{"type":"number","value":3}})",
           R"({"result":{"type":"undefined"}})",
           R"(not json)",
       }) {
    SCOPED_TRACE(reply);
    auto left = HierarchyFromReply(reply, HierarchyCapture{});
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_FALSE(*left);
  }

  auto broken =
      HierarchyFromReply(R"({"result":{"type":"string","value":"[1,0"}})", HierarchyCapture{});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("decode the compact form: "));
}

// The walk kept in the page tells what changed since the capture the
// driver holds: the units it shares at the start and the end are counted
// in UTF-16, the driver's text is UTF-8.
TEST(HierarchyFromReply, ReadsAChangeAgainstTheLastCapture) {
  auto reply = [](std::string_view value) {
    return R"({"result":{"type":"string","value":)" + Value(value) + "}}";
  };
  // 16 units up to the text, whose é and 😀 are one and two units.
  const std::string start = R"([["p"],0,512,0,")";
  const std::string mid_old = start + "é😀x\"]", mid_new = start + "é😀y\"]";
  const std::string end_old = start + "x😀é\"]", end_new = start + "y😀é\"]";
  struct Case {
    std::string name, last, value, want, error;
  };
  const Case cases[] = {
      {"unchanged", mid_old, "~2,1,22,0,", mid_old, ""},
      {"a change after astral text", mid_old, "~2,1,19,2,y", mid_new, ""},
      {"a change before it", end_old, "~2,1,16,5,y", end_new, ""},
      {"the whole text, whatever the base", mid_old, "~2,9,0,0," + end_new, end_new, ""},
      {"another base", mid_old, "~2,5,19,2,y", "", "since capture 5, the driver holds 1"},
      {"more than the text", mid_old, "~2,1,19,9,y", "", "kept 19 and 9 units"},
      {"half a pair", mid_old, "~2,1,18,2,y", "", "kept 18 and 2 units"},
      {"no numbers", mid_old, "~2,x", "", "the change the page told starts with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto last = HierarchyFromReply(reply("~1,0,0,0," + c.last), HierarchyCapture{});
    ASSERT_TRUE(last && *last) << (last ? "no value" : last.error().message());
    EXPECT_EQ((*last)->key, 1);
    auto got = HierarchyFromReply(reply(c.value), **last);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got && *got) << (got ? "no value" : got.error().message());
    EXPECT_EQ((*got)->key, 2);
    EXPECT_EQ((*got)->compact, c.want);
    EXPECT_EQ((*got)->tree, HierarchyFromValue(Value(c.want)).value());
  }
}

}  // namespace
}  // namespace marrowtide::driver::chrome
