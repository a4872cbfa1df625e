// The run index: resolving, listing, indexing and reading steps back.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/progress_log.h"
#include <fcntl.h>
#include <unistd.h>

#include "inspect/parallel_decode.h"
#include "inspect/runs.h"
#include "inspect/runs_cache.h"
#include "inspect/runs_decode.h"
#include "inspect/testing/fixtures.h"
#include "trace/testing/golden_run.h"

namespace marrowtide::inspect {
namespace {

namespace fs = std::filesystem;
using testing::AppendText;
using testing::MakeRun;
using testing::MetaJson;
using testing::StepLine;
using testing::TempDir;
using testing::WriteText;

constexpr std::string_view kStart = "2024-05-01T10:00:00Z";

std::string SummaryJson(const RunSummary& s) {
  JsonWriter w;
  WriteJson(w, s);
  return w.Take();
}

TEST(ResolveRunsDirectory, EmptyRunAndOtherPaths) {
  TempDir tmp;
  fs::path runs = tmp.path() / "runs";
  MakeRun(runs, "R", MetaJson(kStart));
  fs::create_directories(tmp.path() / "plain");

  RunsLocation empty = ResolveRunsDirectory("");
  EXPECT_EQ(empty.runs_directory, "./runs");
  EXPECT_EQ(empty.run_id, "");

  RunsLocation run = ResolveRunsDirectory((runs / "R").string() + "/");
  EXPECT_EQ(run.runs_directory, runs);
  EXPECT_EQ(run.run_id, "R");

  RunsLocation dotted = ResolveRunsDirectory((runs / "." / "R").string());
  EXPECT_EQ(dotted.runs_directory, runs);
  EXPECT_EQ(dotted.run_id, "R");

  RunsLocation plain = ResolveRunsDirectory((tmp.path() / "plain").string());
  EXPECT_EQ(plain.runs_directory, tmp.path() / "plain");
  EXPECT_EQ(plain.run_id, "");

  RunsLocation missing = ResolveRunsDirectory("no/such/dir");
  EXPECT_EQ(missing.runs_directory, "no/such/dir");

  // A run named through a link is served from where the link leads, since
  // the server serves no run through a link.
  fs::create_directory_symlink(runs / "R", tmp.path() / "latest");
  RunsLocation linked = ResolveRunsDirectory((tmp.path() / "latest").string());
  EXPECT_EQ(linked.runs_directory, fs::canonical(runs));
  EXPECT_EQ(linked.run_id, "R");
}

TEST(ValidRunId, Table) {
  for (const char* id : {"20240501-101500", "my_run.1", "A-z.0_9", "...", ".a"}) {
    EXPECT_TRUE(ValidRunId(id)) << id;
  }
  for (const char* id : {"", ".", "..", "a/b", "run%20x", "a b", "a\\b", "ü"}) {
    EXPECT_FALSE(ValidRunId(id)) << id;
  }
}

TEST(ActionLabel, ByKind) {
  struct Case {
    trace::Action action;
    std::string label;
  };
  const Case cases[] = {
      // Tap: selector, then text, then the point.
      {{.kind = "Tap", .x = 5, .text = "OK", .selector = "text:OK"}, "text:OK"},
      {{.kind = "Tap", .text = "OK"}, "OK"},
      {{.kind = "Tap", .x = 10}, "(10,0)"},
      {{.kind = "Tap"}, ""},
      // Swipe: horizontal only when strictly wider than tall.
      {{.kind = "Swipe", .from_x = 100, .from_y = 500, .to_x = 100, .to_y = 100}, "up"},
      {{.kind = "Swipe", .from_x = 100, .from_y = 100, .to_x = 400, .to_y = 130}, "right"},
      {{.kind = "Swipe", .from_x = 400, .from_y = 100, .to_x = 100, .to_y = 130}, "left"},
      {{.kind = "Swipe", .to_x = 50, .to_y = 50}, "down"},
      {{.kind = "Swipe"}, "down"},
      {{.kind = "Wait", .duration_millis = 250}, "250ms"},
      {{.kind = "Wait"}, ""},
      {{.kind = "PressKey", .key = "back"}, "back"},
      {{.kind = "InputText", .text = "hello world"}, "\"hello world\""},
      {{.kind = "InputText", .text = "a\"b\\c\n"}, R"("a\"b\\c\n")"},
      {{.kind = "Dance", .text = "x"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActionLabel(c.action), c.label) << c.action.kind << " " << c.label;
  }
}

// Former bug: one bad trace line or a bad meta.json hid the whole run. Such
// runs are listed with what can be read and what could not.
TEST(Scan, ListsRunsNewestFirstWithWhatCouldNotBeRead) {
  TempDir tmp;
  fs::path runs = tmp.path();
  WriteText(runs / "file.txt", "not a run");
  fs::create_directories(runs / "no-meta");
  fs::path old_run = MakeRun(runs, "old", MetaJson("2024-05-01T09:00:00Z", "2024-05-01T09:00:05Z"));
  AppendText(old_run / "trace.jsonl",
             StepLine(1, R"("violations":["a","b"])") + "\n" + StepLine(2, R"("violations":["a"])"));
  MakeRun(runs, "new", MetaJson("2024-05-01T10:00:00.000Z", "2024-05-01T10:00:01.9999Z"));
  fs::path bad = MakeRun(runs, "bad", MetaJson("2024-05-01T08:00:00Z"));
  AppendText(bad / "trace.jsonl", StepLine(1) + "{\"step\":2,,}\n\n" + StepLine(3) +
                                      "{\"violations\":[1]}\n" + StepLine(5, R"("violations":["a"])"));
  fs::path bad_meta = MakeRun(runs, "badmeta", "{\"seed\":\"x\"}");
  AppendText(bad_meta / "trace.jsonl", StepLine(1));
  fs::create_directory_symlink(old_run, runs / "link-to-old");  // links are not followed

  auto list = Scan(runs);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(SummaryJson((*list)[0]),
            R"({"id":"new","started_at":"2024-05-01T10:00:00Z","ended_at":"2024-05-01T10:00:01.9999Z",)"
            R"("spec_path":"specs/app.ts","seed":42,"platform":"web","bundle_id":"file:///app.html",)"
            R"("duration_millis":1999,"step_count":0,"violation_count":0,"in_progress":false})");
  EXPECT_EQ((*list)[1].id, "old");
  EXPECT_EQ((*list)[1].step_count, 2);
  EXPECT_EQ((*list)[1].violation_count, 3);
  // Lines 2 and 5 do not decode (the empty line 3 still counts as a line).
  EXPECT_EQ((*list)[2].id, "bad");
  EXPECT_EQ((*list)[2].step_count, 3);
  EXPECT_EQ((*list)[2].violation_count, 1);
  EXPECT_TRUE(SummaryJson((*list)[2]).ends_with(
      R"("violated_properties":["a"],"unreadable_lines":2,"first_unreadable_line":2})"))
      << SummaryJson((*list)[2]);
  // The zero start time of an empty meta sorts it last.
  EXPECT_EQ(SummaryJson((*list)[3]),
            R"({"id":"badmeta","started_at":"0001-01-01T00:00:00Z","spec_path":"","seed":0,)"
            R"("platform":"","bundle_id":"","duration_millis":0,"step_count":1,"violation_count":0,)"
            R"("in_progress":false,"meta_error":"decode meta: field seed: expected an integer"})");
}

// Former bug: a time outside 1678-2261, such as the zero time that the
// inspector itself writes for a missing one, overflowed signed arithmetic
// (a run that started in year 1 showed started 2181, ended 1816). The zero
// time reads back as itself; other times past the range are held at its
// ends, and so is the run's duration.
TEST(Scan, TimesOutsideTheRangeAreHeldAtItsEnds) {
  struct Case {
    const char* started;
    const char* ended;
    std::string want;  // started_at, ended_at and duration_millis as answered
  } cases[] = {
      {"0001-01-01T00:00:00Z", "2024-05-01T10:00:00+02:00",
       R"("started_at":"0001-01-01T00:00:00Z","ended_at":"2024-05-01T10:00:00+02:00",)"
       R"(*"duration_millis":9223372036854,)"},
      {"1500-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
       R"("started_at":"1677-09-21T00:12:43.145224192Z","ended_at":"2262-04-11T23:47:16.854775807Z",)"
       R"(*"duration_millis":9223372036854,)"},
      {"2262-04-12T00:00:00+05:00", "2024-05-01T10:00:00Z",
       R"("started_at":"2262-04-12T00:00:00+05:00","ended_at":"2024-05-01T10:00:00Z",)"
       R"(*"duration_millis":-7508797200000,)"},
      {"2262-04-11T23:00:00Z", "2262-04-12T09:00:00+09:00",
       R"("started_at":"2262-04-11T23:00:00Z","ended_at":"2262-04-12T08:47:16.854775807+09:00",)"
       R"(*"duration_millis":2836854,)"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    MakeRun(tmp.path(), "r", MetaJson(c.started, c.ended));
    auto list = Scan(tmp.path());
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 1u) << c.started;
    std::string got = SummaryJson((*list)[0]);
    size_t star = c.want.find('*');
    EXPECT_NE(got.find(c.want.substr(0, star)), std::string::npos) << got;
    EXPECT_NE(got.find(c.want.substr(star + 1)), std::string::npos) << got;
  }
}

TEST(Scan, RunInProgressAndMissingDirectory) {
  TempDir tmp;
  MakeRun(tmp.path(), "live", MetaJson(kStart));
  auto list = Scan(tmp.path());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].in_progress);
  EXPECT_EQ((*list)[0].duration_millis, 0);
  EXPECT_EQ(SummaryJson((*list)[0]).find("ended_at"), std::string::npos);

  auto none = Scan(tmp.path() / "missing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A test that is still writing (or died while writing) leaves a last line
// without a line feed; the run stays listed with the complete lines.
TEST(Scan, UnfinishedLastLineIsLeftOut) {
  TempDir tmp;
  fs::path run = MakeRun(tmp.path(), "live", MetaJson(kStart));
  AppendText(run / "trace.jsonl", StepLine(1, R"("violations":["p"])") + R"({"step":2,"times)");
  auto list = Scan(tmp.path());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].step_count, 1);
  EXPECT_EQ((*list)[0].violation_count, 1);

  // A complete last line without a line feed still counts.
  AppendText(run / "trace.jsonl", "");
  WriteText(run / "trace.jsonl", StepLine(1) + R"({"step":2,"timestamp":"2024-05-01T12:00:00Z"})");
  list = Scan(tmp.path());
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].step_count, 2);
}

TEST(TallyTrace, Errors) {
  TempDir tmp;
  fs::path trace = tmp.path() / "trace.jsonl";
  WriteText(trace, StepLine(1) + "{\"violations\":[1]}\n");
  auto bad_type = TallyTrace(trace);
  ASSERT_TRUE(bad_type) << bad_type.error().message();
  EXPECT_EQ(bad_type->steps, 1);
  EXPECT_EQ(bad_type->unreadable.count, 1);
  EXPECT_EQ(bad_type->unreadable.first_line, 2);
  EXPECT_EQ(bad_type->unreadable.first_error,
            "decode step: field violations: expected a list of strings");

  WriteText(trace, StepLine(1) + "{\"step\":\"two\"}\n");
  auto bad_step = TallyTrace(trace);
  ASSERT_TRUE(bad_step) << bad_step.error().message();
  EXPECT_EQ(bad_step->steps, 1);
  EXPECT_EQ(bad_step->unreadable.count, 1);
  EXPECT_EQ(bad_step->unreadable.first_error, "decode step: field step: expected an integer");

  WriteText(trace, std::string(17 * 1024 * 1024, ' ') + "\n");
  auto too_long = TallyTrace(trace);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "scan trace: line longer than 16777216 bytes");

  auto missing = TallyTrace(tmp.path() / "none.jsonl");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->steps, 0);
}

TEST(ReadMeta, Errors) {
  TempDir tmp;
  auto missing = ReadMeta(tmp.path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("read meta: ")) << missing.error().message();
  EXPECT_TRUE(Is(missing.error(), ErrorCode::kNotExist));

  WriteText(tmp.path() / "meta.json", R"({"seed":1,"started_at":"yesterday"})");
  auto bad_time = ReadMeta(tmp.path());
  ASSERT_FALSE(bad_time);
  EXPECT_TRUE(bad_time.error().message().starts_with("decode meta: field started_at: "))
      << bad_time.error().message();

  WriteText(tmp.path() / "meta.json", "[1,2]");
  auto not_object = ReadMeta(tmp.path());
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().message(), "decode meta: expected a JSON object");
}

TEST(ScanSteps, OffsetsSkipEmptyLinesAndUnfinishedLastLine) {
  TempDir tmp;
  fs::path trace = tmp.path() / "trace.jsonl";
  std::string one = StepLine(1, R"("screen":"Home","action":{"kind":"Tap","selector":"text:OK",)"
                                R"("target":"Tap button#ok"},"state_key":"Home 0123456789abcdef")");
  std::string two = StepLine(2, R"("exceptions":[{"class":"E"}],"violations":["p","q"])");
  WriteText(trace, one + "\n" + two + R"({"step":3)");
  auto index = ScanSteps(trace);
  ASSERT_TRUE(index) << index.error().message();
  ASSERT_EQ(index->steps.size(), 2u);
  EXPECT_EQ(index->offsets, (std::vector<int64_t>{0, static_cast<int64_t>(one.size() + 1)}));
  EXPECT_EQ(index->violations, 2);
  EXPECT_EQ(index->steps[0].screen, "Home");
  EXPECT_EQ(index->steps[0].action_kind, "Tap");
  EXPECT_EQ(index->steps[0].action_label, "text:OK");
  EXPECT_EQ(index->steps[0].state_key, "Home 0123456789abcdef");
  EXPECT_EQ(index->steps[0].action_target, "Tap button#ok");
  EXPECT_EQ(index->steps[1].state_key, "");
  JsonWriter summary_json;
  WriteJson(summary_json, index->steps[0]);
  EXPECT_TRUE(summary_json.str().ends_with(
      R"("has_exceptions":false,"state_key":"Home 0123456789abcdef","action_target":"Tap button#ok"})"))
      << summary_json.str();
  EXPECT_TRUE(index->steps[1].has_exceptions);
  EXPECT_TRUE(index->steps[1].has_violations);
  EXPECT_FALSE(index->steps[0].has_violations);

  // A malformed line that is complete is left out and counted; the steps
  // around it keep their offsets.
  WriteText(trace, one + "{\"step\":\"two\"}\n" + two);
  auto bad = ScanSteps(trace);
  ASSERT_TRUE(bad) << bad.error().message();
  ASSERT_EQ(bad->steps.size(), 2u);
  EXPECT_EQ(bad->steps[1].index, 2);
  EXPECT_EQ(bad->offsets[1], static_cast<int64_t>(one.size() + 15));
  EXPECT_EQ(bad->unreadable.count, 1);
  EXPECT_EQ(bad->unreadable.first_line, 2);
  EXPECT_EQ(bad->unreadable.first_error, "decode step: field step: expected an integer");

  // A syntax fault as well; a torn last line is still not counted.
  WriteText(trace, one + "\n{\"step\":2,]\n" + two + R"({"step":4,)");
  bad = ScanSteps(trace);
  ASSERT_TRUE(bad) << bad.error().message();
  EXPECT_EQ(bad->steps.size(), 2u);
  EXPECT_EQ(bad->unreadable.count, 1);
  EXPECT_EQ(bad->unreadable.first_line, 3);
  EXPECT_TRUE(bad->unreadable.first_error.starts_with("decode step: ")) << bad->unreadable.first_error;
}

// An always property stays violated: only its first line names something
// new. The index says which properties each step violates for the first time
// and the run which properties were violated at all, in that order; both
// keys are left out of runs without violations (their answers stay as they
// were).
TEST(FirstViolations, InTheStepIndexAndTheRunSummary) {
  TempDir tmp;
  fs::path run = MakeRun(tmp.path(), "r1", MetaJson(kStart, "2024-05-01T10:00:09Z"));
  AppendText(run / "trace.jsonl",
             StepLine(1) + StepLine(2, R"("violations":["zeta"])") +
                 StepLine(3, R"("violations":["zeta","beta","alpha"])") +
                 StepLine(4, R"("violations":["alpha","beta","zeta"])") +
                 StepLine(5, R"("violations":["gamma","zeta"])"));
  Cache cache(tmp.path());
  auto detail = cache.Detail("r1");
  ASSERT_TRUE(detail) << detail.error().message();
  std::vector<std::vector<std::string>> firsts;
  for (const StepSummary& s : detail->steps) firsts.push_back(s.first_violations);
  EXPECT_EQ(firsts, (std::vector<std::vector<std::string>>{
                        {}, {"zeta"}, {"alpha", "beta"}, {}, {"gamma"}}));
  const std::vector<std::string> order = {"zeta", "alpha", "beta", "gamma"};
  EXPECT_EQ(detail->summary.violated_properties, order);

  JsonWriter w;
  WriteJson(w, detail->steps[2]);
  EXPECT_EQ(w.str(), R"({"index":3,"timestamp":"2024-05-01T12:00:03.5+02:00","has_violations":true,)"
                     R"("has_exceptions":false,"first_violations":["alpha","beta"]})");
  std::string summary = SummaryJson(detail->summary);
  EXPECT_TRUE(summary.ends_with(
      R"("in_progress":false,"violated_properties":["zeta","alpha","beta","gamma"]})"))
      << summary;

  auto list = Scan(tmp.path());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].violated_properties, order) << "the list tallies the same order";
  EXPECT_EQ((*list)[0].violation_count, 9) << "violation_count still counts every name";
}

TEST(Cache, OpenDetailAndStep) {
  TempDir tmp;
  fs::path run = MakeRun(tmp.path(), "r1", MetaJson(kStart, "2024-05-01T10:00:02Z"));
  AppendText(run / "trace.jsonl", StepLine(1) + StepLine(2, R"("screen":"Cart")"));
  Cache cache(tmp.path());

  auto opened = cache.Open("r1");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ((*opened)->summary.step_count, 2);
  auto again = cache.Open("r1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), opened->get()) << "an unchanged trace is not indexed again";

  auto detail = cache.Detail("r1");
  ASSERT_TRUE(detail);
  JsonWriter w;
  WriteJson(w, *detail);
  EXPECT_EQ(w.str(),
            R"({"id":"r1","started_at":"2024-05-01T10:00:00Z","ended_at":"2024-05-01T10:00:02Z",)"
            R"("spec_path":"specs/app.ts","seed":42,"platform":"web","bundle_id":"file:///app.html",)"
            R"("duration_millis":2000,"step_count":2,"violation_count":0,"in_progress":false,)"
            R"("meta":{"seed":42,"spec_path":"specs/app.ts","bundle_sha256":"ab","platform":"web",)"
            R"("bundle_id":"file:///app.html","started_at":"2024-05-01T10:00:00Z",)"
            R"("ended_at":"2024-05-01T10:00:02Z","marrowtide_version":"0.0.1"},)"
            R"("steps":[{"index":1,"timestamp":"2024-05-01T12:00:01.5+02:00","has_violations":false,)"
            R"("has_exceptions":false},{"index":2,"timestamp":"2024-05-01T12:00:02.5+02:00",)"
            R"("screen":"Cart","has_violations":false,"has_exceptions":false}]})");

  auto step = cache.Step(**opened, 2);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_EQ(step->screen, "Cart");
  auto unknown = cache.Step(**opened, 7);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(Is(unknown.error(), ErrorCode::kNotExist));

  // The old index still reads its steps after the trace grew.
  AppendText(run / "trace.jsonl", StepLine(3, R"("screen":"Pay")"));
  step = cache.Step(**opened, 2);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->screen, "Cart");
}

// meta.json's outcome goes into the summary, in the list and the detail.
TEST(Cache, TheOutcomeOfMetaJsonIsInTheSummary) {
  TempDir tmp;
  std::string meta = MetaJson(kStart, "2024-05-01T10:00:02Z");
  meta.insert(meta.rfind('\n'), R"(,
  "outcome": {"status": "aborted", "error": "runner: step 2 apply: gone", "violated": ["a"]})");
  MakeRun(tmp.path(), "r1", meta);
  MakeRun(tmp.path(), "r0", MetaJson(kStart));
  Cache cache(tmp.path());
  auto detail = cache.Detail("r1");
  ASSERT_TRUE(detail) << detail.error().message();
  JsonWriter w;
  WriteJson(w, *detail);
  std::string want = R"("in_progress":false,"outcome":{"status":"aborted","error":"runner: step 2 apply: gone",)"
                     R"("violated":["a"]},"meta":{)";
  EXPECT_NE(w.str().find(want), std::string::npos) << w.str();
  auto list = Scan(tmp.path());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  for (const auto& run : *list) {
    EXPECT_EQ(run.outcome.has_value(), run.id == "r1") << run.id;
  }
}

// What the log says of a run, as "message key=value ..." lines.
struct LogLines : LogHandler {
  std::mutex mu;
  std::vector<std::string> lines;
  bool Enabled(int) const override { return true; }
  Status Handle(const LogRecord& r) override {
    std::lock_guard lock(mu);
    lines.push_back(ProgressHandler::FormatLine(r));
    return Ok();
  }
};

// Former bug: the detail of such runs answered an error that did not say
// where. Their readable steps are served, the troubles are in the summary
// and in the log, once each until they change.
TEST(Cache, RunsWithUnreadableLinesOrMetaAreServedAndLoggedOnce) {
  TempDir tmp;
  fs::path lines = MakeRun(tmp.path(), "lines", MetaJson(kStart));
  AppendText(lines / "trace.jsonl", StepLine(1) + "garbage\n" + StepLine(2, R"("screen":"B")"));
  fs::path meta = MakeRun(tmp.path(), "meta", "{\"seed\":");
  AppendText(meta / "trace.jsonl", StepLine(1, R"("screen":"A")"));
  auto log = std::make_shared<LogLines>();
  Cache cache(tmp.path(), Logger(log));

  auto detail = cache.Detail("lines");
  ASSERT_TRUE(detail) << detail.error().message();
  EXPECT_EQ(detail->steps.size(), 2u);
  EXPECT_EQ(detail->summary.unreadable_lines, 1);
  EXPECT_EQ(detail->summary.first_unreadable_line, 2);
  auto run = cache.Open("lines");
  ASSERT_TRUE(run);
  auto step = cache.Step(**run, 2);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_EQ(step->screen, "B");

  auto broken = cache.Detail("meta");
  ASSERT_TRUE(broken) << broken.error().message();
  EXPECT_EQ(broken->steps.size(), 1u);
  EXPECT_TRUE(broken->summary.meta_error.starts_with("decode meta: ")) << broken->summary.meta_error;
  EXPECT_FALSE(broken->summary.in_progress);

  // Growing runs are indexed again: the same troubles are not logged again,
  // a new first bad line is.
  AppendText(lines / "trace.jsonl", StepLine(3));
  AppendText(meta / "trace.jsonl", StepLine(2));
  ASSERT_TRUE(cache.Detail("lines"));
  ASSERT_TRUE(cache.Detail("meta"));
  WriteText(lines / "trace.jsonl", "{\n" + StepLine(1));
  ASSERT_TRUE(cache.Detail("lines"));
  ASSERT_EQ(log->lines.size(), 3u);
  EXPECT_TRUE(log->lines[0].starts_with(
      "warn: trace lines skipped run=\"lines\" unreadable=1 first_line=2 err=decode step: "))
      << log->lines[0];
  EXPECT_TRUE(log->lines[1].starts_with("warn: meta.json unreadable run=\"meta\" err=decode meta: "))
      << log->lines[1];
  EXPECT_TRUE(log->lines[2].starts_with("warn: trace lines skipped run=\"lines\" unreadable=1 first_line=1 "))
      << log->lines[2];
}

TEST(Cache, ReindexesGrownTraceAndRefusesBadIds) {
  TempDir tmp;
  fs::path run = MakeRun(tmp.path(), "r1", MetaJson(kStart));
  AppendText(run / "trace.jsonl", StepLine(1));
  Cache cache(tmp.path());
  auto first = cache.Open("r1");
  ASSERT_TRUE(first);
  // Make the modification time differ even on coarse clocks.
  AppendText(run / "trace.jsonl", StepLine(2));
  fs::last_write_time(run / "trace.jsonl",
                      fs::last_write_time(run / "trace.jsonl") + std::chrono::seconds(1));
  auto second = cache.Open("r1");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->steps.size(), 2u);

  for (const char* id : {"", ".", "..", "a/b", "missing"}) {
    auto r = cache.Open(id);
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(Is(r.error(), ErrorCode::kNotExist)) << id << ": " << r.error().message();
  }
}

// File times are coarse: a line appended, or meta.json rewritten at the end
// of the run, in the same tick as the indexing leaves the time unchanged.
TEST(Cache, ReindexesChangesWithinOneClockTick) {
  TempDir tmp;
  fs::path run = MakeRun(tmp.path(), "r1", MetaJson(kStart));
  fs::path trace = run / "trace.jsonl";
  AppendText(trace, StepLine(1));
  auto trace_time = fs::last_write_time(trace);
  auto meta_time = fs::last_write_time(run / "meta.json");
  Cache cache(tmp.path());
  auto first = cache.Open("r1");
  ASSERT_TRUE(first);
  EXPECT_TRUE((*first)->summary.in_progress);

  AppendText(trace, StepLine(2));
  fs::last_write_time(trace, trace_time);
  auto grown = cache.Open("r1");
  ASSERT_TRUE(grown);
  EXPECT_EQ((*grown)->steps.size(), 2u);
  auto step = cache.Step(**grown, 2);
  EXPECT_TRUE(step) << step.error().message();

  // The run ends: meta.json gets ended_at, the trace is not touched again.
  WriteText(run / "meta.json", MetaJson(kStart, "2024-05-01T10:00:03Z"));
  fs::last_write_time(run / "meta.json", meta_time);
  auto ended = cache.Open("r1");
  ASSERT_TRUE(ended);
  EXPECT_FALSE((*ended)->summary.in_progress);
  EXPECT_EQ((*ended)->summary.duration_millis, 3000);
  EXPECT_EQ((*ended)->steps.size(), 2u);

  auto again = cache.Open("r1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), ended->get()) << "nothing changed since";
}

TEST(Cache, StepWithRepeatedIndexesFindsTheFirst) {
  TempDir tmp;
  fs::path run = MakeRun(tmp.path(), "r", MetaJson(kStart));
  AppendText(run / "trace.jsonl",
             StepLine(1, R"("screen":"a")") + StepLine(1, R"("screen":"b")") + StepLine(2));
  Cache cache(tmp.path());
  auto opened = cache.Open("r");
  ASSERT_TRUE(opened);
  auto step = cache.Step(**opened, 1);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->screen, "a");
}

// A line in the writer's form reads back and writes out byte for byte;
// raw values are compacted and keep their own number forms.
// The contract with the trace writer, which produces the golden run byte for
// byte (trace/writer_test.cc): the inspector reads it back to the very
// records it was written from, indexes every step, and answers with each
// line as the writer wrote it.
TEST(GoldenRun, ReadsBackTheRecordsTheWriterWrote) {
  Cache cache(fs::path(MT_GOLDEN_RUN_DIR).parent_path());
  auto run = cache.Open("golden");
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ((*run)->meta, trace::testing::GoldenMeta());

  const std::vector<trace::Step> want = trace::testing::GoldenSteps();
  auto text = ReadFile(fs::path(MT_GOLDEN_RUN_DIR) / "trace.jsonl");
  ASSERT_TRUE(text);
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text->substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), want.size());
  ASSERT_EQ((*run)->steps.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].index);
    auto step = cache.Step(**run, want[i].index);
    ASSERT_TRUE(step) << step.error().message();
    EXPECT_EQ(*step, want[i]);
    JsonWriter w;
    WriteJson(w, *step);
    EXPECT_EQ(w.str(), lines[i]);

    const StepSummary& s = (*run)->steps[i];
    EXPECT_EQ(s.index, want[i].index);
    EXPECT_EQ(s.timestamp, want[i].timestamp);
    EXPECT_EQ(s.screen, want[i].screen);
    EXPECT_EQ(s.action_kind, want[i].action ? want[i].action->kind : "");
    EXPECT_EQ(s.action_label, want[i].action ? ActionLabel(*want[i].action) : "");
    EXPECT_EQ(s.has_violations, !want[i].violations.empty());
    EXPECT_EQ(s.has_exceptions, !want[i].exceptions.empty());
    EXPECT_EQ(s.state_key, want[i].state_key);
    EXPECT_EQ(s.action_target, want[i].action ? want[i].action->target : "");
  }
  const RunSummary& summary = (*run)->summary;
  EXPECT_EQ(summary.step_count, 7);
  EXPECT_EQ(summary.violation_count, 3);
  EXPECT_EQ(summary.duration_millis, 4250);
  EXPECT_FALSE(summary.in_progress);
}

TEST(DecodeStep, RoundTripsTheTraceForm) {
  const std::string line =
      R"({"step":3,"timestamp":"2024-05-01T12:00:00.123456789-07:30","screen":"Home",)"
      R"("snapshots":{"a":{"n":1.50,"s":"x\u0026y"},"b":[1,2e3]},)"
      R"("action":{"kind":"Swipe","from_x":1,"from_y":2,"to_x":3,"to_y":4,"duration_millis":250,)"
      R"("selector":"id:list","resolved_bounds":{"x":0,"y":0,"width":10,"height":20},)"
      R"("tap_point":{"x":5,"y":10}},)"
      R"("exceptions":[{"class":"Err","message":"boom","stack_trace":"at x","unix_millis":17}],)"
      R"("violations":["p"],"hierarchy":{"root":{"role":"button"}},)"
      R"("residuals":{"p":{"op":"false"}},"metrics":{"cpu_percent":12.5,"heap_bytes":1024}})";
  Decoder decoder;
  auto step = decoder.DecodeStep(line);
  ASSERT_TRUE(step) << step.error().message();
  JsonWriter w;
  WriteJson(w, *step);
  EXPECT_EQ(w.str(), line);

  // Zero values and unknown keys are left out; map keys come out sorted;
  // pretty-printed raw values are compacted.
  auto sparse = decoder.DecodeStep(
      R"({"unknown":1,"step":1,"timestamp":"2024-05-01T12:00:00Z","action":{"kind":"Tap","x":0},)"
      R"("snapshots":{"z":1,"a":{ "k" : [ 1, 2 ] }},"metrics":null,"exceptions":null})");
  ASSERT_TRUE(sparse) << sparse.error().message();
  JsonWriter w2;
  WriteJson(w2, *sparse);
  EXPECT_EQ(w2.str(),
            R"({"step":1,"timestamp":"2024-05-01T12:00:00Z","snapshots":{"a":{"k":[1,2]},"z":1},)"
            R"("action":{"kind":"Tap"}})");
}

TEST(DecodeStep, Errors) {
  struct Case {
    std::string line, message;
  };
  const Case cases[] = {
      {"[]", "decode step: expected a JSON object"},
      {R"({"step":1.5})", "decode step: field step: expected an integer"},
      {R"({"action":{"kind":3}})", "decode step: field action.kind: expected a string"},
      {R"({"snapshots":[1]})", "decode step: field snapshots: expected an object"},
      {R"({"metrics":{"cpu_percent":"hot"}})",
       "decode step: field metrics.cpu_percent: expected a number"},
      {R"({"exceptions":[1]})", "decode step: field exceptions: expected a list of objects"},
  };
  Decoder decoder;
  for (const Case& c : cases) {
    auto step = decoder.DecodeStep(c.line);
    ASSERT_FALSE(step) << c.line;
    EXPECT_EQ(step.error().message(), c.message) << c.line;
  }
  auto syntax = decoder.DecodeStep(R"({"step":1,"screen":"x)");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().message().starts_with("decode step: ")) << syntax.error().message();
}

// Long traces are decoded in pieces on several threads; the index must be
// the same as reading line by line: every step, in order, at its offset.
TEST(ScanSteps, LongTraceMatchesLineByLine) {
  TempDir tmp;
  fs::path trace = tmp.path() / "trace.jsonl";
  std::string text;
  std::vector<int64_t> offsets;
  for (int i = 1; i <= 3000; i++) {
    offsets.push_back(static_cast<int64_t>(text.size()));
    text += StepLine(i, fmt::format(R"("screen":"s{}","snapshots":{{"pad":"{}"}})", i,
                                    std::string(static_cast<size_t>(i % 7 * 60), 'x')));
    if (i % 500 == 0) text += "\n";  // empty lines between some steps
  }
  WriteText(trace, text + R"({"step":3001,"timest)");
  auto index = ScanSteps(trace);
  ASSERT_TRUE(index) << index.error().message();
  ASSERT_EQ(index->steps.size(), 3000u);
  EXPECT_EQ(index->offsets, offsets);
  EXPECT_TRUE(index->increasing);
  for (int i : {0, 1499, 2999}) {
    EXPECT_EQ(index->steps[static_cast<size_t>(i)].index, i + 1);
    EXPECT_EQ(index->steps[static_cast<size_t>(i)].screen, fmt::format("s{}", i + 1));
  }

  // The first bad line in file order is the one reported, whichever piece
  // finishes first, with its line number counted across pieces (lines
  // before step 2001: 2000 steps and 4 empty lines).
  std::string bad = text;
  bad.insert(static_cast<size_t>(offsets[2500]) + 1, "!");  // a syntax fault later on
  size_t at = static_cast<size_t>(offsets[2000]);
  bad.replace(at, bad.find('\n', at) - at, R"({"step":"2001"})");
  WriteText(trace, bad);
  auto skipped = ScanSteps(trace);
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_EQ(skipped->steps.size(), 2998u);
  EXPECT_EQ(skipped->unreadable.count, 2);
  EXPECT_EQ(skipped->unreadable.first_line, 2005);
  EXPECT_EQ(skipped->unreadable.first_error, "decode step: field step: expected an integer");
  EXPECT_EQ(skipped->steps[2000].index, 2002);
}

TEST(ChunkReader, WholeLinesAcrossChunksAndLongLines) {
  TempDir tmp;
  fs::path file = tmp.path() / "lines";
  std::string text = "a\n" + std::string(10000, 'b') + "\nc\n\nd";
  WriteText(file, text);
  int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ChunkReader reader(fd, 4096);
  std::string joined;
  int64_t expect_offset = 0;
  while (true) {
    auto chunk = reader.Next();
    ASSERT_TRUE(chunk);
    if (!chunk->has_value()) break;
    EXPECT_EQ((*chunk)->offset, expect_offset);
    EXPECT_EQ((*chunk)->text.back(), '\n');
    joined += (*chunk)->text;
    expect_offset += static_cast<int64_t>((*chunk)->text.size());
  }
  ::close(fd);
  EXPECT_EQ(joined + std::string(reader.unterminated()), text);
  EXPECT_EQ(reader.unterminated(), "d");
  EXPECT_EQ(reader.unterminated_offset(), static_cast<int64_t>(text.size() - 1));
}

}  // namespace
}  // namespace marrowtide::inspect
