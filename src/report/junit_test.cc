// The JUnit file, checked with real XML tools: xmllint against the schema
// of the Ant/Jenkins form in testdata/junit.xsd, and junitparser (a JUnit
// consumer) reading it back.
#include "report/junit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/process.h"

namespace marrowtide::report {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Debian's interpreter, where python3-junitparser lives (a python3 earlier
// on PATH may be another installation).
constexpr const char* kPython = "/usr/bin/python3";

// Holds one completed run with a passing property, one broken by a predicate and one broken by an
// exception. Write renders settings_ and report_ as they stand at the call, so a test can change
// report_ and write again.
class JUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run" / "screenshots");
    // Step 5, where the second finding lies, has no picture, and step 2 has no after picture. The
    // bytes are no real PNG, as the tests look only for paths.
    for (const char* name : {"step-00002.png", "step-00003.png", "step-00003-after.png"}) {
      ASSERT_TRUE(WriteFile(dir_ / "run" / "screenshots" / name, "png"));
    }
    // a_holds has no finding below, so it must come out as passed. The second name needs escaping
    // inside an attribute.
    report_ = testrun::RunReport{.seed = 7, .directory = dir_ / "run", .spec = "/src/todo/spec.ts",
                                 .properties = {"a_holds", "counter <&> \"list\"", "no_crash"},
                                 .status = "completed"};
    report_.started = WallTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2)) + 3h;
    // 20070 ms must print as 20.070, seconds with three decimals and the last zero kept.
    report_.ended = report_.started + 20070ms;
    report_.outcome.step_count = 84;
    // The first finding has a cause, so its message goes on to name the action and step 2. The
    // second has none and reads just "violated at step 5", with the exception's class as its type.
    report_.outcome.findings = {
        {.property = "counter <&> \"list\"", .step = 3, .cause = trace::Action{.kind = "Tap"},
         .cause_step = 2, .cause_label = "tap \"Add\" (#add)",
         .explanation = trace::Explanation{.kind = "predicate",
                                           .predicates = {{.source = "() => a < b", .value = false}}}},
        {.property = "no_crash", .step = 5,
         .exceptions = {{.class_name = "TypeError", .message = "bad \x01 char", .stack_trace = "at f"}}},
    };
  }

  // Each call replaces the same junit.xml, so read the file before calling again.
  fs::path Write() {
    fs::path out = dir_ / "junit.xml";
    auto st = WriteJUnit(out, "/bin/marrowtide", settings_, report_);
    EXPECT_TRUE(st) << st.error().message();
    return out;
  }

  // xmllint's verdict: "" when the file is valid against the schema.
  std::string Validate(const fs::path& file) {
    // The schema path is relative, so the test must run in the directory that holds testdata.
    // xmllint writes its messages to stderr, even for a valid file, hence the merge and the status
    // check before the output is used.
    auto r = RunProcess(Context().WithTimeout(30s),
                        {.argv = {"xmllint", "--noout", "--schema", "testdata/junit.xsd", file.string()},
                         .merge_stderr = true});
    if (!r) return r.error().message();
    return r->status.ok() ? "" : r->out;
  }

  // Must stay above dir_: members are initialised in declaration order, and dir_ reads
  // temp_.path().
  marrowtide::testing::TempDir temp_{"junit-test"};
  const fs::path dir_ = temp_.path();
  testrun::Settings settings_{.spec = "spec.ts", .bundle_id = "file:///todo/index.html", .platform = "web",
                              .duration = 20s};
  testrun::RunReport report_;
};

TEST_F(JUnitTest, ValidatesAgainstTheAntSchema) {
  fs::path file = Write();
  EXPECT_EQ(Validate(file), "");
  std::string xml = ReadFile(file).value_or("");
  EXPECT_THAT(xml, HasSubstr(R"(<testcase name="a_holds" classname="marrowtide.spec" time="20.070"/>)"));
  EXPECT_THAT(xml, HasSubstr(R"(<failure message="violated at step 3 after tap &quot;Add&quot; (#add) at step 2" type="PropertyViolation">)"));
  EXPECT_THAT(xml, HasSubstr(R"(type="TypeError")"));
  EXPECT_THAT(xml, HasSubstr((dir_ / "run/screenshots/step-00003-after.png").string()));
  EXPECT_THAT(xml, HasSubstr((dir_ / "run/screenshots/step-00002.png").string()));
  EXPECT_THAT(xml, HasSubstr("reproduce: /bin/marrowtide test --platform web --spec /src/todo/spec.ts"));
  EXPECT_THAT(xml, HasSubstr("bad \xEF\xBF\xBD char")) << "a control character XML cannot hold";

  // An aborted run: the run itself is an error case too.
  report_.status = "aborted";
  // The two findings remain in report_, so this file must hold failures and the run's error
  // together.
  report_.error = "runner: step 9 apply: browser <gone>";
  file = Write();
  EXPECT_EQ(Validate(file), "");
  EXPECT_THAT(ReadFile(file).value_or(""),
              HasSubstr(R"(<error message="runner: step 9 apply: browser &lt;gone&gt;" type="RunAborted">)"));
}

TEST_F(JUnitTest, AJUnitConsumerReadsTheCasesAndFailures) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "no " << kPython;
  fs::path file = Write();
  const char* script = R"PY(
import sys
from junitparser import JUnitXml, Failure
xml = JUnitXml.fromfile(sys.argv[1])
for suite in xml:
    print(suite.name, suite.tests, suite.failures, suite.errors)
    for case in suite:
        problems = [r for r in case.result if isinstance(r, Failure)]
        print(case.name, "|", problems[0].message if problems else "passed", "|", problems[0].type if problems else "")
)PY";
  auto r = RunProcess(Context().WithTimeout(30s),
                      {.argv = {kPython, "-c", script, file.string()}, .merge_stderr = true});
  ASSERT_TRUE(r) << r.error().message();
  // A missing interpreter skips the test, but a missing junitparser fails here, with the import's
  // traceback in the output.
  ASSERT_TRUE(r->status.ok()) << r->out;
  // The first line is the suite name, 3 tests, 2 failures and 0 errors. The names come back
  // unescaped, which shows that a parser undoes the entities.
  EXPECT_EQ(r->out,
            "spec.ts 3 2 0\n"
            "a_holds | passed | \n"
            "counter <&> \"list\" | violated at step 3 after tap \"Add\" (#add) at step 2 | PropertyViolation\n"
            "no_crash | violated at step 5 | TypeError\n");
}

// A carriage return becomes a reference even in content, because an XML parser would turn a bare
// one into a line feed. In the broken UTF-8 case 0xC3 expects a second byte but meets a space: one
// U+FFFD replaces 0xC3 and the space stays.
TEST(XmlEscape, EntitiesAndCharactersXmlCannotHold) {
  struct Case {
    const char* in;
    bool attribute;
    const char* want;
  } cases[] = {
      {"a<b>&\"c'", false, "a&lt;b&gt;&amp;&quot;c&apos;"},
      {"line\nnext\ttab", false, "line\nnext\ttab"},
      {"line\nnext\ttab", true, "line&#10;next&#9;tab"},
      {"cr\r", false, "cr&#13;"},
      {"nul\x01 bell\x07", false, "nul\xEF\xBF\xBD bell\xEF\xBF\xBD"},
      {"bad \xC3 utf8", false, "bad \xEF\xBF\xBD utf8"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", false, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlEscape(c.in, c.attribute), c.want) << c.in;
}

}  // namespace
}  // namespace marrowtide::report
