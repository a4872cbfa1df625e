#include "trace/records.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "base/files.h"

namespace marrowtide::trace {
namespace {

using namespace std::chrono_literals;

WallTime At(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : WallTime{};
}

std::string Golden(const std::string& name) {
  auto data = ReadFile("testdata/" + name);
  EXPECT_TRUE(data) << data.error().message();
  return data ? *data : "";
}

std::string Encode(const Step& s) {
  auto r = EncodeStep(s);
  return r ? *r : "error: " + r.error().message();
}

// Step timestamps are written in the host's zone; fix one with an offset so
// the byte form is the same on every machine.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "IST-5:30", 1);
    tzset();
  }
};

Step FullStep() {
  return Step{
      .Index = 12,
      .Timestamp = At("2024-05-01T12:00:00.5Z"),
      .Screen = "Cart & Checkout",
      .Snapshots = {{"screen", R"("Cart & Checkout")"},
                    {"cart", "{\n  \"items\": [\n    1,\n    2\n  ],\n  \"note\": \"<b>\"\n}"}},
      .Action = Action{.Kind = "Tap",
                       .Selector = "text:Buy",
                       .ResolvedBounds = BoundsRecord{10, 20, 100, 40},
                       .TapPoint = PointRecord{60, 40}},
      .Exceptions = {{.Class = "TypeError", .Message = "x is undefined",
                      .StackTrace = "at f (a.js:1)\nat g", .UnixMillis = 1714564800000},
                     {.Class = "E"}},
      .Violations = {"no-crash", "cart-total"},
      .Hierarchy = R"({"elements":[{"text":"Buy","clickable":true,)"
                   R"("bounds":{"left":10,"top":20,"right":110,"bottom":60}}]})",
      .Residuals = {{"cart-total", R"({ "op": "always" })"}, {"a", "true"}},
      .Metrics = Metrics{.CPUPercent = 12.5, .HeapBytes = 1048576},
  };
}

Meta FinishedMeta() {
  return Meta{.Seed = -42,
              .SpecPath = "specs/todo.ts",
              .BundleSHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              .Platform = "web",
              .BundleID = "file:///tmp/todo/index.html?a=1&b=2",
              .StartedAt = At("2024-05-01T12:00:00Z"),
              .EndedAt = At("2024-05-01T12:00:20.123456780Z"),
              .MarrowtideVersion = "0.0.1"};
}

// --- byte form ------------------------------------------------------------------

TEST_F(Records, FullStepMatchesGoldenLine) {
  // Pretty snapshots compacted, names sorted, <>& escaped, keys in order.
  std::string golden = Golden("step_full.jsonl");
  ASSERT_FALSE(golden.empty());
  golden.pop_back();  // the line feed is the writer's, not the record's
  EXPECT_EQ(Encode(FullStep()), golden);
}

TEST_F(Records, EmptyFieldsAreLeftOut) {
  const WallTime t = At("2024-05-01T12:00:00Z");
  struct Case {
    Step step;
    std::string want;
  };
  const Case cases[] = {
      // No action, exceptions, violations or metrics, and no hierarchy.
      {{.Index = 1, .Timestamp = t}, R"({"step":1,"timestamp":"2024-05-01T17:30:00+05:30"})"},
      {{.Index = 2, .Timestamp = t, .Screen = "Home", .Snapshots = {{"screen", R"("Home")"}},
        .Residuals = {{"p", "{}"}}},
       R"({"step":2,"timestamp":"2024-05-01T17:30:00+05:30","screen":"Home",)"
       R"("snapshots":{"screen":"Home"},"residuals":{"p":{}}})"},
      // Metrics: cpu_percent is always written once metrics are present.
      {{.Index = 3, .Timestamp = t, .Metrics = Metrics{}},
       R"({"step":3,"timestamp":"2024-05-01T17:30:00+05:30","metrics":{"cpu_percent":0}})"},
      {{.Index = 4, .Timestamp = t,
        .Metrics = Metrics{.CPUPercent = 1e-7, .TotalMemoryBytes = 5}},
       R"({"step":4,"timestamp":"2024-05-01T17:30:00+05:30",)"
       R"("metrics":{"cpu_percent":1e-7,"total_memory_bytes":5}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.step), c.want);
}

TEST_F(Records, ActionFieldsByKind) {
  struct Case {
    Action action;
    std::string want;
  };
  const Case cases[] = {
      {{.Kind = "Tap"}, R"({"kind":"Tap"})"},
      {{.Kind = "Tap", .X = 5, .Y = 7, .Selector = "id:ok", .TapPoint = PointRecord{5, 7}},
       R"({"kind":"Tap","x":5,"y":7,"selector":"id:ok","tap_point":{"x":5,"y":7}})"},
      // Bounds and points write zeros: their fields are always present.
      {{.Kind = "Tap", .Selector = "text:x", .ResolvedBounds = BoundsRecord{0, 0, 1, 0}},
       R"({"kind":"Tap","selector":"text:x","resolved_bounds":{"x":0,"y":0,"width":1,"height":0}})"},
      {{.Kind = "Swipe", .FromX = 1, .FromY = 2, .ToX = -3, .ToY = 4, .DurationMillis = 250},
       R"({"kind":"Swipe","from_x":1,"from_y":2,"to_x":-3,"to_y":4,"duration_millis":250})"},
      {{.Kind = "InputText", .Text = "a<b", .Selector = "id:q"},
       R"({"kind":"InputText","text":"a\u003cb","selector":"id:q"})"},
      {{.Kind = "PressKey", .Key = "Enter"}, R"({"kind":"PressKey","key":"Enter"})"},
      {{.Kind = "Wait", .DurationMillis = 1000}, R"({"kind":"Wait","duration_millis":1000})"},
  };
  for (const auto& c : cases) {
    Step s{.Index = 1, .Timestamp = At("2024-05-01T12:00:00Z"), .Action = c.action};
    EXPECT_EQ(Encode(s), R"({"step":1,"timestamp":"2024-05-01T17:30:00+05:30","action":)" +
                             c.want + "}");
  }
}

TEST_F(Records, UnencodableStepsFail) {
  const WallTime t = At("2024-05-01T12:00:00Z");
  struct Case {
    Step step;
    std::string want;  // exact, or a prefix ending in "..."
  };
  const Case cases[] = {
      {{.Index = 1, .Timestamp = t, .Metrics = Metrics{.CPUPercent = std::nan("")}},
       "json: unsupported value: NaN"},
      {{.Index = 1, .Timestamp = t,
        .Metrics = Metrics{.CPUPercent = std::numeric_limits<double>::infinity()}},
       "json: unsupported value: +Inf"},
      {{.Index = 1, .Timestamp = t,
        .Metrics = Metrics{.CPUPercent = -std::numeric_limits<double>::infinity()}},
       "json: unsupported value: -Inf"},
      {{.Index = 1, .Timestamp = t, .Snapshots = {{"s", "{oops"}}},
       "snapshots: invalid JSON in s: ..."},
      {{.Index = 1, .Timestamp = t, .Hierarchy = ""}, "invalid JSON in hierarchy: ..."},
      {{.Index = 1, .Timestamp = t, .Residuals = {{"p", "[1,"}}},
       "residuals: invalid JSON in p: ..."},
  };
  for (const auto& c : cases) {
    auto r = EncodeStep(c.step);
    ASSERT_FALSE(r) << c.want;
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(r.error().message().starts_with(c.want.substr(0, c.want.size() - 3)))
          << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

TEST_F(Records, MetaIsIndentedWithEightKeysOnceFinishedAndSevenBefore) {
  Meta finished = FinishedMeta();
  auto indented = EncodeMetaIndented(finished);
  ASSERT_TRUE(indented);
  EXPECT_EQ(*indented, Golden("meta_finished.json"));

  Meta running = finished;
  running.EndedAt.reset();
  indented = EncodeMetaIndented(running);
  ASSERT_TRUE(indented);
  EXPECT_EQ(*indented, Golden("meta_running.json"));
}

// --- reading back ---------------------------------------------------------------

TEST_F(Records, StepRoundTrips) {
  Step full = FullStep();
  auto line = EncodeStep(full);
  ASSERT_TRUE(line);
  auto back = DecodeStep(*line);
  ASSERT_TRUE(back) << back.error().message();
  // Raw values come back in their written (compacted, escaped) form.
  Step want = full;
  want.Snapshots = {{"cart", R"({"items":[1,2],"note":"\u003cb\u003e"})"},
                    {"screen", R"("Cart \u0026 Checkout")"}};
  want.Residuals = {{"a", "true"}, {"cart-total", R"({"op":"always"})"}};
  EXPECT_EQ(*back, want);
  // And the decoded record encodes to the same line.
  EXPECT_EQ(Encode(*back), *line);

  Step minimal{.Index = 99999, .Timestamp = At("2024-05-01T12:00:00.000000001Z")};
  back = DecodeStep(Encode(minimal));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, minimal);
}

TEST_F(Records, MetaRoundTrips) {
  for (bool finished : {true, false}) {
    Meta m = FinishedMeta();
    if (!finished) m.EndedAt.reset();
    auto text = EncodeMetaIndented(m);
    ASSERT_TRUE(text);
    auto back = DecodeMeta(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, m);
  }
}

TEST_F(Records, DecodeErrorsNameTheField) {
  struct Case {
    std::string json;
    std::string want;  // a prefix
  };
  const Case cases[] = {
      {"", "invalid JSON at offset 0: unexpected end of JSON input"},
      {"[]", "not a JSON object"},
      {R"({"step":"1"})", "step: the JSON element does not have the requested type"},
      {R"({"step":1,"timestamp":"yesterday"})", "timestamp: parsing time"},
      {R"({"step":1,"action":{"kind":3}})", "kind: "},
      {R"({"step":1,"metrics":[]})", "metrics: "},
      {R"({"step":1} x)", "invalid JSON at offset 11: invalid character after top-level value"},
  };
  for (const auto& c : cases) {
    auto r = DecodeStep(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_TRUE(r.error().message().starts_with(c.want)) << c.json << ": " << r.error().message();
  }
}

}  // namespace
}  // namespace marrowtide::trace
