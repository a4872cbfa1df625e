// Decoding of what the page tells the web driver through the DevTools
// protocol: console calls become log entries, uncaught errors become the
// records the page itself would have made, and an evaluation's reply
// becomes its value or the text of what it threw. Pure functions of the
// JSON text, so they need no browser. Each returns a "decode reply: ..."
// error for text that is not JSON; fields that are missing or mistyped
// read as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/protocol.h"
#include "base/error.h"
#include "driver/driver.h"

namespace marrowtide::driver::chrome {

// The log level of a console call's type: "E" for error and a failed
// assert (as the browser's own console shows it; the loop keeps only "E"
// and above), "W" for warning, "D" for debug, "I" for everything else.
std::string_view ConsoleLevel(std::string_view type);

// The params of Runtime.consoleAPICalled as a log entry tagged "console".
// The message is the arguments passed by value joined by spaces: strings
// as they are, other values as JSON, null as nothing; objects passed by
// reference and undefined are left out.
Result<LogEntry> DecodeConsoleCall(std::string_view params);

// One uncaught error or unhandled rejection of the page.
struct ThrownException {
  int64_t id = 0;  // the browser's exception id, which a revocation names
  Exception exception;
};

// The params of Runtime.exceptionThrown, read as the page itself would have
// recorded the error: an Error gives its name, message and stack; another
// thrown value gives class "Error", or "UnhandledRejection" for a rejected
// promise, and the value's text. For a script the browser mutes (another
// origin, every file:// script) the event holds only the text "Uncaught
// TypeError: ..." and the stack frames, which are read instead. Params
// without exceptionDetails give an empty record.
Result<ThrownException> DecodeExceptionThrown(std::string_view params);

// The params of Runtime.exceptionRevoked: the id of a rejection that found
// its handler.
Result<int64_t> DecodeExceptionRevoked(std::string_view params);

// A script's value as JSON text ("null" for undefined), or the text of
// what it threw ("Uncaught Error: boom").
struct Evaluation {
  std::string value;
  std::optional<std::string> exception;
};

// The reply to Runtime.evaluate with returnByValue.
Result<Evaluation> DecodeEvaluation(std::string_view reply);

}  // namespace marrowtide::driver::chrome
