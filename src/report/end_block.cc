/*
 * Builds the closing text of a test run from its settings and report, without printing or touching
 * the run's files. EndBlock puts a FindingLine per finding first, then the commands from
 * ReproduceCommand and InspectCommand, whose free-form words go through ShellQuote. Text taken
 * from exceptions and predicate errors is cut to a single line by OneLine, so one finding's
 * message cannot spread over the block.
 */
#include "report/end_block.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/text.h"
#include "trace/records.h"

namespace marrowtide::report {
namespace {

constexpr size_t kMaxMessageBytes = 200;

// Explicit ranges keep the answer independent of the locale; bytes of non-ASCII characters fall
// outside them and so force quotes.
bool PlainShellChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// The first line of a message, cut: a stack trace or a long text stays in
// the run directory.
std::string OneLine(std::string_view text) {
  // Without a line feed, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\n'));
  return trace::CutText(text, kMaxMessageBytes);
}

}  // namespace

std::string ShellQuote(std::string_view word) {
  // all_of is true for an empty word, which unquoted would vanish from the command line; the first
  // test sends it on to become a pair of quotes.
  if (!word.empty() && std::all_of(word.begin(), word.end(), PlainShellChar)) {
    return std::string(word);
  }
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoted part is closed, an escaped
      // quote added and a new part opened.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string ReproduceCommand(std::string_view program, const testrun::Settings& s,
                             const testrun::RunReport& report) {
  // The report's spec path wins; the one from the settings serves when the report has none.
  std::string spec = report.spec.empty() ? s.spec : report.spec.string();
  std::string cmd = fmt::format("{} test --platform {} --spec {}", ShellQuote(program),
                                ShellQuote(s.platform), ShellQuote(spec));
  if (s.serve.empty()) {
    cmd += " --bundle-id " + ShellQuote(s.bundle_id);
  } else {
    // The server's port changes from run to run; the page within it does not.
    cmd += " --serve " + ShellQuote(s.serve);
    std::string_view url = s.bundle_id;
    size_t path = url.find('/', url.find("://") + 3);
    std::string_view page = path == std::string_view::npos ? "" : url.substr(path + 1);
    if (!page.empty()) cmd += " --bundle-id " + ShellQuote(page);
  }
  for (const std::string& origin : s.allow_origins) cmd += " --allow-origin " + ShellQuote(origin);
  if (!s.avd.empty()) cmd += " --avd " + ShellQuote(s.avd);
  cmd += fmt::format(" --seed {} --duration {}", report.seed, FormatDuration(s.duration));
  if (s.max_steps > 0) cmd += fmt::format(" --max-steps {}", s.max_steps);
  if (s.stop_on_violation) cmd += " --stop-on-violation";
  if (s.spec_memory_mib != testrun::kDefaultSpecMemoryMib) {
    cmd += fmt::format(" --spec-memory-limit {}", s.spec_memory_mib);
  }
  return cmd;
}

std::string InspectCommand(std::string_view program, const testrun::RunReport& report) {
  // Made absolute so the command also works from another working directory.
  return fmt::format("{} inspect {}", ShellQuote(program), ShellQuote(std::filesystem::absolute(report.directory).string()));
}

std::string FindingLine(const runner::Finding& f) {
  std::string line = fmt::format("{}: first at step {}", f.property, f.step);
  if (f.cause) line += fmt::format(", after {} at step {}", f.cause_label, f.cause_step);
  if (!f.exceptions.empty()) {
    const Exception& e = f.exceptions.front();
    line += "; " + e.class_name;
    if (!e.message.empty()) line += ": " + OneLine(e.message);
    // Only the first exception is spelled out; with two, the line ends in "(and 1 more)".
    if (f.exceptions.size() > 1) line += fmt::format(" (and {} more)", f.exceptions.size() - 1);
  }
  if (f.explanation && f.explanation->kind == "error") {
    line += "; predicate error: " + OneLine(f.explanation->error);
  }
  return line;
}

std::string EndBlock(std::string_view program, const testrun::Settings& settings,
                     const testrun::RunReport& report) {
  // An empty directory means there is no run to inspect, so neither command is printed.
  if (report.directory.empty()) return "";
  std::string out;
  if (!report.outcome.findings.empty()) {
    out += "\nviolated properties:\n";
    for (const auto& f : report.outcome.findings) out += "  " + FindingLine(f) + "\n";
  } else {
    out += "\n";
  }
  out += "reproduce: " + ReproduceCommand(program, settings, report) + "\n";
  out += "inspect:   " + InspectCommand(program, report) + "\n";
  return out;
}

}  // namespace marrowtide::report
