/*
 * Checks the hierarchy module from text to result: JSON goes through Parse, and the tree that
 * comes back is inspected directly, serialised again, or queried with selectors. Many tests are
 * tables of input and wanted text. ParseToJson folds success and failure into one string and
 * OneElement builds the wanted form, so those tables depend on the key order and omission rules of
 * WriteJson as well as on Parse. Bounds are tested on their own and again through Parse, because
 * the two treat a bad rectangle differently. The selector tests share one small tree, built afresh
 * by the fixture, and name its elements by pre-order index.
 */
#include "hierarchy/tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <vector>

#include "base/json.h"

namespace marrowtide::hierarchy {
namespace {

// An element's JSON carries its bounds even when the input gave none, so most wanted strings below
// end with this rectangle.
constexpr std::string_view kZero = R"({"left":0,"top":0,"right":0,"bottom":0})";

// The tree's JSON form, or "error: <message>".
std::string ParseToJson(std::string_view input) {
  auto tree = Parse(input);
  // Returning the failure as text lets a table row that unexpectedly fails to parse show its
  // message in the comparison, and keeps the tree from being dereferenced when there is none.
  if (!tree) return "error: " + tree.error().message();
  return MarshalJson(*tree);
}

// The comparison is textual, so `fields` must list its keys in the order WriteJson emits them,
// with bounds last and without empty strings or false flags.
std::string OneElement(std::string_view fields) {
  return "{\"elements\":[{" + std::string(fields) + "}]}";
}

// ---- Parse: documents that decode

TEST(ParseTest, Documents) {
  // With no strings and no true flags only the bounds are written. An input of "enabled":false
  // therefore gives the same text as {}.
  const std::string empty_element = OneElement("\"bounds\":" + std::string(kZero));
  // The rows pin rules that are easy to break. Each undecodable byte becomes its own U+FFFD, so
  // "a\xff\xc3" gives an a and two replacements. A repeated "attributes" object replaces the
  // earlier one whole instead of merging: the row with bounds [0,0,4,4] in the first object ends
  // with a zero rectangle, while the flag set between the two objects survives.
  struct Case {
    std::string name, input, want;
  } cases[] = {
      {"empty text", "", R"({"elements":null})"},
      {"white space only", " \n\t\r ", R"({"elements":null})"},
      {"empty object", "{}", empty_element},
      {"null root reads as an empty object", "null", empty_element},
      {"padding around the document", "\u00a0\n {} \t\u3000", empty_element},
      {"unknown keys and null fields", R"({"x":[1,{"y":2}],"attributes":null,"children":null,
        "clickable":null,"enabled":false})", empty_element},
      {"every field, written in the element's key order",
       R"({"selected":true,"focused":true,"checked":true,"enabled":true,"clickable":true,
           "attributes":{"bounds":"[1,2,3,4]","package":"com.app","class":"android.widget.Button",
                         "content-desc":"Log in","text":"Login","resource-id":"com.app:id/login",
                         "other":"ignored"}})",
       OneElement(R"("resourceId":"com.app:id/login","text":"Login","description":"Log in",)"
                  R"("class":"android.widget.Button","package":"com.app","clickable":true,)"
                  R"("enabled":true,"checked":true,"focused":true,"selected":true,)"
                  R"("bounds":{"left":1,"top":2,"right":3,"bottom":4})")},
      {"the web driver's value, visible and hidden",
       R"({"hidden":true,"visible":true,"attributes":{"value":"typed","class":"input"}})",
       OneElement(R"("class":"input","value":"typed","visible":true,"hidden":true,)"
                  R"("bounds":)" + std::string(kZero))},
      {"an attribute named clickable is not the flag",
       R"({"attributes":{"clickable":"true"}})", empty_element},
      {"identifier when resource-id is empty",
       R"({"attributes":{"resource-id":"","identifier":"loginButton"}})",
       OneElement(R"("resourceId":"loginButton","bounds":)" + std::string(kZero))},
      {"resource-id wins over identifier",
       R"({"attributes":{"identifier":"b","resource-id":"a"}})",
       OneElement(R"("resourceId":"a","bounds":)" + std::string(kZero))},
      {"accessibilityText without content-desc",
       R"({"attributes":{"accessibilityText":"Close"}})",
       OneElement(R"("description":"Close","bounds":)" + std::string(kZero))},
      {"content-desc wins over accessibilityText",
       R"({"attributes":{"content-desc":"A","accessibilityText":"B"}})",
       OneElement(R"("description":"A","bounds":)" + std::string(kZero))},
      {"invalid UTF-8 reads as U+FFFD",
       "{\"attributes\":{\"text\":\"a\xff\xc3\"}}",
       OneElement("\"text\":\"a\xef\xbf\xbd\xef\xbf\xbd\",\"bounds\":" + std::string(kZero))},
      {"last duplicate key wins",
       R"({"clickable":true,"clickable":false,"attributes":{"text":"a"},"attributes":{"text":"b"}})",
       OneElement(R"("text":"b","bounds":)" + std::string(kZero))},
      {"a later attributes object drops what only the earlier one had",
       R"({"attributes":{"class":"c","bounds":"[0,0,4,4]"},"clickable":true,"attributes":{"text":"b"}})",
       OneElement(R"("text":"b","clickable":true,"bounds":)" + std::string(kZero))},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseToJson(c.input), c.want) << c.name;
}

// A null child still takes a place in the list: it reads as an empty element, which is the ""
// between "grandchild" and "second".
TEST(ParseTest, PreOrder) {
  auto tree = Parse(R"({"attributes":{"text":"root"},"children":[
      {"attributes":{"text":"first"},"children":[{"attributes":{"text":"grandchild"}}]},
      null,
      {"attributes":{"text":"second"},"children":[]}]})");
  ASSERT_TRUE(tree) << tree.error().message();
  std::vector<std::string> texts;
  for (const auto& e : tree->elements()) texts.push_back(e->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"root", "first", "grandchild", "", "second"}));
}

// The space after the first comma makes the bounds malformed. That costs the element only its
// rectangle: the document still parses and the text is kept.
TEST(ParseTest, MalformedBoundsLeaveAZeroRectangle) {
  auto tree = Parse(R"({"attributes":{"bounds":"[0, 63,1080,2337]","text":"kept"}})");
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->elements().size(), 1u);
  EXPECT_EQ(tree->elements()[0]->text, "kept");
  EXPECT_EQ(tree->elements()[0]->bounds, Bounds{});
}

// A chain of `levels` nested nodes (the root is level 1), each with its
// level as text; the deepest has attributes too, and the root has a second
// child after the chain.
std::string DeepDocument(size_t levels) {
  // For levels = 3 the first loop opens nodes 1, 2 and 3, the line after it closes node 3, and the
  // last loop closes node 2 at i = 1 and the root at i = 2. The "after" child is added only in
  // that last loop, so `levels` must be at least 2 for it to appear.
  std::string doc;
  for (size_t i = 1; i <= levels; ++i) {
    doc += fmt::format(R"({{"attributes":{{"text":"{}"}},"children":[)", i);
  }
  doc += "]}";
  // Closing from the inside out; the root closes last, after its second child.
  for (size_t i = 1; i < levels; ++i) {
    // At i == levels - 1 only the root's children array is still open, so the extra node becomes
    // the root's child and not that of a deeper node.
    doc += i == levels - 1 ? R"(,{"attributes":{"text":"after"}}]})" : "]}";
  }
  return doc;
}

TEST(ParseTest, DeepScreens) {
  // Former bug: past about 511 levels the decoder's default depth refused
  // the document with a message that named no depth.
  for (size_t levels : {300u, 511u, 512u, 600u, 5000u, 10000u}) {
    // 10000 equals kMaxNodeDepth, the deepest document accepted; the sizes around 512 cover the
    // decoder's default depth.
    auto tree = Parse(DeepDocument(levels));
    ASSERT_TRUE(tree) << levels << ": " << tree.error().message();
    const auto& e = tree->elements();
    // One element per level, plus the root's second child.
    ASSERT_EQ(e.size(), levels + 1) << levels;
    EXPECT_EQ(e[0]->text, "1");
    EXPECT_EQ(e[levels - 1]->text, std::to_string(levels));
    EXPECT_EQ(e[levels]->text, "after");  // pre-order: the whole chain first
  }
  // One level past kMaxNodeDepth. The number is spelled out here and in the message, so a change
  // of the constant must be followed in both places and in the list above.
  auto tree = Parse(DeepDocument(10001));
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message(), "hierarchy: nodes nested deeper than 10000 levels");
}

// ---- Parse: error paths

TEST(ParseTest, Errors) {
  // The element number in a message is the pre-order index of the node being read. In the row with
  // nested children the root is 0, {} is 1, its sibling is 2 and that sibling's child is 3.
  // Attributes are stricter than the node's own keys: a null attribute is an error even under an
  // unknown name, while null for "attributes", "children" or a flag is accepted.
  struct Case {
    std::string input, want;
  } cases[] = {
      {"[]", "hierarchy: element 0: node is an array, not an object"},
      {R"("screen")", "hierarchy: element 0: node is a string, not an object"},
      {"42", "hierarchy: element 0: node is a number, not an object"},
      {"true", "hierarchy: element 0: node is a boolean, not an object"},
      {R"({"attributes":{"text":5}})",
       R"(hierarchy: element 0: attribute "text" is a number, not a string)"},
      {R"({"attributes":{"unused":null}})",
       R"(hierarchy: element 0: attribute "unused" is null, not a string)"},
      {R"({"children":[{},{"children":[{"attributes":{"bounds":[1,2,3,4]}}]}]})",
       R"(hierarchy: element 3: attribute "bounds" is an array, not a string)"},
      {R"({"attributes":[]})", R"(hierarchy: element 0: "attributes" is an array, not an object)"},
      {R"({"children":{}})", R"(hierarchy: element 0: "children" is an object, not an array)"},
      {R"({"children":[7]})", "hierarchy: element 1: node is a number, not an object"},
      {R"({"clickable":"yes"})", R"(hierarchy: element 0: "clickable" is a string, not a boolean)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseToJson(c.input), "error: " + c.want) << c.input;
}

TEST(ParseTest, UndecodableTextIsAnError) {
  // The decoder's own wording follows the prefix.
  for (std::string_view input : {"{", "{} {}", "{}x", R"({"a":})", "nul", "{'a':1}"}) {
    // "{} {}" and "{}x" begin with a complete object, so they fail only because nothing but white
    // space may follow the root.
    std::string got = ParseToJson(input);
    EXPECT_TRUE(got.starts_with("error: hierarchy: ")) << input << " gave " << got;
  }
}

// ---- Bounds

TEST(BoundsTest, Parse) {
  // Leading zeros and a minus before zero are accepted, so "[007,-0,1,1]" reads as 7, 0, 1, 1. The
  // third row holds both ends of the int64 range.
  struct Case {
    std::string text;
    Bounds want;
  } cases[] = {
      {"[0,63,1080,2337]", {0, 63, 1080, 2337}},
      {"[-10,0,10,5]", {-10, 0, 10, 5}},
      {"[-9223372036854775808,0,0,9223372036854775807]",
       {INT64_MIN, 0, 0, INT64_MAX}},
      {"[007,-0,1,1]", {7, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    auto b = ParseBounds(c.text);
    ASSERT_TRUE(b) << c.text << ": " << b.error().message();
    EXPECT_EQ(*b, c.want) << c.text;
    // Parse reads an element's bounds the same way.
    auto tree = Parse(R"({"attributes":{"bounds":")" + c.text + "\"}}");
    // The text can be pasted into the JSON unescaped because these rows hold only digits, minus
    // signs, commas and brackets.
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(tree->elements()[0]->bounds, c.want) << c.text;
  }
}

// The vertical centre is (63 + 2337) / 2 = 1200. The sum -3 + 0 halves to -1, where rounding down
// would give -2, and a right edge of 4 with a left edge of 10 keeps its negative width of -6.
TEST(BoundsTest, Geometry) {
  Bounds b{0, 63, 1080, 2337};
  EXPECT_EQ(b.Width(), 1080);
  EXPECT_EQ(b.Height(), 2274);
  EXPECT_EQ(b.Center(), (Point{540, 1200}));
  EXPECT_EQ((Bounds{-10, 0, 10, 5}).Center(), (Point{0, 2}));
  EXPECT_EQ((Bounds{-3, -3, 0, 0}).Center(), (Point{-1, -1})) << "truncates toward zero";
  EXPECT_EQ((Bounds{10, 10, 4, 4}).Width(), -6) << "not normalised";
}

// Parse takes any int64 coordinates, so geometry must not overflow on them.
TEST(BoundsTest, ExtremeCoordinatesDoNotOverflow) {
  // Horizontally the edges are the two int64 extremes: their difference, 2^64 - 1, is cut to
  // INT64_MAX, and their sum, -1, halves to 0. Vertically both edges are INT64_MAX, whose sum fits
  // only in the wider type.
  auto tree = Parse(R"({"attributes": {"bounds":
      "[-9223372036854775808,9223372036854775807,9223372036854775807,9223372036854775807]"}})");
  ASSERT_TRUE(tree) << tree.error().message();
  const Bounds& b = tree->elements()[0]->bounds;
  EXPECT_EQ(b.Width(), INT64_MAX) << "saturates";
  EXPECT_EQ(b.Height(), 0);
  EXPECT_EQ(b.Center(), (Point{0, INT64_MAX}));
  // The same extremes swapped give -(2^64 - 1), which saturates at the lower end.
  EXPECT_EQ((Bounds{INT64_MAX, INT64_MIN, INT64_MIN, INT64_MAX}).Width(), INT64_MIN);
  EXPECT_EQ((Bounds{INT64_MAX - 1, 0, INT64_MAX, 0}).Center(), (Point{INT64_MAX - 1, 0}));
}

TEST(BoundsTest, Errors) {
  // A text of the wrong shape is quoted whole, with a newline shown as \n. When the shape is right
  // but a number does not fit, only that number is quoted; 9223372036854775808 is one more than
  // INT64_MAX.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"[0, 63,1080,2337]", R"(bounds "[0, 63,1080,2337]": not in [L,T,R,B] form)"},
      {"(0,63,1080,2337)", R"x(bounds "(0,63,1080,2337)": not in [L,T,R,B] form)x"},
      {"[0,63,1080]", R"(bounds "[0,63,1080]": not in [L,T,R,B] form)"},
      {"[0,63,1080,2337]\n", R"(bounds "[0,63,1080,2337]\n": not in [L,T,R,B] form)"},
      {"[+1,0,0,0]", R"(bounds "[+1,0,0,0]": not in [L,T,R,B] form)"},
      {"[-,0,0,0]", R"(bounds "[-,0,0,0]": not in [L,T,R,B] form)"},
      {"[1,2,3,4,5]", R"(bounds "[1,2,3,4,5]": not in [L,T,R,B] form)"},
      {"[1,2,3,]", R"(bounds "[1,2,3,]": not in [L,T,R,B] form)"},
      {"[]", R"(bounds "[]": not in [L,T,R,B] form)"},
      {"[0,0,0,9223372036854775808]",
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"[-99999999999999999999,0,0,0]",
       R"(strconv.ParseInt: parsing "-99999999999999999999": value out of range)"},
  };
  for (const auto& c : cases) {
    auto b = ParseBounds(c.text);
    ASSERT_FALSE(b) << c.text;
    EXPECT_EQ(b.error().message(), c.want);
  }
  // Through Parse, every one of them leaves a zero rectangle.
  for (const auto& c : cases) {
    // JSON forbids a raw newline inside a string, so a trailing one is written as the escape \n,
    // which decodes to the same text. Without this the document itself would be refused and the
    // bounds never reached. Calling back() needs a non-empty text, which holds for these rows.
    std::string doc = R"({"attributes":{"bounds":")" +
                      (c.text.back() == '\n' ? c.text.substr(0, c.text.size() - 1) + "\\n"
                                             : c.text) +
                      "\"}}";
    EXPECT_EQ(ParseToJson(doc), OneElement("\"bounds\":" + std::string(kZero))) << doc;
  }
}

// ---- Selectors

class SelectorTest : public ::testing::Test {
 protected:
  // The wanted indexes in the Matching test follow the order of these nodes: the root is 0 and its
  // children are 1 to 5. Several are near misses: "com.app:id/my_btn" ends with "btn" but not with
  // ":id/btn", and "xid/btn" lacks the colon. Attributes left out read as empty strings, which
  // matters for selectors with an empty value.
  void SetUp() override {
    auto tree = Parse(R"({"attributes":{"resource-id":"","content-desc":"Home screen"},
      "children":[
        {"attributes":{"resource-id":"btn","text":"OK","content-desc":"Home"}},
        {"attributes":{"resource-id":"com.app:id/btn","text":"a:b"}},
        {"attributes":{"resource-id":"com.app:id/my_btn","text":"ok"}},
        {"attributes":{"resource-id":"com.app:id/","content-desc":"Homepage"}},
        {"attributes":{"resource-id":"xid/btn","class":"Button"}}]})");
    ASSERT_TRUE(tree) << tree.error().message();
    // The copy holds the same shared elements, so it stays usable after the local result is gone.
    tree_ = *tree;
  }

  // Indexes in tree order of the matches, e.g. "0 3"; "" for none.
  std::string Matching(std::string_view selector) const {
    std::string out;
    for (const auto& e : tree_.FindAll(selector)) {
      for (size_t i = 0; i < tree_.elements().size(); ++i) {
        // This compares pointers, not fields, so a FindAll that returned equal copies would yield
        // "" and fail.
        if (tree_.elements()[i] == e) out += (out.empty() ? "" : " ") + std::to_string(i);
      }
    }
    return out;
  }

  Tree tree_;
};

TEST_F(SelectorTest, Matching) {
  // An empty value is still compared: "text:" finds the nodes without text, 0, 4 and 5, and
  // "descPrefix:" finds all six because any string begins with the empty one. "id:com.app:id/btn"
  // is split at its first colon only, leaving the full resource id as the value.
  struct Case {
    std::string selector, want;
  } cases[] = {
      {"id:btn", "1 2"},
      {"id:my_btn", "3"},
      {"id:", "0 4"},  // empty, or ending with ":id/"
      {"id:com.app:id/btn", "2"},
      {"id:BTN", ""},
      {"text:OK", "1"},
      {"text:ok", "3"},
      {"text:a:b", "2"},  // the value keeps its colons
      {"text:", "0 4 5"},
      {"desc:Home", "1"},
      {"desc:Home ", ""},  // no trimming
      {"descPrefix:Home", "0 1 4"},
      {"descPrefix:", "0 1 2 3 4 5"},
      // Malformed selectors and unknown kinds match nothing.
      {"btn", ""},
      {":btn", ""},
      {"", ""},
      {"class:Button", ""},
      {"ID:btn", ""},
      {"resource-id:btn", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Matching(c.selector), c.want) << c.selector;
}

// "id:btn" matches elements 1 and 2, so getting 1 shows that tree order decides, not the more
// specific id. A malformed selector and a plain miss both give nullptr.
TEST_F(SelectorTest, FindReturnsTheFirstInPreOrder) {
  EXPECT_EQ(tree_.Find("descPrefix:"), tree_.elements()[0]) << "the root, before descendants";
  EXPECT_EQ(tree_.Find("id:btn"), tree_.elements()[1]);
  EXPECT_EQ(tree_.Find("text:missing"), nullptr);
  EXPECT_EQ(tree_.Find("no colon"), nullptr);
  EXPECT_EQ(Tree().Find("descPrefix:"), nullptr);
  EXPECT_TRUE(Tree().FindAll("descPrefix:").empty());
}

TEST(ParseSelectorTest, SplitsAtFirstColon) {
  // The returned views point into the argument, here a literal that outlives them.
  auto s = ParseSelector("text:a:b");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, "text");
  EXPECT_EQ(s->value, "a:b");
  EXPECT_FALSE(ParseSelector(":x"));
  EXPECT_FALSE(ParseSelector("x"));
}

// ---- JSON form

TEST(TreeJsonTest, ElementWithOnlyBounds) {
  // A default element has empty strings and false flags, all of which are left out, so no comma
  // may precede "bounds".
  Element e;
  e.bounds = {-1, 2, 3, 4};
  JsonWriter w;
  WriteJson(w, e);
  EXPECT_EQ(w.str(), R"({"bounds":{"left":-1,"top":2,"right":3,"bottom":4}})");
}

TEST(TreeJsonTest, EscapesTexts) {
  auto tree = Parse(R"({"attributes":{"text":"<a&b> \"q\"\u2028"}})");
  ASSERT_TRUE(tree);
  EXPECT_EQ(MarshalJson(*tree),
            OneElement(R"("text":"\u003ca\u0026b\u003e \"q\"\u2028","bounds":)" +
                       std::string(kZero)));
}

}  // namespace
}  // namespace marrowtide::hierarchy
