/*
 * Runs the JSON readers on small in-memory documents and compares values and exact error texts.
 * On-demand values live only as long as their buffer, parser and document, so two helpers wrap
 * that setup: they parse an object with a member "v", apply the function under test and return an
 * owned string. The field reader is tested on one shared DOM object, with a new reader wherever a
 * clean error state is needed. The widening cases compare the text and then parse it, to show that
 * the DOM parser takes the result.
 */
#include "base/json_read.h"

#include <string>

#include <gtest/gtest.h>

namespace marrowtide {
namespace {

namespace od = simdjson::ondemand;
namespace dom = simdjson::dom;

TEST(JsonTypeName, NamesEveryType) {
  struct Case {
    const char* json;
    const char* name;
    const char* noun;
  };
  const Case cases[] = {
      {"[]", "array", "an array"},   {"{}", "object", "an object"}, {"1", "number", "a number"},
      {"-1", "number", "a number"},  {"1.5", "number", "a number"}, {"\"s\"", "string", "a string"},
      {"true", "bool", "a boolean"}, {"null", "null", "null"},
  };
  dom::parser dp;
  od::parser op;
  // Each text goes through both parsers, as the two JsonTypeName overloads take unrelated enums
  // but must agree on the name.
  for (const auto& c : cases) {
    dom::element e = dp.parse(std::string_view(c.json));
    EXPECT_EQ(JsonTypeName(e.type()), c.name) << c.json;
    EXPECT_EQ(JsonTypeNoun(e.type()), c.noun) << c.json;
    // On-demand parsing may read past the end of the text, so it needs a padded copy, which has to
    // outlive doc.
    simdjson::padded_string buf{std::string_view(c.json)};
    od::document doc = op.iterate(buf);
    EXPECT_EQ(JsonTypeName(doc.type().value()), c.name) << c.json;
  }
}

TEST(JsonError, LowersTheFirstLetterOfSimdjsonsMessage) {
  // Built from the library's own message, so this comparison holds whatever its wording; the last
  // check pins the lowered letter.
  std::string want = "invalid JSON: " + LowerFirst(simdjson::error_message(simdjson::DEPTH_ERROR));
  EXPECT_EQ(JsonError(simdjson::DEPTH_ERROR).message(), want);
  EXPECT_TRUE(want.starts_with("invalid JSON: t")) << want;  // "The JSON document ..."
}

// The raw text of each member of {"v": <value>}.
std::string RawOf(std::string_view json) {
  simdjson::padded_string buf(json);
  od::parser parser;
  od::document doc = parser.iterate(buf);
  od::object obj = doc.get_object();
  auto raw = RawJsonText(obj["v"].value());
  // The view points into buf, which dies on return, so the text is copied.
  return raw ? std::string(*raw) : "error: " + raw.error().message();
}

TEST(RawJsonText, KeepsTheValueByteForByteWithoutTrailingSpace) {
  // The space before the outer brace goes, while the spaces inside the object stay.
  EXPECT_EQ(RawOf(R"({"v": { "a" : [1, 2] } })"), R"({ "a" : [1, 2] })");
  EXPECT_EQ(RawOf(R"({"v": [ ] ,"w":1})"), "[ ]");
  // The token isn't converted to a number, so the trailing zero survives.
  EXPECT_EQ(RawOf("{\"v\": 1.50 \n}"), "1.50");
  EXPECT_EQ(RawOf(R"({"v":"a\u0041" , "w":2})"), R"("a\u0041")");
  // Too big for 64 bits, yet it passes, because a scalar's text is taken without reading its
  // value.
  EXPECT_EQ(RawOf(R"({"v":123456789012345678901234567890})"), "123456789012345678901234567890");
}

TEST(UnquoteJsonLenient, ResolvesEveryEscape) {
  struct Case {
    std::string token;
    std::string want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {"\"q\\\" b\\\\ s\\/ \\b\\f\\n\\r\\t\"  \n", "q\" b\\ s/ \b\f\n\r\t"},
      {R"("\u00e9\u2028\uD83D\uDE00")", "\u00e9\u2028\U0001F600"},
      {R"("\ud83d")", "\uFFFD"},
      {R"("\ude00\ud83d\u0041")", "\uFFFD\uFFFDA"},
      {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnquoteJsonLenient(c.token), c.want) << c.token;
}

// Reads member "v" of {"v": <value>} with one of the typed readers.
template <typename T, typename Read>
std::string ReadOf(std::string_view json, Read read, T& out) {
  simdjson::padded_string buf(json);
  od::parser parser;
  od::document doc = parser.iterate(buf);
  od::object obj = doc.get_object();
  // The field is named "v" here too, which is why the expected errors say "into v".
  Status st = read(obj["v"].value(), "v", out);
  return st ? "ok" : st.error().message();
}

TEST(ReadJson, TypedReadersAndTheirErrors) {
  std::string s = "kept";
  EXPECT_EQ(ReadOf(R"({"v":null})", ReadJsonString, s), "ok");
  EXPECT_EQ(s, "kept");  // null leaves the target as it is
  // simdjson refuses this escape, so the case goes through the lenient fallback of ReadJsonString.
  EXPECT_EQ(ReadOf(R"({"v":"a\ud83d"})", ReadJsonString, s), "ok");
  EXPECT_EQ(s, "a\uFFFD");
  EXPECT_EQ(ReadOf(R"({"v":1})", ReadJsonString, s), "cannot unmarshal number into v of type string");

  int64_t i = 0;
  EXPECT_EQ(ReadOf(R"({"v":-7})", ReadJsonInt, i), "ok");
  EXPECT_EQ(i, -7);
  EXPECT_EQ(ReadOf(R"({"v":true})", ReadJsonInt, i), "cannot unmarshal bool into v of type int64");

  uint64_t u = 0;
  // The largest uint64, which would not fit an int64.
  EXPECT_EQ(ReadOf(R"({"v":18446744073709551615})", ReadJsonUint, u), "ok");
  EXPECT_EQ(u, 18446744073709551615u);
  // The type is right and only the range is wrong, so the message still says "number".
  EXPECT_EQ(ReadOf(R"({"v":-1})", ReadJsonUint, u), "cannot unmarshal number into v of type uint64");
  EXPECT_EQ(ReadOf(R"({"v":[]})", ReadJsonUint, u), "cannot unmarshal array into v of type uint64");
}

TEST(JsonFieldReader, ReadsFieldsAndKeepsTheFirstFault) {
  // The DOM object refers to memory owned by parser, so parser must outlive every reader below.
  dom::parser parser;
  dom::object obj = parser.parse(std::string_view(
      R"({"i":3,"f":1.5,"s":"x","t":"2024-05-01T12:00:00+02:00","l":["a",null],"n":null,)"
      R"("o":{"x":"no"},"bad":"1"})"));
  JsonFieldReader r(obj, "");
  int64_t i = 0;
  double f = 0;
  std::string s, n = "kept";
  ZonedTime t;
  std::vector<std::string> l;
  r.Int("i", i);
  r.Float("f", f);
  r.String("s", s);
  r.String("n", n);
  r.Time("t", t);
  r.Strings("l", l);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(i, 3);
  EXPECT_EQ(f, 1.5);
  EXPECT_EQ(s, "x");
  EXPECT_EQ(n, "kept");
  EXPECT_EQ(FormatZonedTime(t), "2024-05-01T12:00:00+02:00");
  EXPECT_EQ(l, (std::vector<std::string>{"a", ""}));
  EXPECT_FALSE(r.Object("missing"));

  auto o = r.Object("o");
  ASSERT_TRUE(o);
  // The reader gets "o" as its path, so its fault already reads "field o.x" when the outer reader
  // adopts it.
  JsonFieldReader inner(*o, r.Path("o"));
  int64_t x = 0;
  inner.Int("x", x);
  r.Adopt(inner);
  // "bad" holds the string "1", which would fail as "field bad", but the adopted fault is in place
  // first.
  r.Int("bad", i);  // a second fault is not recorded
  EXPECT_EQ(r.error(), "field o.x: expected an integer");

  // r already holds a fault and would not record another, so the next checks use new readers.
  JsonFieldReader kinds(obj, "");
  kinds.Array("o");
  EXPECT_EQ(kinds.error(), "field o: expected a list");
  JsonFieldReader times(obj, "rec");
  times.Time("s", t);
  // Compares only the start, leaving the rest of the time parser's message open.
  EXPECT_TRUE(times.error().starts_with(R"(field rec.s: parsing time "x")")) << times.error();
}

}  // namespace
}  // namespace marrowtide

namespace marrowtide {
namespace {

TEST(WidenBigIntegers, OnlyIntegersBeyond64BitsOutsideStrings) {
  struct Case {
    // The rows sit on the limits: 18446744073709551615 stays and one more gets ".0";
    // -9223372036854775808 stays and one less gets it. Long numbers with an exponent or fraction
    // are left alone, and the string row has an escaped quote between two long digit runs to check
    // that the scan stays inside the string.
    std::string_view in, want;
  } cases[] = {
      {R"({"a":1,"b":-2,"c":18446744073709551615})", R"({"a":1,"b":-2,"c":18446744073709551615})"},
      {R"([18446744073709551616])", R"([18446744073709551616.0])"},
      {R"([-9223372036854775808,-9223372036854775809])",
       R"([-9223372036854775808,-9223372036854775809.0])"},
      {R"([123456789012345678901234567890e3,0.123456789012345678901234567890])",
       R"([123456789012345678901234567890e3,0.123456789012345678901234567890])"},
      {R"({"s":"99999999999999999999 \" 99999999999999999999","n":99999999999999999999})",
       R"({"s":"99999999999999999999 \" 99999999999999999999","n":99999999999999999999.0})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WidenBigIntegers(c.in), c.want) << c.in;
    simdjson::dom::parser dom;
    // Equal text alone would not prove the purpose, so the result must also parse.
    EXPECT_EQ(dom.parse(simdjson::padded_string(WidenBigIntegers(c.in))).error(),
              simdjson::SUCCESS)
        << c.in;
  }
}

}  // namespace
}  // namespace marrowtide
