/*
 * Turns a structured log record into one line of text and hands it to an OutputWriter. FormatLine
 * builds the line from an optional level prefix, the escaped message and key=value pairs, with
 * ValueText choosing the notation by the value's type. Handle passes the finished line on in a
 * single Write, whose error it returns.
 */
#include "base/progress_log.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "base/text.h"

namespace marrowtide {

std::string LevelName(int level) {
  auto named = [](std::string_view base, int diff) {
    return diff == 0 ? std::string(base) : fmt::format("{}{:+d}", base, diff);
  };
  // Each test catches whatever lies below the next named level, so levels under DEBUG get a
  // negative offset and those above ERROR a positive one.
  if (level < kLevelInfo) return named("DEBUG", level - kLevelDebug);
  if (level < kLevelWarn) return named("INFO", level - kLevelInfo);
  if (level < kLevelError) return named("WARN", level - kLevelWarn);
  return named("ERROR", level - kLevelError);
}

namespace {

// Shortest round-trip digits, in exponent form when the decimal exponent is
// below -4 or at least 6 (1e+06, 1.5e-05), else plain (123456, 0.0001).
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char sci[64];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(end - sci));
  // The exponent is read back from the scientific text: 1.5e-05 gives -5 and is returned as it is,
  // while 1.23456e+05 gives 5 and is formatted again as 123456.
  int exp = std::atoi(std::string(text.substr(text.find('e') + 1)).c_str());
  if (exp < -4 || exp >= 6) return std::string(text);
  char fixed[64];
  auto fixed_end = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed).ptr;
  return std::string(fixed, fixed_end);
}

struct ValueText {
  std::string operator()(const std::string& s) const { return Quote(s); }
  std::string operator()(int64_t v) const { return fmt::format("{}", v); }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(double v) const { return FormatFloat(v); }
  std::string operator()(Duration d) const { return FormatDuration(d); }
  // An error's text often carries what an app or a page said.
  std::string operator()(const marrowtide::Error& e) const { return EscapeControl(e.message()); }
};

}  // namespace

std::string FormatAttrValue(const AttrValue& value) { return std::visit(ValueText{}, value); }

std::string ProgressHandler::FormatLine(const LogRecord& record) {
  std::string line;
  // For integers this means kLevelWarn or higher, so a level such as kLevelInfo + 3 gets no
  // prefix.
  if (record.level > kLevelWarn - 1) {
    std::string name = LevelName(record.level);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    line += name;
    line += ": ";
  }
  // Escaping keeps a newline inside the message from splitting the record over two lines.
  line += EscapeControl(record.message);
  for (const Attr& attr : record.attrs) {
    line += ' ';
    line += attr.key;
    line += '=';
    line += FormatAttrValue(attr.value);
  }
  line += '\n';
  return line;
}

Status ProgressHandler::Handle(const LogRecord& record) {
  return writer_->Write(FormatLine(record));
}

Logger NewProgressLogger(std::shared_ptr<OutputWriter> writer) {
  return Logger(std::make_shared<ProgressHandler>(std::move(writer), kLevelInfo));
}

}  // namespace marrowtide
