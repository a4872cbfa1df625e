/*
 * Pins the form of the coverage keys and what may or may not change them. Small helpers assemble
 * hierarchy JSON, which goes through the real parser before StateKey or ElementAt sees it, so
 * these tests also depend on how Parse reads attributes, flags and bounds. The ElementKey and
 * TargetKey tests build their elements directly instead. The state tests mostly compare two keys
 * with each other, while a few fixed strings hold the recorded format in place.
 */
#include "hierarchy/coverage.h"

#include <gtest/gtest.h>

#include <string>

namespace marrowtide::hierarchy {
namespace {

// A node of the hierarchy JSON: attributes as given, plus the flag.
std::string Node(std::string_view attributes, bool clickable = false, std::string_view children = "") {
  // The clickable flag sits beside "attributes", not inside it, because the parser accepts only
  // strings as attribute values. Children are passed as ready-made JSON, with commas between
  // siblings.
  std::string n = "{\"attributes\":{" + std::string(attributes) + "}";
  if (clickable) n += ",\"clickable\":true";
  if (!children.empty()) n += ",\"children\":[" + std::string(children) + "]";
  return n + "}";
}

Tree MustParse(const std::string& json) {
  auto t = Parse(json);
  EXPECT_TRUE(t) << t.error().message();
  // A failed parse is recorded and an empty tree returned, so the calling test carries on without
  // reading a missing value.
  return t ? *t : Tree();
}

std::string Key(const std::string& json) {
  Tree t = MustParse(json);
  return StateKey("s", &t);
}

const std::string kBody = R"("class":"body","bounds":"[0,0,800,600]")";
// The extra text lands inside the attributes object after the bounds, so it must bring its own
// leading comma.
std::string Button(std::string_view id, std::string_view extra = "") {
  return Node(R"("class":"button","resource-id":")" + std::string(id) + R"(","bounds":"[10,10,90,40]")" +
                  std::string(extra),
              true);
}

TEST(StateKeyTest, Form) {
  // The form is recorded in traces: pin it.
  EXPECT_EQ(StateKey("", nullptr), "e3b0c44298fc1c14");  // sha256 of nothing
  EXPECT_EQ(StateKey("home", nullptr), "home e3b0c44298fc1c14");
  Tree empty;
  EXPECT_EQ(StateKey("home", &empty), "home e3b0c44298fc1c14");
  std::string k = Key(Node(kBody));
  // The screen name "s" and the space make 2 characters, followed by 16 hash digits.
  EXPECT_EQ(k.size(), 2 + 16u);
  EXPECT_EQ(k.substr(0, 2), "s ");
}

TEST(StateKeyTest, WhatCountsAndWhatDoesNot) {
  const std::string base = Node(kBody, false, Button("add"));
  struct Case {
    std::string name, json;
    // True when the variant must hash to the same key as the base screen, false when it must
    // differ.
    bool same;
  } cases[] = {
      // Free text, descriptions, coordinates and the other flags are not structure.
      {"other text", Node(kBody, false, Button("add", R"(,"text":"Add 4 items")")), true},
      {"other description", Node(kBody, false, Button("add", R"(,"content-desc":"x")")), true},
      {"moved and resized",
       Node(kBody, false, Node(R"("class":"button","resource-id":"add","bounds":"[100,200,300,250]")", true)),
       true},
      {"checked and focused",
       R"({"attributes":{"class":"body","bounds":"[0,0,800,600]"},"children":[{"attributes":{"class":"button","resource-id":"add","bounds":"[10,10,90,40]"},"clickable":true,"checked":true,"focused":true,"enabled":true}]})",
       true},
      {"an invisible element more",
       Node(kBody, false, Button("add") + "," + Node(R"("class":"div","resource-id":"menu")")), true},
      {"a zero-width element more",
       Node(kBody, false, Button("add") + "," + Node(R"("class":"div","bounds":"[5,5,5,50]")")), true},
      // Structure.
      {"another class",
       Node(kBody, false, Node(R"("class":"a","resource-id":"add","bounds":"[10,10,90,40]")", true)), false},
      {"another id", Node(kBody, false, Button("remove")), false},
      {"not clickable",
       Node(kBody, false, Node(R"("class":"button","resource-id":"add","bounds":"[10,10,90,40]")")), false},
      {"one visible element more", Node(kBody, false, Button("add") + "," + Button("add")), false},
      {"no id", Node(kBody, false, Node(R"("class":"button","bounds":"[10,10,90,40]")", true)), false},
  };
  for (const auto& c : cases) {
    // Comparing the equality with the flag lets one loop check both directions, and the case name
    // tells which row failed.
    EXPECT_EQ(Key(c.json) == Key(base), c.same) << c.name;
  }
  EXPECT_NE(StateKey("a", nullptr), StateKey("b", nullptr)) << "the screen name counts";
}

TEST(StateKeyTest, DigitRunsInIdsAreOneKindOfRow) {
  auto list = [](std::string_view id) { return Node(kBody, false, Button(id)); };
  EXPECT_EQ(Key(list("remove-17")), Key(list("remove-3")));
  EXPECT_EQ(Key(list("remove-17")), Key(list("remove-123456")));
  // A run needs at least one digit: "remove-17" becomes "remove-*", while "remove-" stays as it
  // is.
  EXPECT_NE(Key(list("remove-17")), Key(list("remove-")));
  EXPECT_NE(Key(list("a1b")), Key(list("ab")));
  // The number of runs counts, though their length does not: "a1b2" becomes "a*b*" and "a12b"
  // becomes "a*b".
  EXPECT_NE(Key(list("a1b2")), Key(list("a12b")));
  // Fields cannot run into each other: class "ab" + id "" is not class "a" + id "b".
  std::string ab = Node(R"("class":"ab","bounds":"[0,0,5,5]")");
  // Without separators both elements would contribute just "ab" to the hashed text; the separator
  // between class and id falls after "ab" in one and after "a" in the other.
  std::string a_b = Node(R"("class":"a","resource-id":"b","bounds":"[0,0,5,5]")");
  EXPECT_NE(Key(ab), Key(a_b));
}

TEST(ElementKeyTest, Forms) {
  struct Case {
    Element e;
    std::string want;
  } cases[] = {
      {{.resource_id = "add", .class_name = "button"}, "button#add"},
      {{.resource_id = "toggle-12", .text = "buy milk", .class_name = "input"}, "input#toggle-*"},
      {{.class_name = "li"}, "li"},
      {{.resource_id = "com.app:id/login", .class_name = "android.widget.Button"},
       "android.widget.Button#com.app:id/login"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ElementKey(c.e), c.want);
}

TEST(ElementAtTest, Picks) {
  // body > div#card (not clickable) > button#inner (clickable) > span
  Tree t = MustParse(Node(kBody, false,
                          Node(R"("class":"div","resource-id":"card","bounds":"[0,0,200,100]")", false,
                               Node(R"("class":"button","resource-id":"inner","bounds":"[10,10,90,40]")", true,
                                    Node(R"("class":"span","bounds":"[20,20,60,30]")"))) +
                              "," + Node(R"("class":"p","resource-id":"hidden")")));
  // Names the hit by its id, or by its class when it has none, as the span and body do. The
  // paragraph "hidden" has no bounds, so its rectangle is empty and no point can hit it.
  auto at = [&](int64_t x, int64_t y) {
    const Element* e = ElementAt(&t, {x, y});
    return e ? e->resource_id.empty() ? e->class_name : e->resource_id : std::string("none");
  };
  // All four nested elements contain (30, 25) and the span comes last, but a clickable match takes
  // precedence over it.
  EXPECT_EQ(at(30, 25), "inner") << "the clickable element, not the span inside it";
  EXPECT_EQ(at(10, 10), "inner") << "left and top edges are inside";
  EXPECT_EQ(at(90, 40), "card") << "right and bottom edges are outside";
  // x = 150 lies beyond the button's right edge at 90 but within the card's at 200; the card
  // follows body in tree order, so it wins.
  EXPECT_EQ(at(150, 50), "card") << "no clickable element there: the innermost visible one";
  EXPECT_EQ(at(500, 500), "body");
  // The body ends at x = 800, so nothing contains this point.
  EXPECT_EQ(at(900, 10), "none");
  EXPECT_EQ(ElementAt(nullptr, {1, 1}), nullptr);
}

TEST(TargetKeyTest, Forms) {
  Element add{.resource_id = "add", .class_name = "button"};
  EXPECT_EQ(TargetKey("Tap", &add, ""), "Tap button#add");
  EXPECT_EQ(TargetKey("InputText", &add, ""), "InputText button#add");
  EXPECT_EQ(TargetKey("PressKey", nullptr, "enter"), "PressKey enter");
  EXPECT_EQ(TargetKey("Wait", nullptr, ""), "Wait");
  // A touch that hits no element leaves only the action's kind, with no trailing space.
  EXPECT_EQ(TargetKey("Tap", nullptr, ""), "Tap");
}

}  // namespace
}  // namespace marrowtide::hierarchy
