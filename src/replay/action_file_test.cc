/*
 * Pins the text form of a saved action list: the exact bytes written, what decoding accepts and
 * refuses, the wording of errors, and the short phrase shown for an action. Encoding and phrases
 * are compared as whole strings, so a change in key order, spacing or wording fails here. Decoding
 * is checked both by feeding it the encoder's own output and by handwritten JSON. One test goes
 * through real files, in a temporary directory.
 */
#include "replay/action_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"

namespace marrowtide::replay {
namespace {

using verifier::Action;

// Mixes an action aimed by selector, one with only a key and one aimed by point, so that each
// encoded line carries a different set of fields.
ActionFile Sample() {
  return {.platform = "web",
          .bundle_id = "file:///app/index.html",
          .spec_path = "examples/todo/spec.ts",
          .property = "counter_matches_list",
          .source_run = "runs/20260101-120000",
          .actions = {
              {.kind = "InputText", .on = "id:new-todo", .text = "tea #"},
              {.kind = "PressKey", .key = "enter"},
              {.kind = "Tap", .x = 412, .y = 230},
          }};
}

TEST(ActionFile, EncodesOneActionPerLine) {
  // Fields still at their default are left out of an action's line: PressKey shows no x or y, and
  // the point tap shows no selector. Text comes before selector in the output, although the
  // initializers above name them the other way round.
  EXPECT_EQ(EncodeActionFile(Sample()),
            "{\n"
            "  \"format\": \"marrowtide-actions\",\n"
            "  \"version\": 1,\n"
            "  \"platform\": \"web\",\n"
            "  \"bundle_id\": \"file:///app/index.html\",\n"
            "  \"spec_path\": \"examples/todo/spec.ts\",\n"
            "  \"property\": \"counter_matches_list\",\n"
            "  \"source_run\": \"runs/20260101-120000\",\n"
            "  \"actions\": [\n"
            "    {\"kind\":\"InputText\",\"text\":\"tea #\",\"selector\":\"id:new-todo\"},\n"
            "    {\"kind\":\"PressKey\",\"key\":\"enter\"},\n"
            "    {\"kind\":\"Tap\",\"x\":412,\"y\":230}\n"
            "  ]\n"
            "}\n");
  // Empty strings drop out of the header too, but format, version and actions stay even for an
  // empty file, because decoding refuses a file that lacks one of them.
  EXPECT_EQ(EncodeActionFile({}),
            "{\n  \"format\": \"marrowtide-actions\",\n  \"version\": 1,\n  \"actions\": []\n}\n");
}

TEST(ActionFile, RoundTrips) {
  // The odd values are there to be damaged by careless encoding: quotes, a backslash, a line feed,
  // a two-byte UTF-8 letter and U+2028 in the text, negative numbers, and the largest int64, which
  // a detour through a double would round up by one.
  const std::pair<const char*, ActionFile> cases[] = {
      {"sample", Sample()},
      {"no actions, no description", {}},
      {"every field of every kind",
       {.actions = {
            {.kind = "Tap", .on = "descPrefix:Toggle ", .x = 5, .y = 6},
            {.kind = "InputText", .on = "text:Name", .text = "a \"quoted\" <tag> & \xC3\xA9 \u2028 \\ %s\n"},
            {.kind = "Swipe", .from_x = 10, .from_y = 400, .to_x = 10, .to_y = 100, .duration_millis = 300},
            {.kind = "PressKey", .key = "back"},
            {.kind = "Wait", .duration_millis = -5},
            {.kind = "Tap", .x = -3, .y = 9223372036854775807},
        }}},
  };
  for (const auto& [name, file] : cases) {
    auto back = DecodeActionFile(EncodeActionFile(file));
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a good result; the assertion also guards the dereference that follows.
    ASSERT_TRUE(back) << name << ": " << back.error().message();
    EXPECT_EQ(*back, file) << name;
  }
}

TEST(ActionFile, ReadsWhatLaterVersionsOfTheSameFormatAdd) {
  // Unknown keys are ignored both at the top level (note) and inside an action (resolved_bounds,
  // tap_point). A null x counts as absent, so it keeps its default and the action equals one built
  // from kind and selector alone.
  auto file = DecodeActionFile(R"({"format":"marrowtide-actions","version":1,"note":"by hand",
      "actions":[{"kind":"Tap","selector":"id:add","resolved_bounds":{"x":1,"y":2,"width":3,"height":4},
                  "tap_point":{"x":2,"y":4},"x":null}]})");
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(file->actions.size(), 1u);
  EXPECT_EQ(file->actions[0], (Action{.kind = "Tap", .on = "id:add"}));
}

TEST(ActionFile, DecodeErrorsNameTheFault) {
  // The near-empty inputs also fix the order of the checks: {} lacks everything yet reports
  // format, a right format alone reports version, and format with version reports actions. List
  // positions count from 0, so a bad second entry is actions[1], and kinds are case-sensitive:
  // "tap" is as unknown as "Jump".
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid JSON: "},
      {"{\"format\":", "invalid JSON: "},
      {"[]", "expected a JSON object, got an array"},
      {"{}", "format is missing, not \"marrowtide-actions\""},
      {R"({"format":"marrowtide-trace","version":1,"actions":[]})",
       "format is \"marrowtide-trace\", not \"marrowtide-actions\""},
      {R"({"format":7})", "field format: expected a string"},
      {R"({"format":"marrowtide-actions","actions":[]})", "version is missing or not a positive integer"},
      {R"({"format":"marrowtide-actions","version":"1","actions":[]})",
       "field version: expected an integer"},
      {R"({"format":"marrowtide-actions","version":2,"actions":[]})",
       "version 2 is newer than this program reads (up to 1)"},
      {R"({"format":"marrowtide-actions","version":1})", "actions is required"},
      {R"({"format":"marrowtide-actions","version":1,"actions":{}})",
       "field actions: expected a list"},
      {R"({"format":"marrowtide-actions","version":1,"platform":true,"actions":[]})",
       "field platform: expected a string"},
      {R"({"format":"marrowtide-actions","version":1,"actions":[{"kind":"Tap"},"tap"]})",
       "field actions[1]: expected an object, got a string"},
      {R"({"format":"marrowtide-actions","version":1,"actions":[{"x":1}]})", "field actions[0]: kind is required"},
      {R"({"format":"marrowtide-actions","version":1,"actions":[{"kind":"Jump"}]})",
       "field actions[0].kind: unknown action kind \"Jump\" (Tap, InputText, Swipe, PressKey, Wait)"},
      {R"({"format":"marrowtide-actions","version":1,"actions":[{"kind":"tap"}]})",
       "field actions[0].kind: unknown action kind \"tap\" (Tap, InputText, Swipe, PressKey, Wait)"},
      {R"({"format":"marrowtide-actions","version":1,"actions":[{"kind":"Tap","x":"12"}]})",
       "field actions[0].x: expected an integer"},
      {R"({"format":"marrowtide-actions","version":1,"actions":[{"kind":"Tap","x":1.5}]})",
       "field actions[0].x: expected an integer"},
      {R"({"format":"marrowtide-actions","version":1,"actions":[{"kind":"InputText","text":5}]})",
       "field actions[0].text: expected a string"},
  };
  for (const auto& [text, want] : cases) {
    auto r = DecodeActionFile(text);
    ASSERT_FALSE(r) << text;
    // Only the start is compared, since the text after "invalid JSON: " is the parser's own and
    // not fixed by this test.
    EXPECT_THAT(r.error().message(), ::testing::StartsWith(want)) << text;
  }
}

TEST(ActionFile, FileErrorsNameTheFile) {
  auto dir = MakeTempDir("action-file-test");
  ASSERT_TRUE(dir);
  auto missing = ReadActionFile(*dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("action file \"" + (*dir / "none.json").string() + "\": "));
  // The error code must survive the added file name, so that callers can still tell an absent file
  // from a bad one.
  EXPECT_TRUE(Is(missing.error(), ErrorCode::kNotExist));

  // Well-formed JSON without actions: reading succeeds and decoding fails, which shows that decode
  // errors get the same file prefix as read errors.
  ASSERT_TRUE(WriteFile(*dir / "bad.json", "{\"format\":\"marrowtide-actions\",\"version\":1}"));
  auto bad = ReadActionFile(*dir / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "action file \"" + (*dir / "bad.json").string() + "\": actions is required");

  ASSERT_TRUE(WriteActionFile(*dir / "good.json", Sample()));
  auto good = ReadActionFile(*dir / "good.json");
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(*good, Sample());
  std::filesystem::remove_all(*dir);
}

TEST(ActionFile, DescribesActionsInWords) {
  // A tap with both selector and point shows both; the double space in one phrase is the
  // selector's own trailing space plus the separator. A line feed in typed text is shown escaped,
  // keeping the phrase on one line. A swipe with zero duration drops the "in ..." part, and 1500
  // milliseconds read as 1.5s.
  const std::pair<Action, const char*> cases[] = {
      {{.kind = "Tap", .x = 412, .y = 230}, "tap (412, 230)"},
      {{.kind = "Tap", .on = "id:add"}, "tap id:add"},
      {{.kind = "Tap", .on = "descPrefix:Toggle ", .x = 40, .y = 88}, "tap descPrefix:Toggle  (40, 88)"},
      {{.kind = "Tap"}, "tap (nothing)"},
      {{.kind = "InputText", .on = "id:new-todo", .text = "tea #"}, "type \"tea #\" into id:new-todo"},
      {{.kind = "InputText", .text = "a\nb"}, "type \"a\\nb\""},
      {{.kind = "PressKey", .key = "enter"}, "press enter"},
      {{.kind = "Swipe", .from_x = 10, .from_y = 400, .to_x = 10, .to_y = 100, .duration_millis = 300},
       "swipe (10, 400) -> (10, 100) in 300ms"},
      {{.kind = "Swipe", .to_x = 5, .to_y = 6}, "swipe (0, 0) -> (5, 6)"},
      {{.kind = "Wait", .duration_millis = 1500}, "wait 1.5s"},
  };
  for (const auto& [action, want] : cases) EXPECT_EQ(DescribeAction(action), want);
}

}  // namespace
}  // namespace marrowtide::replay
