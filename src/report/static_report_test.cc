// The static report's files: the UI copied, report-data.js in the form the
// UI's report mode reads, the pictures of the failing steps, and errors that
// name the input.
#include "report/static_report.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <set>

#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace marrowtide::report {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Must match the text WriteStaticReport puts before the JSON, to the last space, since ReadData
// cuts off exactly this many characters.
constexpr std::string_view kDataPrefix = "window.__MARROWTIDE_REPORT__ = ";

// Every run directory here that has a meta.json gets this same text. It holds no run id: the id
// comes from the directory's name.
std::string Meta() {
  return R"({"seed":7,"spec_path":"examples/todo/spec.ts","bundle_sha256":"ab","platform":"web",)"
         R"("bundle_id":"file:///app.html","started_at":"2026-01-02T03:00:00Z",)"
         R"("ended_at":"2026-01-02T03:00:09Z","marrowtide_version":"0.0.1",)"
         R"("outcome":{"status":"completed","violated":["p","q"]}})";
}

// A step line; violated names the properties violated at it.
std::string Line(int64_t index, std::string_view violated = "") {
  // violated is pasted into the JSON array as it is, so callers pass names already quoted, such as
  // "p","q". The seconds wrap at 60 to keep timestamps valid in the 100-step trace: step 60 gets
  // :00 again.
  std::string line = fmt::format(R"({{"step":{},"timestamp":"2026-01-02T03:00:{:02}Z","screen":"Home",)"
                                 R"("action":{{"kind":"Tap","selector":"#add"}})",
                                 index, index % 60);
  if (!violated.empty()) line += fmt::format(R"(,"violations":[{}])", violated);
  return line + "}\n";
}

// SetUp makes a run directory with meta.json and an empty screenshots directory, but no trace.
// Each test must write trace.jsonl, through WriteSixSteps or by itself, before it calls
// WriteStaticReport, which refuses a run without one.
class StaticReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = dir_ / "runs" / "20260102-030000";
    ASSERT_TRUE(MakeDirs(run_ / "screenshots"));
    ASSERT_TRUE(WriteFile(run_ / "meta.json", Meta()));
    // The file under assets makes the writer create a subdirectory while it copies the UI.
    ui_files_ = {{"index.html", "<script src=\"report-data.js\"></script>"}, {"app.js", "app();"},
                 {"assets/logo.svg", "<svg/>"}};
    ui_ = EmbeddedTree(ui_files_);
  }

  // Six steps: p first violated at 3 (and still at 4), q first at 5; every
  // step has both pictures, whose bytes name them.
  void WriteSixSteps() {
    std::string trace;
    for (int64_t i = 1; i <= 6; ++i) {
      trace += Line(i, i == 3 || i == 4 ? R"("p")" : i >= 5 ? R"("p","q")" : "");
      for (std::string suffix : {"", "-after"}) {
        std::string name = fmt::format("step-{:05}{}.png", i, suffix);
        ASSERT_TRUE(WriteFile(run_ / "screenshots" / name, "png " + name));
      }
    }
    ASSERT_TRUE(WriteFile(run_ / "trace.jsonl", trace));
  }

  // report-data.js without its assignment, parsed.
  simdjson::dom::element ReadData(const fs::path& out) {
    auto text = ReadFile(out / "report-data.js");
    EXPECT_TRUE(text);
    EXPECT_TRUE(text->starts_with(kDataPrefix)) << *text;
    EXPECT_TRUE(text->ends_with(";\n"));
    json_ = text->substr(kDataPrefix.size(), text->size() - kDataPrefix.size() - 2);
    simdjson::dom::element root;
    // The returned element points into parser_, so a second ReadData makes elements from the first
    // one invalid.
    EXPECT_EQ(parser_.parse(json_).get(root), simdjson::SUCCESS) << json_;
    return root;
  }

  marrowtide::testing::TempDir temp_{"static-report-test"};
  const fs::path dir_ = temp_.path();
  fs::path run_;
  std::vector<EmbeddedFile> ui_files_;
  EmbeddedTree ui_;
  simdjson::dom::parser parser_;
  std::string json_;
};

TEST_F(StaticReportTest, CopiesTheUiAndWritesTheRunItsStepsAndTheFailingPictures) {
  WriteSixSteps();
  // A picture that is a link leads out of the run: it is left out.
  ASSERT_TRUE(WriteFile(dir_ / "secret", "secret"));
  // create_symlink fails when the name exists, so the real picture has to go first.
  fs::remove(run_ / "screenshots" / "step-00004-after.png");
  fs::create_symlink(dir_ / "secret", run_ / "screenshots" / "step-00004-after.png");
  fs::remove(run_ / "screenshots" / "step-00005-after.png");  // a picture the run lacks

  fs::path out = dir_ / "report" / "nested";
  // With the slash the path's last component is empty. The writer must drop it, or the run would
  // have no id.
  auto written = WriteStaticReport(run_.string() + "/", out, ui_);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->index, fs::absolute(out) / "index.html");
  EXPECT_EQ(written->steps, 6);
  // p is first violated at 3 and q at 5, so steps 2, 3, 4 and 5 are pictured. That makes 8
  // pictures, less the link and the removed one.
  EXPECT_EQ(written->pictures, 6);
  for (const auto& f : ui_files_) {
    EXPECT_EQ(ReadFile(out / std::string(f.name)).value_or(""), f.data) << f.name;
  }

  simdjson::dom::element data = ReadData(out);
  simdjson::dom::element run = data["run"];
  EXPECT_EQ(std::string_view(run["id"]), "20260102-030000");
  EXPECT_EQ(std::string_view(run["spec_path"]), "examples/todo/spec.ts");
  EXPECT_EQ(std::string_view(run["outcome"]["status"]), "completed");
  EXPECT_EQ(run["steps"].get_array().size(), 6u);
  // Steps count from 1 and the array from 0, so index 2 is step 3.
  EXPECT_EQ(std::string_view(run["steps"].at(2)["first_violations"].at(0)), "p");
  EXPECT_EQ(std::string_view(run["meta"]["bundle_id"]), "file:///app.html");
  std::set<std::string> steps;
  for (auto [key, value] : data["steps"].get_object()) {
    steps.insert(std::string(key));
    EXPECT_EQ(int64_t(value["step"]), std::stoll(std::string(key)));
  }
  EXPECT_EQ(steps, (std::set<std::string>{"1", "2", "3", "4", "5", "6"}));

  // Both pictures of each first violation (3, 5) and of the step before.
  std::map<std::string, std::string> shots;
  for (auto [key, value] : data["screenshots"].get_object()) {
    shots[std::string(key)] = std::string(std::string_view(value));
  }
  std::map<std::string, std::string> want;
  for (std::string name : {"step-00002.png", "step-00002-after.png", "step-00003.png",
                           "step-00003-after.png", "step-00004.png", "step-00005.png"}) {
    want["/api/runs/20260102-030000/screenshots/" + name] = "pictures/" + name;
    EXPECT_EQ(ReadFile(out / "pictures" / name).value_or(""), "png " + name);
  }
  // Comparing whole maps also catches a picture too many. The keys are the server's URLs, the
  // values paths relative to the report directory.
  EXPECT_EQ(shots, want);
  EXPECT_FALSE(fs::exists(out / "pictures" / "step-00004-after.png"));
  EXPECT_FALSE(fs::exists(out / "pictures" / "step-00001.png"));

  // A second report into the same directory replaces the first.
  ASSERT_TRUE(WriteStaticReport(run_, out, ui_));
  EXPECT_EQ(ReadFile(out / "index.html").value_or(""), ui_files_[0].data);
}

// Which step records a report carries: all of a short run within the byte
// budget, else the first step and those leading to each first violation.
TEST_F(StaticReportTest, ALongOrLargeRunKeepsTheStepsLeadingToEachFirstViolation) {
  auto range = [](int64_t from, int64_t to) {
    std::set<int64_t> r;
    for (int64_t i = from; i <= to; ++i) r.insert(i);
    return r;
  };
  struct Case {
    std::string name;
    int64_t steps, first;  // first: where p is first violated
    ReportLimits limits;
    std::set<int64_t> want;
  };
  // For the long run: 60 - 5 = 55 up to 60 + 1 = 61, and step 1.
  std::set<int64_t> leading = range(55, 61);
  leading.insert(1);
  // For a violation at the last step, 12: 12 - 4 = 8 up to 13. Step 13 does not exist and is
  // skipped without an error, which leaves 8 to 12, and step 1.
  std::set<int64_t> leading_end = range(8, 12);
  leading_end.insert(1);
  // The short run has exactly all_steps_up_to steps, which still counts as short. In the
  // over-budget run the leading steps 1 and 8 to 11 are written whatever their size; they already
  // exceed the one-byte budget, so step 2 and the other steps are not added.
  const Case cases[] = {
      {"short", 12, 10, {.all_steps_up_to = 12, .steps_before_violation = 2}, range(1, 12)},
      {"long", 100, 60, {.all_steps_up_to = 50, .steps_before_violation = 5}, leading},
      {"over budget", 12, 10, {.all_steps_up_to = 12, .steps_before_violation = 2, .step_bytes = 1},
       {1, 8, 9, 10, 11}},
      {"last step", 12, 12, {.all_steps_up_to = 5, .steps_before_violation = 4}, leading_end},
  };
  for (const Case& c : cases) {
    std::string trace;
    // p is violated from c.first to the end, but only c.first counts as a first violation, so
    // later steps must not widen the wanted set.
    for (int64_t i = 1; i <= c.steps; ++i) trace += Line(i, i >= c.first ? R"("p")" : "");
    ASSERT_TRUE(WriteFile(run_ / "trace.jsonl", trace));
    // The case's index names its directory. This works only while c is a reference into cases, not
    // a copy.
    fs::path out = dir_ / ("out-" + std::to_string(&c - cases));
    auto written = WriteStaticReport(run_, out, ui_, c.limits);
    ASSERT_TRUE(written) << c.name << ": " << written.error().message();

    std::set<int64_t> got;
    simdjson::dom::element data = ReadData(out);
    for (auto [key, value] : data["steps"].get_object()) got.insert(std::stoll(std::string(key)));
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(written->steps, int64_t(c.want.size())) << c.name;
    EXPECT_EQ(data["run"]["steps"].get_array().size(), size_t(c.steps)) << c.name << ": the step list stays whole";
    // The screenshots directory is empty, so the pictured steps are looked up, found to have no
    // file and passed over without an error.
    EXPECT_EQ(written->pictures, 0) << c.name << ": the run has none";
  }
}

// Each bad run passes the checks that come before the one it is meant to fail, so the order of
// checks in the writer decides which message appears. The messages are compared in full.
TEST_F(StaticReportTest, ErrorsNameTheInput) {
  WriteSixSteps();
  ASSERT_TRUE(WriteFile(dir_ / "file", "x"));
  ASSERT_TRUE(MakeDirs(dir_ / "runs" / "no-meta"));
  ASSERT_TRUE(MakeDirs(dir_ / "runs" / "no-trace"));
  ASSERT_TRUE(WriteFile(dir_ / "runs" / "no-trace" / "meta.json", Meta()));
  ASSERT_TRUE(MakeDirs(dir_ / "runs" / "empty"));
  ASSERT_TRUE(WriteFile(dir_ / "runs" / "empty" / "meta.json", Meta()));
  // An empty trace passes the check that the file exists and fails only once the run is read and
  // has no steps.
  ASSERT_TRUE(WriteFile(dir_ / "runs" / "empty" / "trace.jsonl", ""));
  ASSERT_TRUE(MakeDirs(dir_ / "runs" / "bad name"));
  ASSERT_TRUE(WriteFile(dir_ / "runs" / "bad name" / "meta.json", Meta()));
  ASSERT_TRUE(WriteFile(dir_ / "runs" / "bad name" / "trace.jsonl", Line(1)));
  const std::string d = dir_.string();
  struct Case {
    fs::path run, out;
    std::string error;
  };
  // In the last two cases the run is good and the output is at fault. The dot in the first is
  // normalised away before the paths are compared; in the second a regular file stands where a
  // parent directory is needed.
  const Case cases[] = {
      {dir_ / "missing", dir_ / "out", "run directory " + d + "/missing: no such directory"},
      {dir_ / "file", dir_ / "out", "run directory " + d + "/file: not a directory"},
      {dir_ / "runs" / "no-meta", dir_ / "out", d + "/runs/no-meta is not a run directory (no meta.json)"},
      {dir_ / "runs" / "no-trace", dir_ / "out",
       "run " + d + "/runs/no-trace has no trace (" + d + "/runs/no-trace/trace.jsonl is missing)"},
      {dir_ / "runs" / "empty", dir_ / "out", "run " + d + "/runs/empty has no steps in its trace"},
      {dir_ / "runs" / "bad name", dir_ / "out",
       "run directory bad name: its name may hold only A-Z a-z 0-9 - . _"},
      {run_, run_ / ".", "output directory " + run_.string() + " is the run directory itself"},
      {run_, dir_ / "file" / "out", "output directory " + d + "/file/out: mkdir " + d + "/file/out/pictures: not a directory"},
  };
  for (const Case& c : cases) {
    auto written = WriteStaticReport(c.run, c.out, ui_);
    ASSERT_FALSE(written) << c.run;
    EXPECT_EQ(written.error().message(), c.error);
  }
  // The output directory is made only after the run has been checked and its records read.
  EXPECT_FALSE(fs::exists(dir_ / "out")) << "nothing written for a bad run";
  // An empty tree has no index.html. That is checked after the output directory is made, so this
  // case uses out2 and a good run.
  auto no_ui = WriteStaticReport(run_, dir_ / "out2", EmbeddedTree());
  ASSERT_FALSE(no_ui);
  EXPECT_THAT(no_ui.error().message(), HasSubstr("no report UI"));
}

}  // namespace
}  // namespace marrowtide::report
