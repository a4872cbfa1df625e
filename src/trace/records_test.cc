/*
 * Pins the byte form in which steps and run metadata are written as JSON, and checks that decoding
 * that text gives equal records back. Sample records from two builder functions go through the
 * encoders and are compared with inline strings or with files under testdata, then the round-trip
 * tests feed the text to the decoders and compare whole structs. The failure tests compare error
 * messages, which carry the path of the offending field. Expected strings for local times hold
 * only under the zone that the fixture sets before each test body runs, so tests that build such
 * times must use that fixture.
 */
#include "trace/records.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"

namespace marrowtide::trace {
namespace {

using namespace std::chrono_literals;

// A string that does not parse marks the test as failed but does not stop it: the caller goes on
// with a default WallTime. EXPECT is used because the fatal ASSERT macros cannot be used in a
// function that returns a value.
WallTime At(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : WallTime{};
}

// The path is relative, so the tests must run from the directory that holds testdata. A failed
// read is recorded and yields an empty string; the streamed error is evaluated only on that
// failure.
std::string Golden(const std::string& name) {
  auto data = ReadFile("testdata/" + name);
  EXPECT_TRUE(data) << data.error().message();
  return data ? *data : "";
}

// Folds a failure into the returned text, so a comparison with the expected JSON fails and prints
// the encoder's message instead of reading a missing value.
std::string Encode(const Step& s) {
  auto r = EncodeStep(s);
  return r ? *r : "error: " + r.error().message();
}

// Step timestamps are written in the host's zone; fix one with an offset so
// the byte form is the same on every machine.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX zone strings count offsets westward, so the minus sign means east of UTC: 12:00:00Z
    // comes out as 17:30:00+05:30. The tzset call makes the C library take up the new value. The
    // environment belongs to the whole process, not to one test.
    setenv("TZ", "IST-5:30", 1);
    tzset();
  }
};

// Exercises the encoder's normalising: "screen" is given before "cart", the cart text is
// pretty-printed, and one residual has spare spaces. The geometry agrees with itself: bounds at
// 10,20 sized 100 by 40 have their centre at 10+50, 20+20, which is the tap point 60,40, and end
// at right 110 and bottom 60, as in the hierarchy. The second exception has just a class, so its
// other fields stay at their defaults. Changing any value here means changing step_full.jsonl too.
Step FullStep() {
  return Step{
      .index = 12,
      .timestamp = ZonedTime::Local(At("2024-05-01T12:00:00.5Z")),
      .screen = "Cart & Checkout",
      .snapshots = {{"screen", R"("Cart & Checkout")"},
                    {"cart", "{\n  \"items\": [\n    1,\n    2\n  ],\n  \"note\": \"<b>\"\n}"}},
      .action = Action{.kind = "Tap",
                       .selector = "text:Buy",
                       .resolved_bounds = BoundsRecord{10, 20, 100, 40},
                       .tap_point = PointRecord{60, 40}},
      .exceptions = {{.class_name = "TypeError", .message = "x is undefined",
                      .stack_trace = "at f (a.js:1)\nat g", .unix_millis = 1714564800000},
                     {.class_name = "E"}},
      .violations = {"no-crash", "cart-total"},
      .hierarchy = R"({"elements":[{"text":"Buy","clickable":true,)"
                   R"("bounds":{"left":10,"top":20,"right":110,"bottom":60}}]})",
      .residuals = {{"cart-total", R"({ "op": "always" })"}, {"a", "true"}},
      .metrics = Metrics{.cpu_percent = 12.5, .heap_bytes = 1048576},
  };
}

// Times are in UTC here, unlike the local times of the steps, so the host zone does not enter the
// text. Tests that need a run still in progress reset ended_at on their own copy.
Meta FinishedMeta() {
  return Meta{.seed = -42,
              .spec_path = "specs/todo.ts",
              .bundle_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              .platform = "web",
              .bundle_id = "file:///tmp/todo/index.html?a=1&b=2",
              .started_at = ZonedTime::Utc(At("2024-05-01T12:00:00Z")),
              .ended_at = ZonedTime::Utc(At("2024-05-01T12:00:20.123456780Z")),
              .marrowtide_version = "0.0.1"};
}

// --- byte form ------------------------------------------------------------------

TEST_F(Records, FullStepMatchesGoldenLine) {
  // Pretty snapshots compacted, names sorted, <>& escaped, keys in order.
  std::string golden = Golden("step_full.jsonl");
  // Stops the test if the file could not be read, since pop_back on an empty string is undefined.
  ASSERT_FALSE(golden.empty());
  golden.pop_back();  // the line feed is the writer's, not the record's
  EXPECT_EQ(Encode(FullStep()), golden);
}

TEST_F(Records, EmptyFieldsAreLeftOut) {
  const ZonedTime t = ZonedTime::Local(At("2024-05-01T12:00:00Z"));
  struct Case {
    Step step;
    std::string want;
  };
  // The rows share one timestamp, so they differ only in the fields under test. In the last two,
  // memory figures that were not set leave no key, and 1e-7 keeps its exponent form.
  const Case cases[] = {
      // No action, exceptions, violations or metrics, and no hierarchy.
      {{.index = 1, .timestamp = t}, R"({"step":1,"timestamp":"2024-05-01T17:30:00+05:30"})"},
      {{.index = 2, .timestamp = t, .screen = "Home", .snapshots = {{"screen", R"("Home")"}},
        .residuals = {{"p", "{}"}}},
       R"({"step":2,"timestamp":"2024-05-01T17:30:00+05:30","screen":"Home",)"
       R"("snapshots":{"screen":"Home"},"residuals":{"p":{}}})"},
      // Metrics: cpu_percent is always written once metrics are present.
      {{.index = 3, .timestamp = t, .metrics = Metrics{}},
       R"({"step":3,"timestamp":"2024-05-01T17:30:00+05:30","metrics":{"cpu_percent":0}})"},
      {{.index = 4, .timestamp = t,
        .metrics = Metrics{.cpu_percent = 1e-7, .total_memory_bytes = 5}},
       R"({"step":4,"timestamp":"2024-05-01T17:30:00+05:30",)"
       R"("metrics":{"cpu_percent":1e-7,"total_memory_bytes":5}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.step), c.want);
}

// Key order is the same whatever the kind, and parts that were not set leave no key. Bounds and
// points are objects of their own, which is why a height of 0 is still written.
TEST_F(Records, ActionFieldsByKind) {
  struct Case {
    Action action;
    std::string want;
  };
  const Case cases[] = {
      {{.kind = "Tap"}, R"({"kind":"Tap"})"},
      {{.kind = "Tap", .x = 5, .y = 7, .selector = "id:ok", .tap_point = PointRecord{5, 7}},
       R"({"kind":"Tap","x":5,"y":7,"selector":"id:ok","tap_point":{"x":5,"y":7}})"},
      // Bounds and points write zeros: their fields are always present.
      {{.kind = "Tap", .selector = "text:x", .resolved_bounds = BoundsRecord{0, 0, 1, 0}},
       R"({"kind":"Tap","selector":"text:x","resolved_bounds":{"x":0,"y":0,"width":1,"height":0}})"},
      {{.kind = "Swipe", .from_x = 1, .from_y = 2, .to_x = -3, .to_y = 4, .duration_millis = 250},
       R"({"kind":"Swipe","from_x":1,"from_y":2,"to_x":-3,"to_y":4,"duration_millis":250})"},
      {{.kind = "InputText", .text = "a<b", .selector = "id:q"},
       R"({"kind":"InputText","text":"a\u003cb","selector":"id:q"})"},
      {{.kind = "PressKey", .key = "Enter"}, R"({"kind":"PressKey","key":"Enter"})"},
      {{.kind = "Wait", .duration_millis = 1000}, R"({"kind":"Wait","duration_millis":1000})"},
      // The abstract target comes last.
      {{.kind = "Tap", .x = 5, .y = 7, .tap_point = PointRecord{5, 7}, .target = "Tap button#ok"},
       R"({"kind":"Tap","x":5,"y":7,"tap_point":{"x":5,"y":7},"target":"Tap button#ok"})"},
  };
  for (const auto& c : cases) {
    Step s{.index = 1, .timestamp = ZonedTime::Local(At("2024-05-01T12:00:00Z")), .action = c.action};
    // The action is the last key of this step, so the added brace closes the step object around
    // it.
    EXPECT_EQ(Encode(s), R"({"step":1,"timestamp":"2024-05-01T17:30:00+05:30","action":)" +
                             c.want + "}");
  }
}

// JSON has no form for NaN or the infinities, so a metric holding one fails the whole step.
// Snapshots, residuals and the hierarchy are given as JSON text and must parse. A hierarchy set to
// an empty string is therefore an error, while one never set is simply left out.
TEST_F(Records, UnencodableStepsFail) {
  const ZonedTime t = ZonedTime::Local(At("2024-05-01T12:00:00Z"));
  struct Case {
    Step step;
    std::string want;  // exact, or a prefix ending in "..."
  };
  const Case cases[] = {
      {{.index = 1, .timestamp = t, .metrics = Metrics{.cpu_percent = std::nan("")}},
       "json: unsupported value: NaN"},
      {{.index = 1, .timestamp = t,
        .metrics = Metrics{.cpu_percent = std::numeric_limits<double>::infinity()}},
       "json: unsupported value: +Inf"},
      {{.index = 1, .timestamp = t,
        .metrics = Metrics{.cpu_percent = -std::numeric_limits<double>::infinity()}},
       "json: unsupported value: -Inf"},
      {{.index = 1, .timestamp = t, .snapshots = {{"s", "{oops"}}},
       "snapshots: invalid JSON in s: ..."},
      {{.index = 1, .timestamp = t, .hierarchy = ""}, "invalid JSON in hierarchy: ..."},
      {{.index = 1, .timestamp = t, .residuals = {{"p", "[1,"}}},
       "residuals: invalid JSON in p: ..."},
  };
  for (const auto& c : cases) {
    auto r = EncodeStep(c.step);
    // Must be fatal: the lines below read the error, which exists only when encoding failed.
    ASSERT_FALSE(r) << c.want;
    // Three trailing dots mean that just the text before them is compared, so the JSON parser's
    // own wording can change without breaking the test. Dropping the last 3 characters of "invalid
    // JSON in hierarchy: ..." leaves the prefix up to and including the space.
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
  // Nothing is trimmed from this file, unlike the step's golden line, so its very last byte has to
  // match the encoder's output as well.
  EXPECT_EQ(*indented, Golden("meta_finished.json"));

  Meta running = finished;
  // With the end time gone its key disappears altogether, rather than being written as null; that
  // takes the eight keys down to seven.
  running.ended_at.reset();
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
  // The comparison is on text, not on parsed values, so these strings must match the encoder's
  // spacing and escapes exactly.
  want.snapshots = {{"cart", R"({"items":[1,2],"note":"\u003cb\u003e"})"},
                    {"screen", R"("Cart \u0026 Checkout")"}};
  want.residuals = {{"a", "true"}, {"cart-total", R"({"op":"always"})"}};
  EXPECT_EQ(*back, want);
  // And the decoded record encodes to the same line.
  EXPECT_EQ(Encode(*back), *line);

  // The coverage keys, last on their lines.
  Step keyed = full;
  // The action is optional; it can be dereferenced here because FullStep sets it.
  keyed.action->target = "Tap button#remove-*";
  keyed.state_key = "Cart 0123456789abcdef";
  line = EncodeStep(keyed);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with(R"(,"state_key":"Cart 0123456789abcdef"})")) << *line;
  // The brace right after the target shows that it closes the action object, with no key behind
  // it.
  EXPECT_NE(line->find(R"("tap_point":{"x":60,"y":40},"target":"Tap button#remove-*"})"), std::string::npos)
      << *line;
  back = DecodeStep(*line);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->state_key, keyed.state_key);
  EXPECT_EQ(back->action->target, keyed.action->target);

  // An app's integers beyond 64 bits stay as they came (an SDK may send
  // them; JSON.stringify writes 1e21 - 1 as 21 digits).
  back = DecodeStep(
      R"({"step":4,"snapshots":{"big":123456789012345678901,"list":[-99999999999999999999,1]},)"
      R"("residuals":{"p":{"n":18446744073709551616}}})");
  // The input has no timestamp, and decoding accepts that. The residual's number is 2^64, one more
  // than an unsigned 64-bit integer can hold, so a decoder that went through native integers or
  // doubles would change its digits.
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->index, 4);
  EXPECT_EQ(back->snapshots.at("big"), "123456789012345678901");
  EXPECT_EQ(back->snapshots.at("list"), "[-99999999999999999999,1]");
  EXPECT_EQ(back->residuals.at("p"), R"({"n":18446744073709551616})");

  // One nanosecond past the second needs all nine fraction digits, so any rounding on the way out
  // or back breaks the equality below.
  Step minimal{.index = 99999, .timestamp = ZonedTime::Local(At("2024-05-01T12:00:00.000000001Z"))};
  // If encoding failed, the text would begin with "error: ", which is not JSON, and the check
  // below would stop the test.
  back = DecodeStep(Encode(minimal));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, minimal);
}

// The expected ending starts at the version, so a key between it and the link, or after the link,
// fails the match.
TEST_F(Records, ReplayAndShrinkLinksFollowTheVersionAndOnlyWhenSet) {
  Meta m = FinishedMeta();
  m.replay_of = "runs/20240501-100000";
  auto text = EncodeMeta(m);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, ::testing::EndsWith(R"("marrowtide_version":"0.0.1","replay_of":"runs/20240501-100000"})"));
  // Emptying the string is enough to drop the key: the next ending has shrunk_from directly after
  // the version.
  m.replay_of.clear();
  m.shrunk_from = "runs/x";
  text = EncodeMeta(m);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, ::testing::EndsWith(R"("marrowtide_version":"0.0.1","shrunk_from":"runs/x"})"));
}

TEST_F(Records, MetaRoundTrips) {
  // The finished pass sets both links together, and the other leaves both links and the end time
  // unset, so absent keys must come back as unset fields. The indented form is what gets decoded
  // here.
  for (bool finished : {true, false}) {
    Meta m = FinishedMeta();
    if (!finished) m.ended_at.reset();
    if (finished) {
      m.replay_of = "runs/20240501-100000";
      m.shrunk_from = "../other runs/20240501-090000";
    }
    auto text = EncodeMetaIndented(m);
    ASSERT_TRUE(text);
    auto back = DecodeMeta(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, m);
  }
}

// The additive keys: meta's outcome, a step's explanations. Absent, they
// leave the old byte form untouched (the golden files above).
TEST_F(Records, OutcomeAndExplanationsRoundTrip) {
  Meta m = FinishedMeta();
  m.outcome = RunOutcome{.status = "aborted", .error = "runner: step 3 apply: lost", .violated = {"a", "b"}};
  auto meta_text = EncodeMeta(m);
  ASSERT_TRUE(meta_text);
  EXPECT_TRUE(meta_text->ends_with(
      R"("marrowtide_version":"0.0.1","outcome":{"status":"aborted","error":"runner: step 3 apply: lost",)"
      R"("violated":["a","b"]}})"))
      << *meta_text;
  auto meta_back = DecodeMeta(*meta_text);
  ASSERT_TRUE(meta_back) << meta_back.error().message();
  EXPECT_EQ(*meta_back, m);
  // With no error and no violated names, only the status is left in the object.
  m.outcome = RunOutcome{.status = "completed"};
  EXPECT_TRUE(EncodeMeta(m)->ends_with(R"("outcome":{"status":"completed"}})"));

  Step s{.index = 4, .timestamp = ZonedTime::Local(At("2024-05-01T12:00:00Z"))};
  // Inserted before "a" but written after it, as names are sorted. The empty previous value leaves
  // no key, while a predicate's false is written out. The obligation is carried as a string, so
  // its quotes are escaped, whereas residuals are embedded as JSON.
  s.explanations["b"] = Explanation{
      .kind = "within",
      .predicates = {{.source = "() => a < b", .value = false}, {.source = "() => x", .value = true}},
      .extractors = {{.source = "(s) => s.n", .current = "3", .previous = ""}},
      .obligation = R"({"op":"eventually"})",
      .began_at_step = 2};
  // This predicate has an error and no source, and its value is still written as false. No
  // began_at_step was set, so that key is missing from the output.
  s.explanations["a"] = Explanation{.kind = "error", .predicates = {{.error = "TypeError: t"}},
                                    .error = "TypeError: t"};
  std::string line = Encode(s);
  EXPECT_EQ(line,
            R"({"step":4,"timestamp":"2024-05-01T17:30:00+05:30","explanations":{)"
            R"("a":{"kind":"error","predicates":[{"value":false,"error":"TypeError: t"}],"error":"TypeError: t"},)"
            R"("b":{"kind":"within","predicates":[{"source":"() =\u003e a \u003c b","value":false},)"
            R"({"source":"() =\u003e x","value":true}],"extractors":[{"source":"(s) =\u003e s.n","current":"3"}],)"
            R"("obligation":"{\"op\":\"eventually\"}","began_at_step":2}}})");
  auto back = DecodeStep(line);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);

  // The path in a message includes the property's name, here p, but no list index: a bad first
  // predicate reads explanations.p.predicates.value.
  for (auto [json, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"({"explanations":[]})", "decode step: field explanations: expected an object"},
           {R"({"explanations":{"p":1}})", "decode step: field explanations: expected an object of objects"},
           {R"({"explanations":{"p":{"predicates":[{"value":"no"}]}}})",
            "decode step: field explanations.p.predicates.value: expected a boolean"},
       }) {
    auto r = DecodeStep(json);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error().message(), want);
  }
  auto bad = DecodeMeta(R"({"outcome":{"violated":"a"}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "decode meta: field outcome.violated: expected a list of strings");
}

// The limit counts bytes of the kept text; the mark is added on top of it and gives the original
// size. A text exactly at the limit, 5 bytes for 5, is returned without a mark. The last literal
// is split because a hex escape would otherwise take in the following b.
TEST(CutText, KeepsWholeCharactersAndSaysHowLongTheTextWas) {
  EXPECT_EQ(CutText("short", 5), "short");
  EXPECT_EQ(CutText("abcdef", 3), "abc\u2026[cut, 6 bytes]");
  // "é" is two bytes: a cut inside it backs up to before it.
  EXPECT_EQ(CutText("a\xc3\xa9" "b", 2), "a\u2026[cut, 4 bytes]");
}

TEST_F(Records, DecodeErrorsNameTheField) {
  struct Case {
    std::string json;
    std::string want;  // exact, or a prefix ending in "..."
  };
  // Types are matched strictly: "1" and 1.5 are both refused as integers. Several rows have no
  // step key and still get as far as the nested field's error, so a missing step is not what fails
  // them. Text after the closing brace is an error too.
  const Case cases[] = {
      {"", "decode step: ..."},
      {"[]", "decode step: expected a JSON object"},
      {R"({"step":"1"})", "decode step: field step: expected an integer"},
      {R"({"step":1.5})", "decode step: field step: expected an integer"},
      {R"({"step":1,"timestamp":"yesterday"})",
       R"(decode step: field timestamp: parsing time "yesterday": ...)"},
      {R"({"step":1,"action":{"kind":3}})", "decode step: field action.kind: expected a string"},
      {R"({"action":{"tap_point":{"x":"1"}}})",
       "decode step: field action.tap_point.x: expected an integer"},
      {R"({"step":1,"metrics":[]})", "decode step: field metrics: expected an object"},
      {R"({"metrics":{"cpu_percent":"hot"}})",
       "decode step: field metrics.cpu_percent: expected a number"},
      {R"({"exceptions":[1]})", "decode step: field exceptions: expected a list of objects"},
      {R"({"exceptions":[{"class":1}]})", "decode step: field exceptions.class: expected a string"},
      {R"({"violations":[1]})", "decode step: field violations: expected a list of strings"},
      {R"({"snapshots":[1]})", "decode step: field snapshots: expected an object"},
      {R"({"hierarchy":"tree"})", "decode step: field hierarchy: expected an object"},
      {R"({"state_key":7})", "decode step: field state_key: expected a string"},
      {R"({"action":{"target":["Tap"]}})", "decode step: field action.target: expected a string"},
      {R"({"step":1} x)", "decode step: ..."},
      // A big integer is an app's to send in its snapshots, never a step's.
      {R"({"step":123456789012345678901234})", "decode step: field step: expected an integer"},
  };
  for (const auto& c : cases) {
    auto r = DecodeStep(c.json);
    ASSERT_FALSE(r) << c.json;
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(r.error().message().starts_with(c.want.substr(0, c.want.size() - 3)))
          << c.json << ": " << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.want) << c.json;
    }
  }
  // A number is refused here rather than read as a missing end time, which would make a finished
  // run look like a running one.
  auto meta = DecodeMeta(R"({"seed":1,"ended_at":7})");
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().message(), "decode meta: field ended_at: expected a time string");
}

// Null stands for a field left out, also inside lists; unknown keys are
// skipped; the offset of every time is kept.
TEST_F(Records, DecodeReadsNullAsAbsent) {
  auto s = DecodeStep(
      R"({"x":[1,{"y":2}],"step":3,"timestamp":"2024-05-01T12:00:00-07:30","screen":null,)"
      R"("snapshots":null,"action":null,"exceptions":[null],"violations":["a",null],)"
      R"("hierarchy":null,"residuals":{"p":null},"metrics":null})");
  ASSERT_TRUE(s) << s.error().message();
  // Nulls inside lists keep their place as default elements, so positions do not shift. The
  // residual is the exception: its null is a JSON value in its own right and is kept as the text
  // "null".
  Step want{.index = 3,
            .timestamp = *ParseZonedTime("2024-05-01T12:00:00-07:30"),
            .exceptions = {Exception{}},
            .violations = {"a", ""},
            .residuals = {{"p", "null"}}};
  EXPECT_EQ(*s, want);
  // Encoding again drops the keys that were null at the top level, but an exception writes its
  // class even when empty. The time keeps -07:30, not the fixture's +05:30.
  EXPECT_EQ(Encode(*s),
            R"({"step":3,"timestamp":"2024-05-01T12:00:00-07:30","exceptions":[{"class":""}],)"
            R"("violations":["a",""],"residuals":{"p":null}})");
}

}  // namespace
}  // namespace marrowtide::trace
