// The JUnit XML report of a test run, in the Ant/Jenkins form CI systems
// read: testsuites > testsuite > testcase, one test case per property of
// the spec. A violated property is a failure whose message names its first
// step and the action that led there; its body holds the exception, the
// explanation, the screenshot paths and the command that repeats the run.
// An aborted run adds a test case "(run)" with an error carrying its text.
// The form is checked against testdata/junit.xsd.
//
// Thread-safe: pure functions and one file write.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "testrun/testrun.h"

namespace marrowtide::report {

// The XML text. program names the marrowtide binary in the reproduce command.
std::string JUnitXml(std::string_view program, const testrun::Settings& settings,
                     const testrun::RunReport& report);

// Writes JUnitXml to path (created or replaced, through a temporary file).
// Errors: "write junit <path>: <cause>".
[[nodiscard]] Status WriteJUnit(const std::filesystem::path& path, std::string_view program,
                                const testrun::Settings& settings, const testrun::RunReport& report);

// Text made safe for XML 1.0 content or attribute values: & < > " ' as
// entities, characters XML cannot hold (controls other than tab, line feed
// and carriage return; invalid UTF-8) as U+FFFD; in attributes, line ends
// as &#10; and &#13; so they survive attribute normalisation.
std::string XmlEscape(std::string_view text, bool attribute = false);

}  // namespace marrowtide::report
