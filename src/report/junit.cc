// Written by hand: the form is a few fixed elements, and the escaping XML
// 1.0 needs (which characters it cannot hold at all) is the only subtle
// part; no XML library is a dependency of the program.
#include "report/junit.h"

#include <fmt/format.h>

#include <map>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "report/end_block.h"
#include "trace/writer.h"

namespace marrowtide::report {
namespace fs = std::filesystem;
namespace {

// Clamped at zero because the caller subtracts two wall-clock times, which come out negative if
// the clock was set back during the run. 1500 ms gives "1.500".
std::string Seconds(Duration d) {
  return fmt::format("{:.3f}", std::max(0.0, std::chrono::duration<double>(d).count()));
}

// The Ant form's timestamp: local-less ISO 8601 to the second, in UTC.
std::string Timestamp(WallTime t) {
  // YYYY-MM-DDTHH:MM:SS is 19 characters long, so the cut drops any fraction and the zone.
  return FormatZonedTime(ZonedTime::Utc(t)).substr(0, 19);
}

// The leading space lets calls be joined directly after an element name. Only the value is
// escaped; name must already be a valid XML name, as the literals used here are.
std::string Attr(std::string_view name, std::string_view value) {
  return fmt::format(" {}=\"{}\"", name, XmlEscape(value, true));
}

// The picture files of a finding that exist: its step before and after its
// action, and the step whose action led there.
std::vector<fs::path> Screenshots(const testrun::RunReport& report, const runner::Finding& f) {
  std::vector<fs::path> out;
  fs::path dir = fs::absolute(report.directory) / "screenshots";
  std::vector<fs::path> candidates{dir / trace::ScreenshotName(f.step),
                                   dir / trace::ScreenshotAfterName(f.step)};
  if (f.cause) candidates.push_back(dir / trace::ScreenshotName(f.cause_step));
  // With an error code, a path that cannot be examined counts as missing instead of throwing and
  // losing the whole report.
  std::error_code ec;
  for (const auto& p : candidates) {
    if (fs::exists(p, ec)) out.push_back(p);
  }
  return out;
}

// Plain text for the failure's message attribute, such as "violated at step 30 after tap X at step
// 29"; Attr does the escaping.
std::string FailureMessage(const runner::Finding& f) {
  std::string msg = fmt::format("violated at step {}", f.step);
  if (f.cause) msg += fmt::format(" after {} at step {}", f.cause_label, f.cause_step);
  return msg;
}

// Returns unescaped text, which JUnitXml must pass through XmlEscape exactly once. FindingLine
// opens it with shortened messages; the loop below then gives each exception in full with its
// stack trace.
std::string FailureBody(const testrun::RunReport& report, const runner::Finding& f,
                        const std::string& reproduce) {
  std::string body = FindingLine(f) + "\n";
  for (const Exception& e : f.exceptions) {
    body += fmt::format("\n{}: {}\n", e.class_name, e.message);
    if (!e.stack_trace.empty()) body += e.stack_trace + "\n";
  }
  if (const auto& x = f.explanation) {
    body += "\nwhy:\n";
    for (const auto& p : x->predicates) {
      // An error takes precedence over the value, since a predicate that threw has no meaningful
      // result to show.
      body += fmt::format("  predicate {} returned {}\n", p.source, p.error.empty() ? (p.value ? "true" : "false") : "an error: " + p.error);
    }
    for (const auto& e : x->extractors) {
      // An empty string stands for a value that was not there and is printed as undefined.
      body += fmt::format("  extract {}: current {}, previous {}\n", e.source,
                          e.current.empty() ? "undefined" : e.current,
                          e.previous.empty() ? "undefined" : e.previous);
    }
    if (!x->obligation.empty()) {
      body += fmt::format("  obligation begun at step {}: {}\n", x->began_at_step, x->obligation);
    }
    if (!x->error.empty()) body += "  error: " + x->error + "\n";
  }
  auto pictures = Screenshots(report, f);
  if (!pictures.empty()) {
    body += "\nscreenshots:\n";
    for (const auto& p : pictures) body += "  " + p.string() + "\n";
  }
  body += "\nreproduce: " + reproduce + "\n";
  return body;
}

}  // namespace

// Walks the text one code point at a time, copying, escaping or replacing each. The attribute flag
// matters for line feeds and tabs: an XML parser turns raw ones in an attribute value into spaces,
// so there they become character references, while element text keeps them as they are.
std::string XmlEscape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Each pass consumes r.size bytes, so the loop relies on Decode reporting at least one byte
    // for invalid input too.
    utf8::Rune r = utf8::Decode(text);
    std::string_view bytes = text.substr(0, r.size);
    text.remove_prefix(r.size);
    char32_t c = r.value;
    // The gaps are most control characters, the surrogates D800 to DFFF, and FFFE and FFFF. XML
    // 1.0 forbids these even as character references, so escaping cannot save them: an escape
    // character 0x1B in a coloured message becomes the replacement character U+FFFD.
    bool allowed = r.valid && (c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                               (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000);
    if (!allowed) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\r': out += "&#13;"; break;  // a raw CR would be read as a line feed
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default: out += bytes;
    }
  }
  return out;
}

// Builds the document in one string. The totals are worked out first because they stand in the
// opening tags, before the test cases they count.
std::string JUnitXml(std::string_view program, const testrun::Settings& s,
                     const testrun::RunReport& report) {
  // Points into report.outcome.findings, which outlives the map. Should a property occur twice,
  // the later finding replaces the earlier one and the pair counts as one failure.
  std::map<std::string, const runner::Finding*> findings;
  for (const auto& f : report.outcome.findings) findings[f.property] = &f;
  const bool aborted = report.status == testrun::kStatusAborted;
  // An aborted run adds the "(run)" case written at the end, so five properties give tests="6" and
  // errors="1".
  const size_t tests = report.properties.size() + (aborted ? 1 : 0);
  const size_t failures = findings.size();
  // The properties are judged together during one run and have no times of their own, so the suite
  // and each test case carry the length of the run.
  const std::string time = Seconds(report.ended - report.started);
  const std::string suite = fs::path(s.spec).filename().string();
  const std::string classname = "marrowtide." + fs::path(s.spec).stem().string();
  const std::string reproduce = ReproduceCommand(program, s, report);

  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<testsuites" + Attr("name", "marrowtide") + Attr("tests", std::to_string(tests)) +
       Attr("failures", std::to_string(failures)) + Attr("errors", aborted ? "1" : "0") +
       Attr("time", time) + ">\n";
  x += "  <testsuite" + Attr("name", suite) + Attr("tests", std::to_string(tests)) +
       Attr("failures", std::to_string(failures)) + Attr("errors", aborted ? "1" : "0") +
       Attr("skipped", "0") + Attr("time", time) + Attr("timestamp", Timestamp(report.started)) + ">\n";
  x += "    <properties>\n";
  auto property = [&x](std::string_view name, std::string_view value) {
    x += "      <property" + Attr("name", name) + Attr("value", value) + "/>\n";
  };
  property("spec", report.spec.string());
  property("platform", s.platform);
  property("bundle_id", s.bundle_id);
  property("seed", std::to_string(report.seed));
  property("steps", std::to_string(report.outcome.step_count));
  property("status", report.status);
  property("run_dir", fs::absolute(report.directory).string());
  x += "    </properties>\n";
  // Follows the report's property list rather than the findings, so properties that held appear as
  // passed test cases.
  for (const std::string& name : report.properties) {
    x += "    <testcase" + Attr("name", name) + Attr("classname", classname) + Attr("time", time);
    auto it = findings.find(name);
    if (it == findings.end()) {
      x += "/>\n";
      continue;
    }
    const runner::Finding& f = *it->second;
    // The first exception's class serves as the failure type, for example TypeError; a property
    // violated without one gets PropertyViolation.
    std::string type = f.exceptions.empty() ? "PropertyViolation" : f.exceptions.front().class_name;
    x += ">\n      <failure" + Attr("message", FailureMessage(f)) + Attr("type", type) + ">" +
         XmlEscape(FailureBody(report, f, reproduce)) + "</failure>\n    </testcase>\n";
  }
  // The abort is reported as an error on a case of its own, apart from the property failures,
  // which are still listed above it.
  if (aborted) {
    x += "    <testcase" + Attr("name", "(run)") + Attr("classname", classname) + Attr("time", time) +
         ">\n      <error" + Attr("message", report.error) + Attr("type", "RunAborted") + ">" +
         XmlEscape(report.error + "\n\nreproduce: " + reproduce + "\n") + "</error>\n    </testcase>\n";
  }
  x += "  </testsuite>\n</testsuites>\n";
  return x;
}

Status WriteJUnit(const fs::path& path, std::string_view program, const testrun::Settings& s,
                  const testrun::RunReport& report) {
  // The document is complete in memory before the file is written; a failure names the path in its
  // message.
  if (auto st = WriteFileAtomic(path, JUnitXml(program, s, report)); !st) {
    return Wrap(st.error(), "write junit {}", path.string());
  }
  return Ok();
}

}  // namespace marrowtide::report
