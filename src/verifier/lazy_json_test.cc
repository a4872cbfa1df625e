// Large snapshot arrays are decoded as the spec reads them; whatever a spec
// does with them must give what it gives on the fully decoded value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "verifier/json_scan.h"
#include "verifier/testing/test_peer.h"

namespace marrowtide::verifier {
namespace {

using ::testing::StartsWith;

// n objects, each about 60 bytes: far past the size where arrays turn lazy.
std::string Items(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ",";
    s += R"({"id":)" + std::to_string(i) + R"(,"title":"item \"q\" ]}[ \\ )" +
         std::to_string(i) + R"(","tags":["a","b"],"price":)" + std::to_string(i) + ".5}";
  }
  return s + "]";
}

std::string Numbers(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i > 0 ? "," : "") + std::to_string(i);
  return s + "]";
}

// Runs expr with x bound to the lazily decoded snapshot, then again on a
// fresh push with x bound to JSON.parse of the same text: both must agree.
void ExpectSameAsEager(std::string_view doc, std::string_view expr) {
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  std::string quoted;
  AppendJsonString(quoted, doc);
  Snapshots snaps{{"doc", std::string(doc)}, {"raw", quoted}};
  std::string fn = "((x) => (" + std::string(expr) + "))";
  ASSERT_TRUE(PushAt(*v, 1, snaps));
  std::string lazy = VerifierTestPeer::Eval(*v, fn + "(state.snapshots.doc)");
  ASSERT_TRUE(PushAt(*v, 2, snaps));
  std::string eager = VerifierTestPeer::Eval(*v, fn + "(JSON.parse(state.snapshots.raw))");
  EXPECT_EQ(lazy, eager) << expr << "\non " << doc.substr(0, 120);
  EXPECT_THAT(lazy, ::testing::Not(StartsWith("throw"))) << expr;
}

TEST(LazyJsonTest, ReadsGiveWhatTheDecodedValueGives) {
  const std::string items = Items(300), numbers = Numbers(3000);
  const std::vector<std::string> docs = {
      R"({"screen":"Home","items":)" + items + R"(,"count":300,"more":)" + numbers + "}",
      items,  // the whole snapshot one large array
      // Pretty-printed, with white space everywhere it may go.
      " {\n  \"items\" :\n   " + items + " ,\n \"n\" : [ 1 , 2 ] \n} \n",
      // A large array in large objects in large objects.
      R"({"nested":{"pad":"x","deep":{"list":)" + items + R"(}},"after":true})",
      // Large arrays inside the elements of a large array.
      "[" + numbers + "," + items + ",[1,2]," + numbers + "]",
      // Duplicate keys: the last one wins, as in JSON.parse.
      R"({"items":)" + items + R"(,"items":5,"other":)" + items + "}",
      // An escaped key, and "__proto__" as an ordinary member.
      R"({"it\u0065ms":)" + items + R"(,"__proto__":{"polluted":1},"x":)" + items + "}",
      // Text beyond ASCII.
      R"({"name":"café 🎉","items":)" + items + "}",
  };
  const std::vector<std::string_view> exprs = {
      "JSON.stringify(x)",
      "Object.keys(x)",
      "Object.getPrototypeOf(x) === Object.prototype",
      "[x.polluted, x.__proto__ && x.__proto__.polluted]",
      "Array.isArray(x.items) && [Array.isArray(x.items), x.items.length, x.items instanceof Array]",
      "Array.isArray(x.items) && [x.items[3], x.items['7'], x.items[-1], x.items['03'], x.items[300], x.items.x]",
      "Array.isArray(x.items) && ['5' in x.items, 299 in x.items, 300 in x.items, 'length' in x.items]",
      "Array.isArray(x.items) && Object.prototype.toString.call(x.items)",
      "Array.isArray(x.items) && Object.getOwnPropertyDescriptor(x.items, 7)",
      "Array.isArray(x.items) && Object.getOwnPropertyDescriptor(x.items, 'length')",
      "Array.isArray(x.items) && x.items.slice(2, 4)",
      "Array.isArray(x.items) && x.items.map((i) => i.id).join()",
      "Array.isArray(x.items) && x.items.filter((i) => i.id % 7 == 0).length",
      "Array.isArray(x.items) && [...x.items].length",
      "Array.isArray(x.items) && Object.keys(x.items).length",
      "Array.isArray(x.items) && x.items.indexOf(x.items[9])",
      "Array.isArray(x.items) && x.items[2] === x.items[2]",
      // The same objects before and after the rest is decoded in one go.
      "Array.isArray(x.items) && (() => { const a = x.items[1]; x.items.forEach(() => {}); return a === x.items[1]; })()",
      "Array.isArray(x.items) && (() => { x.items.push(1); return [x.items.length, x.items[300]]; })()",
      "Array.isArray(x.items) && (() => { x.items.sort((a, b) => b.id - a.id); return x.items[0]; })()",
      "Array.isArray(x.items) && (() => { delete x.items[4]; return [4 in x.items, x.items.length, x.items[4]]; })()",
      "Array.isArray(x.items) && (() => { x.items[2] = 7; return x.items.slice(0, 4); })()",
      "Array.isArray(x.items) && (() => { x.items.length = 1; return x.items; })()",
      "Array.isArray(x.items) && (() => { Object.freeze(x.items); return [Object.isFrozen(x.items), x.items[299]]; })()",
      "Array.isArray(x.items) && (() => { Object.defineProperty(x.items, 'k', {value: 1}); return x.items.k; })()",
      "x.nested && x.nested.deep.list[250].title",
      "x.nested && Object.keys(x.nested)",
      "Array.isArray(x) && [x.length, x[0].length, x[1][5], x[3][2999], Array.isArray(x[3])]",
      "Array.isArray(x) && x.slice(40, 45)",
      "x.more && x.more.reduce((a, b) => a + b, 0)",
  };
  for (const std::string& doc : docs) {
    for (std::string_view expr : exprs) ExpectSameAsEager(doc, expr);
  }
}

// Which arrays the reads above went through lazily.
TEST(LazyJsonTest, OnlyLargeArraysFoundByPlainKeysAreLazy) {
  const std::string items = Items(300);
  const struct {
    std::string doc;
    size_t lazy;
  } cases[] = {
      {R"({"items":)" + items + R"(,"small":[1,2,3]})", 1},
      {items, 1},
      {R"({"a":{"b":)" + items + R"(},"c":)" + items + "}", 2},
      {R"({"items":)" + items + R"(,"items":1})", 0},   // duplicate key
      {R"({"it\u0065ms":)" + items + "}", 0},         // escaped key
      {R"({"small":[1,2,3],"text":")" + std::string(5000, 'x') + "\"}", 0},
      {Items(20), 0},  // under the size where arrays turn lazy
  };
  for (const auto& c : cases) {
    auto v = MustLoad("");
    ASSERT_TRUE(v);
    ASSERT_TRUE(PushAt(*v, 1, {{"doc", c.doc}}));
    EXPECT_EQ(VerifierTestPeer::LazyArrays(*v), c.lazy) << c.doc.substr(0, 80);
  }
}

// An array the spec read whole decodes at once for the next 16 steps of
// that snapshot, then lazily again to look; other places stay lazy.
TEST(LazyJsonTest, ArraysReadWholeDecodeAtOnceForAWhile) {
  auto v = MustLoad("globalThis.n = 0; __marrowtide__.extract((s) => n += s.snapshots.app.a.length"
                    " + s.snapshots.app.a.reduce((x, y) => x + y.id, 0) + s.snapshots.app.b[1].id);");
  ASSERT_TRUE(v);
  const std::string doc = R"({"a":)" + Items(200) + R"(,"b":)" + Items(200) + "}";
  std::vector<size_t> made;
  for (int step = 1; step <= 19; ++step) {
    ASSERT_TRUE(PushAt(*v, step, {{"app", doc}}));
    made.push_back(VerifierTestPeer::LazyArrays(*v));
  }
  // Step 1: both lazy; steps 2-17: only b; step 18: both again; 19: only b.
  std::vector<size_t> want{2};
  for (int i = 0; i < 16; ++i) want.push_back(want.back() + 1);
  want.push_back(want.back() + 2);
  want.push_back(want.back() + 1);
  EXPECT_EQ(made, want);
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "n"), std::to_string(19 * (200 + 19900 + 1)));
}

TEST(LazyJsonTest, ExtractorsKeepTheirStepsValues) {
  auto v = MustLoad(R"(
    globalThis.h = __marrowtide__.extract((s) => s.snapshots.app.items);
  )");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 1, {{"app", R"({"items":)" + Items(200) + "}"}}));
  ASSERT_TRUE(PushAt(*v, 2, {{"app", R"({"items":)" + Items(100) + "}"}}));
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "[h.previous.length, h.current.length, h.previous[150].id]"),
            "[200,100,150]");
}

TEST(LazyJsonTest, LargeTextsTheDecoderRefusesFailAsBefore) {
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  auto st = PushAt(*v, 1, {{"app", R"({"items":)" + Items(200) + ",}"}});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(),
              StartsWith("build state: snapshot \"app\": decode JSON: JSON Parse error: "));
  // Numbers beyond double range, and invalid UTF-8, decode as the engine
  // always decoded them.
  std::string big = Items(200);
  ASSERT_TRUE(PushAt(*v, 2, {{"app", R"({"n":1e400,"items":)" + big + "}"},
                             {"bytes", "{\"s\":\"\xff\",\"items\":" + big + "}"}}));
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "[state.snapshots.app.n === Infinity, state.snapshots.app.items.length]"),
            "[true,200]");
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "state.snapshots.bytes.s"), "\"\uFFFD\"");
}

// A spec cannot reach the lazy array's machinery through the globals it
// replaces after loading.
TEST(LazyJsonTest, ReplacedGlobalsDoNotReachLazyArrays) {
  auto v = MustLoad("globalThis.Proxy = null; globalThis.Reflect = {}; globalThis.Array = null;"
                    "globalThis.Number = null; globalThis.Uint8Array = null;");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 1, {{"app", R"({"items":)" + Items(200) + "}"}}));
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "[state.snapshots.app.items[5].id, state.snapshots.app.items.length]"),
            "[5,200]");
}

TEST(JsonScanTest, RangesOfMembersAndElements) {
  const std::string_view doc = R"( { "a" : [1, {"b":"]}\"\\"}, "x\"y"] , "c\"":-1.5e3,"d":{} } )";
  auto members = json_scan::Members(doc, doc.find('{'));
  ASSERT_EQ(members.size(), 3u);
  auto text = [&](json_scan::Range r) { return doc.substr(r.begin, r.end - r.begin); };
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(text(members[0].value), R"([1, {"b":"]}\"\\"}, "x\"y"])");
  EXPECT_EQ(members[1].key, R"(c\")");
  EXPECT_EQ(text(members[1].value), "-1.5e3");
  EXPECT_EQ(text(members[2].value), "{}");
  auto elements = json_scan::Elements(doc, members[0].value.begin);
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(text(elements[1]), R"({"b":"]}\"\\"})");
  EXPECT_EQ(text(elements[2]), R"("x\"y")");
  // An array member comes with the same elements; other members with none.
  ASSERT_EQ(members[0].elements.size(), elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(text(members[0].elements[i]), text(elements[i])) << i;
  }
  EXPECT_TRUE(members[1].elements.empty());
  EXPECT_TRUE(members[2].elements.empty());
  EXPECT_TRUE(json_scan::Elements("[ ]", 0).empty());
  EXPECT_TRUE(json_scan::Members("{ }", 0).empty());
}

// Strings of every length up to a few blocks of sixteen bytes, with an
// escape (a quote, a backslash, runs of backslashes) at every place,
// including across a block's edge and as the last thing before the quote.
TEST(JsonScanTest, StringEndsPastEveryEscape) {
  const std::string_view escapes[] = {R"(\")", R"(\\)", R"(\\\")", R"(\u0022)", R"(\\\\)"};
  for (std::string_view escape : escapes) {
    for (size_t before = 0; before < 40; ++before) {
      for (size_t after : {0, 1, 15, 16, 17}) {
        const std::string body = std::string(before, 'a') + std::string(escape) + std::string(after, 'b');
        const std::string doc = "\"" + body + "\",\"next\":\"" + std::string(20, 'c') + "\"";
        EXPECT_EQ(json_scan::ValueEnd(doc, 0), body.size() + 2)
            << escape << " after " << before << " bytes, then " << after;
      }
    }
  }
}

}  // namespace
}  // namespace marrowtide::verifier
