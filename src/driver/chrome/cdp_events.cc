/*
 * Turns the JSON text of DevTools events and replies into log entries, exception records and
 * evaluation results. Each Decode function parses its text, returns the parse error if that fails,
 * and otherwise looks up fields that default to empty or zero. Uncaught errors take the longest
 * path: DecodeExceptionThrown passes the root to ThrownError, which tells apart bare text, Error
 * objects and other values, with SplitNamed and StackText filling in the parts. Elements point
 * into the parsed document, so it must outlive their use.
 */
#include "driver/chrome/cdp_events.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "driver/chrome/cdp_json.h"

namespace marrowtide::driver::chrome {

namespace dom = simdjson::dom;

namespace {

// The text of an exception thrown by an evaluated script:
// "Uncaught Error: boom" from the details' text and the first line of the
// exception's description.
std::string ExceptionText(dom::element details) {
  std::string text = StringAt(details, "/text");
  std::string desc = StringAt(details, "/exception/description");
  if (auto nl = desc.find('\n'); nl != std::string::npos) desc.resize(nl);
  // With neither text nor description the fixed word is returned, so that a throw does not read as
  // an empty message.
  if (desc.empty()) return text.empty() ? "exception" : text;
  return text.empty() ? desc : text + " " + desc;
}

// "    at f (file:///app.js:3:9)" lines from a debugger stack trace, whose
// line and column numbers count from 0.
std::string StackText(dom::element details) {
  dom::array frames;
  // get() returns an error code, so true means failure, here and in the conditions below;
  // !...get(x) is the branch where x was filled.
  if (details.at_pointer("/stackTrace/callFrames").get_array().get(frames)) return {};
  std::string out;
  for (dom::element frame : frames) {
    std::string fn = StringAt(frame, "/functionName");
    std::string url = StringAt(frame, "/url");  // empty for an evaluated script
    // The newline goes between frames only; a caller that puts a line in front adds its own.
    if (!out.empty()) out += '\n';
    out += fmt::format("    at {} ({}:{}:{})", fn.empty() ? "<anonymous>" : fn,
                       url.empty() ? "<anonymous>" : url, NumberOrZero(frame, "/lineNumber") + 1,
                       NumberOrZero(frame, "/columnNumber") + 1);
  }
  return out;
}

// "Name: message" of an error's text, when it starts with an identifier.
bool SplitNamed(std::string_view text, std::string& name, std::string& message) {
  // Splits at the first ": ", so "TypeError: a: b" gives "TypeError" and "a: b". On false both
  // outputs are left untouched, and ThrownError relies on that for an empty message.
  size_t colon = text.find(": ");
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view head = text.substr(0, colon);
  auto ident = [](char c) {
    // The cast is needed because isalnum is undefined for negative values, which the bytes of
    // non-ASCII text can be where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  };
  if (std::isdigit(static_cast<unsigned char>(head[0])) ||
      !std::all_of(head.begin(), head.end(), ident)) {
    return false;
  }
  name = std::string(head);
  message = std::string(text.substr(colon + 2));
  return true;
}

Exception ThrownError(dom::element params) {
  dom::element details;
  // Returns before the timestamp is read, so the record is empty down to its time.
  if (params["exceptionDetails"].get(details)) return {};
  double ts = 0;
  IgnoreError(params["timestamp"].get_double().get(ts));
  Exception out{.unix_millis = static_cast<int64_t>(ts)};
  std::string text = StringAt(details, "/text");
  bool rejection = text.starts_with("Uncaught (in promise)");
  // Used only where the thrown thing brings no name of its own; a rejected TypeError stays a
  // TypeError.
  std::string plain_class = rejection ? "UnhandledRejection" : "Error";
  std::string frames = StackText(details);
  dom::element ex;
  if (details["exception"].get(ex)) {  // muted: only the text
    std::string_view rest = text;
    // The longer prefix must come first: "Uncaught" also matches a rejection and would leave "(in
    // promise) boom" as the message.
    for (std::string_view prefix : {"Uncaught (in promise)", "Uncaught"}) {
      if (rest.starts_with(prefix)) {
        rest.remove_prefix(prefix.size());
        break;
      }
    }
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    if (SplitNamed(rest, out.class_name, out.message)) {
      // The named line goes above the frames, giving the same layout as an Error's own stack.
      out.stack_trace = frames.empty() ? std::string(rest) : std::string(rest) + "\n" + frames;
    } else {
      out.class_name = plain_class;
      out.message = std::string(rest);
      out.stack_trace = frames;
    }
    return out;
  }
  if (StringAt(ex, "/subtype") == "error") {
    // The description is the error's stack, whose first line is
    // "Name: message" (or the name alone).
    std::string desc = StringAt(ex, "/description");
    std::string first = desc.substr(0, desc.find('\n'));
    if (!SplitNamed(first, out.class_name, out.message)) {
      out.class_name = StringAt(ex, "/className");
      // A description of just "Error" with class "Error" leaves the message empty instead of
      // repeating the name.
      if (first != out.class_name) out.message = first;
    }
    if (out.class_name.empty()) out.class_name = "Error";
    // A description of several lines already holds the stack; a single line has none, so the
    // frames are used.
    out.stack_trace = desc.find('\n') != std::string::npos ? desc : frames;
    return out;
  }
  out.class_name = plain_class;
  dom::element value;
  if (!ex["value"].get(value)) {
    // A string is copied without quotes, while {"a": 1} becomes {"a":1}. value_unsafe is allowed
    // because is_string was checked first.
    out.message = value.is_string() ? std::string(value.get_string().value_unsafe())
                                    : simdjson::minify(value);
  } else {
    out.message = StringAt(ex, "/description");
    if (out.message.empty()) out.message = StringAt(ex, "/type");  // undefined
  }
  out.stack_trace = frames;
  return out;
}

}  // namespace

std::string_view ConsoleLevel(std::string_view type) {
  if (type == "error" || type == "assert") return "E";
  if (type == "warning") return "W";
  if (type == "debug") return "D";
  return "I";
}

Result<LogEntry> DecodeConsoleCall(std::string_view params) {
  auto parsed = Parse(params);
  if (!parsed) return std::unexpected(parsed.error());
  dom::element root = (*parsed)->root;
  std::string message;
  dom::array args;
  if (!root["args"].get_array().get(args)) {
    bool first = true;
    for (dom::element arg : args) {
      dom::element value;
      if (arg["value"].get(value)) continue;  // objects by reference, undefined
      std::string part;
      if (value.is_string()) {
        part = std::string(value.get_string().value_unsafe());
      } else if (!value.is_null()) {
        part = simdjson::minify(value);
      }
      // The flag follows arguments kept, not seen: a skipped one adds no space, but null adds its
      // separator and an empty part, so 1, null, true reads "1  true".
      if (!first) message += ' ';
      message += part;
      first = false;
    }
  }
  double ts = 0;
  // Without a timestamp ts keeps its 0; the cast below drops fractions of a millisecond.
  IgnoreError(root["timestamp"].get_double().get(ts));
  return LogEntry{.unix_millis = static_cast<int64_t>(ts),
                  .level = std::string(ConsoleLevel(StringAt(root, "/type"))),
                  .tag = "console",
                  .message = std::move(message)};
}

Result<ThrownException> DecodeExceptionThrown(std::string_view params) {
  auto parsed = Parse(params);
  if (!parsed) return std::unexpected(parsed.error());
  dom::element root = (*parsed)->root;
  return ThrownException{.id = NumberOrZero(root, "/exceptionDetails/exceptionId"),
                         .exception = ThrownError(root)};
}

Result<int64_t> DecodeExceptionRevoked(std::string_view params) {
  auto parsed = Parse(params);
  if (!parsed) return std::unexpected(parsed.error());
  return NumberOrZero((*parsed)->root, "/exceptionId");
}

Result<Evaluation> DecodeEvaluation(std::string_view reply) {
  auto parsed = Parse(reply);
  if (!parsed) return std::unexpected(parsed.error());
  dom::element root = (*parsed)->root;
  dom::element details;
  // Checked before the result, because a reply for a script that threw can hold a result as well,
  // which would otherwise be returned as its value.
  if (!root["exceptionDetails"].get(details)) {
    return Evaluation{.exception = ExceptionText(details)};
  }
  dom::element value;
  // Applies to any result without a value field, so undefined and a real null both read "null".
  if (root.at_pointer("/result/value").get(value)) return Evaluation{.value = "null"};
  return Evaluation{.value = simdjson::minify(value)};
}

}  // namespace marrowtide::driver::chrome
