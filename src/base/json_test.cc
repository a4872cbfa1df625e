/*
 * Checks the JSON writer, the string and float forms, and the compacting and indenting of whole
 * texts. Broad coverage comes from reference pairs in a data file, while edge cases are written
 * out in the tests. The file stores input bytes and doubles as hex, because a JSON file can't hold
 * invalid UTF-8 or show a double's exact bits; the tests decode them before the call.
 */
#include "base/json.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

namespace marrowtide {
namespace {

// Reference pairs kept in testdata/text-forms.json.
simdjson::dom::element Vectors(std::string_view section) {
  // root points into memory owned by parser, so both are static and the file is loaded once, on
  // the first call. The path is relative, so the tests depend on the working directory.
  static simdjson::dom::parser parser;
  static simdjson::dom::element root = parser.load("testdata/text-forms.json");
  return root[section];
}

std::string FromHex(std::string_view hex) {
  std::string out;
  // Takes two digits per byte, so "c0af" gives the bytes C0 and AF. An odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

TEST(AppendJsonString, MatchesReferenceVectors) {
  for (auto c : Vectors("json_string").get_array()) {
    const std::string_view hex = c["in_hex"];
    EXPECT_EQ(JsonString(FromHex(hex)), std::string_view(c["out"])) << hex;
  }
}

TEST(AppendJsonString, InvalidSequencesBecomeOneReplacementPerByte) {
  EXPECT_EQ(JsonString("\xed\xa0\x80"), R"("\ufffd\ufffd\ufffd")");  // encoded surrogate
  EXPECT_EQ(JsonString("\xc0\xaf"), R"("\ufffd\ufffd")");            // overlong '/'
  // F0 announces four bytes but only three are there; each is replaced on its own, and the x
  // before them stays.
  EXPECT_EQ(JsonString("x\xf0\x9f\x98"), R"("x\ufffd\ufffd\ufffd")");  // truncated at the end
  EXPECT_EQ(JsonString("\xf4\x90\x80\x80"), R"("\ufffd\ufffd\ufffd\ufffd")");  // > U+10FFFF
}

TEST(FormatJsonFloat, MatchesReferenceVectors) {
  for (auto c : Vectors("json_float").get_array()) {
    const std::string bits{std::string_view(c["bits"])};
    // The hex digits are the double's bit pattern, not its value: 3ff0000000000000 is 1.0. This
    // avoids any rounding from a decimal input.
    const double v = std::bit_cast<double>(std::stoull(bits, nullptr, 16));
    EXPECT_EQ(FormatJsonFloat(v), std::string_view(c["text"])) << bits;
  }
}

TEST(FormatJsonFloat, NegativeZeroAndNonFinite) {
  // The sign of zero is kept, so the text reads back as the same double.
  EXPECT_EQ(FormatJsonFloat(-0.0), "-0");
  EXPECT_EQ(FormatJsonFloat(std::nan("")), "null");
  EXPECT_EQ(FormatJsonFloat(std::numeric_limits<double>::infinity()), "null");
  // The exponent has no padding zeros, and the next case shows that a positive one carries a plus
  // sign.
  EXPECT_EQ(FormatJsonFloat(-1e-10), "-1e-10");
  EXPECT_EQ(FormatJsonFloat(1e100), "1e+100");
}

TEST(JsonWriter, RawValueInObjectMatchesReferenceVectors) {
  for (auto c : Vectors("json_raw_in_object").get_array()) {
    JsonWriter w;
    w.BeginObject().Key("v").Raw(FromHex(std::string_view(c["in_hex"]))).EndObject();
    EXPECT_EQ(w.str(), std::string_view(c["out"])) << std::string_view(c["in_hex"]);
  }
}

TEST(JsonWriter, SeparatesMembersAndElements) {
  JsonWriter w;
  w.BeginObject();
  w.Key("step").Int(3);
  w.Key("ok").Bool(true);
  // Covers both separator states: no comma before -1, the first element, and one before each later
  // element. The container itself follows a key, so it gets none either.
  w.Key("list").BeginArray().Int(-1).Uint(18446744073709551615u).Float(0.5).Null().EndArray();
  w.Key("empty").BeginObject().EndObject();
  w.Key("nested").BeginArray().BeginObject().Key("a").String("<b>").EndObject()
      .BeginArray().EndArray().EndArray();
  // Keys are escaped like strings, so the quote inside this one comes out as \".
  w.Key("k\"ey").String("");
  w.EndObject();
  EXPECT_EQ(w.Take(),
            R"({"step":3,"ok":true,"list":[-1,18446744073709551615,0.5,null],"empty":{},)"
            R"("nested":[{"a":"\u003cb\u003e"},[]],"k\"ey":""})");
}

TEST(JsonWriter, TopLevelScalarsAndRawThatIsNotJson) {
  // str() returns a reference into the temporary writer, which lives until the end of this full
  // expression.
  EXPECT_EQ(JsonWriter().String("x").str(), R"("x")");
  JsonWriter w;
  // The broken and the empty text each become null and still count as elements, so the commas stay
  // right.
  w.BeginArray().Raw("{bad").Raw("").Raw(" [1, {\"a\" : null}] ").EndArray();
  EXPECT_EQ(w.str(), R"([null,null,[1,{"a":null}]])");
}

TEST(CompactJson, KeepsTokensAsWritten) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" { } ", "{}"},
      {"[ true , false , null ]", "[true,false,null]"},
      {R"({"a\u00e9\n" : "x y"})", R"({"a\u00e9\n":"x y"})"},
      {"[-0.0e+10, 1E5, 0]", "[-0.0e+10,1E5,0]"},
      {"\"\xff\"", "\"\xff\""},  // bytes are not re-validated as UTF-8
      {"[[[[]]]]", "[[[[]]]]"},
  };
  for (const auto& c : cases) {
    auto got = CompactJson(c.in);
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.out);
  }
}

TEST(CompactJson, RejectsInvalidJson) {
  // Covers empty input, unclosed or mismatched brackets, missing or extra commas, malformed
  // numbers and literals, bad string contents and text after a complete value.
  for (const char* in :
       {"", "   ", "{", "[1,]", "[1 2]", "{\"a\"}", "{\"a\":}", "{1:2}", "{\"a\":1,}", "01",
        "1.", "-", "1e", "+1", "tru", "nulls", "\"abc", "\"a\x01\"", "\"\\x\"", "\"\\u12g4\"",
        "[1]]", "{}{}", "'a'", "[1}", "{\"a\":1]"}) {
    auto got = CompactJson(in);
    EXPECT_FALSE(got.has_value()) << "accepted: " << in;
  }
}

TEST(CompactJson, RefusesExcessiveNesting) {
  // The brackets balance, so the text is well formed and only its depth of 20000 can be the reason
  // for refusal.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  auto got = CompactJson(deep);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("exceeded max depth"), std::string::npos);
}

TEST(IndentJson, LaysOutLikeMarshalIndent) {
  // The "text" member holds commas, colons, brackets and escaped quotes, none of which may cause a
  // line break inside a string.
  const std::string compact =
      R"({"version":"dev","seed":16,"tags":["a","b"],"empty":{},"none":[],)"
      R"("text":"a,b:{c}[\"d\"]","nested":{"x":[{"y":1}]}})";
  EXPECT_EQ(IndentJson(compact, "", "  "), R"({
  "version": "dev",
  "seed": 16,
  "tags": [
    "a",
    "b"
  ],
  "empty": {},
  "none": [],
  "text": "a,b:{c}[\"d\"]",
  "nested": {
    "x": [
      {
        "y": 1
      }
    ]
  }
})");
}

TEST(IndentJson, PrefixStartsEveryLineButTheFirst) {
  // After each newline comes the prefix and then one tab per level: the 1 sits at level two and
  // gets two tabs, while the last brace gets the prefix alone.
  EXPECT_EQ(IndentJson(R"({"a":[1]})", "> ", "\t"), "{\n> \t\"a\": [\n> \t\t1\n> \t]\n> }");
  // A scalar has no line break, so the prefix never appears.
  EXPECT_EQ(IndentJson("7", "> ", "  "), "7");
}

}  // namespace
}  // namespace marrowtide
