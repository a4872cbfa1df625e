/*
 * Checks ConsoleLevel and the four decoders on literal text, with no browser and no state shared
 * between tests. The larger tests are tables: a row holds a name, an input and the wanted fields,
 * and the name is attached to the checks so that a failure tells which row broke. Rows about
 * thrown errors go through Thrown, which wraps their details in the same id, time and stack
 * frames, so a row spells out only what sets it apart.
 */
#include "driver/chrome/cdp_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marrowtide::driver::chrome {
namespace {

// The shapes below are what Chromium sends, cut down to the fields read.

TEST(ConsoleLevel, MapsTheConsoleTypesToLevels) {
  struct Case {
    std::string_view type, level;
  };
  // The vector is a temporary, but as the range itself it lives until the loop ends. The last two
  // rows have no branch of their own in ConsoleLevel; "" is also what it gets when the params have
  // no type.
  for (const Case& c : std::vector<Case>{
           {"error", "E"},
           {"assert", "E"},  // a failed console.assert, as the browser's console shows it
           {"warning", "W"},
           {"debug", "D"},
           {"log", "I"},
           {"info", "I"},
           {"table", "I"},
           {"", "I"},
       }) {
    EXPECT_EQ(ConsoleLevel(c.type), c.level) << c.type;
  }
}

TEST(DecodeConsoleCall, JoinsTheArgumentsPassedByValue) {
  struct Case {
    std::string name, params;
    // Filled in member order: time, level, tag, message.
    LogEntry want;
  };
  // In the first row the object with only an objectId and the undefined are skipped without a
  // space. The null adds an empty part between two separators, hence the two spaces after 1, and
  // {"k": [1, 2]} loses its inner spaces. The time 1700000000123.7 is cut to ...123, not rounded
  // up.
  for (const Case& c : std::vector<Case>{
           {"strings as they are, others as JSON; references and undefined left out",
            R"({"type":"log","timestamp":1700000000123.7,"args":[
                 {"type":"string","value":"a \"b\""},{"type":"number","value":1},
                 {"type":"object","objectId":"7"},{"type":"undefined"},
                 {"type":"object","subtype":"null","value":null},
                 {"type":"object","value":{"k": [1, 2]}},{"type":"boolean","value":true}]})",
            {1700000000123, "I", "console", "a \"b\" 1  {\"k\":[1,2]} true"}},
           {"no arguments", R"({"type":"error","timestamp":5,"args":[]})",
            {5, "E", "console", ""}},
           {"no args field or timestamp", R"({"type":"warning"})", {0, "W", "console", ""}},
       }) {
    auto got = DecodeConsoleCall(c.params);
    // Ends the whole test on a parse failure, since got-> below needs a value; the EXPECT lines
    // after it let the remaining fields and rows still be checked.
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->unix_millis, c.want.unix_millis) << c.name;
    EXPECT_EQ(got->level, c.want.level) << c.name;
    EXPECT_EQ(got->tag, c.want.tag) << c.name;
    EXPECT_EQ(got->message, c.want.message) << c.name;
  }
}

// A fragment that begins at a key, not a whole object, so that Thrown can place it after other
// members. Positions count from 0, and the second frame has no function name.
constexpr std::string_view kFrames =
    R"("stackTrace":{"callFrames":[
         {"functionName":"f","url":"file:///app.js","lineNumber":2,"columnNumber":8},
         {"functionName":"","url":"file:///app.js","lineNumber":0,"columnNumber":0}]})";
// The text expected for kFrames: 2 and 8 become 3:9, 0 and 0 become 1:1, and the empty name
// becomes <anonymous>. It has no newline at the end, so rows with a line in front add one.
constexpr std::string_view kFramesText =
    "    at f (file:///app.js:3:9)\n    at <anonymous> (file:///app.js:1:1)";

// details must be at least one "key":value member, without outer braces or a trailing comma,
// because a comma and kFrames follow; an empty text would leave two commas in a row, which is not
// JSON. The closing braces end exceptionDetails and then the params. The .2 of the timestamp is
// dropped, so the rows want 1700000000456.
std::string Thrown(std::string_view details) {
  return std::string(R"({"timestamp":1700000000456.2,"exceptionDetails":{"exceptionId":3,)") +
         std::string(details) + "," + std::string(kFrames) + "}}";
}

// Some rows use the raw string delimiter j because their JSON holds a bracket directly followed by
// a quote, as in "Uncaught (in promise)", which would end a plain raw string early.
TEST(DecodeExceptionThrown, ReadsTheErrorAsThePageWouldRecordIt) {
  struct Case {
    std::string name, params;
    // Filled in member order: class name, message, stack trace, time.
    Exception want;
  };
  // Made a std::string because rows join it to literals with +, and a string_view does not convert
  // implicitly to the string member.
  const std::string frames(kFramesText);
  // The three groups match the three ways through ThrownError. "(in promise)" in the text turns
  // the fallback class "Error" into "UnhandledRejection", but a name in the text wins: "Uncaught
  // (in promise) Error: boom" wants class "Error". "3x: y" is not split, since a name cannot start
  // with a digit, so all of it is the message. Only a split text is repeated above the frames;
  // "Script error." leaves them alone.
  for (const Case& c : std::vector<Case>{
           // An Error object: its description is its stack.
           {"error with a stack",
            Thrown(R"j("text":"Uncaught","exception":{"type":"object","subtype":"error",
                 "className":"TypeError",
                 "description":"TypeError: x is not a function\n    at f (file:///app.js:3:9)"})j"),
            {"TypeError", "x is not a function",
             "TypeError: x is not a function\n    at f (file:///app.js:3:9)", 1700000000456}},
           {"error whose description has no stack takes the frames",
            Thrown(R"("text":"Uncaught","exception":{"type":"object","subtype":"error",
                 "className":"RangeError","description":"RangeError: too far"})"),
            {"RangeError", "too far", frames, 1700000000456}},
           {"error with its name alone",
            Thrown(R"("text":"Uncaught","exception":{"type":"object","subtype":"error",
                 "className":"Error","description":"Error"})"),
            {"Error", "", frames, 1700000000456}},
           {"error whose first line is not Name: message keeps its class",
            Thrown(R"("text":"Uncaught","exception":{"type":"object","subtype":"error",
                 "className":"MyError","description":"went wrong"})"),
            {"MyError", "went wrong", frames, 1700000000456}},
           {"error without a class name",
            Thrown(R"("text":"Uncaught","exception":{"type":"object","subtype":"error",
                 "description":"went wrong"})"),
            {"Error", "went wrong", frames, 1700000000456}},
           // Other thrown values.
           {"thrown string",
            Thrown(R"("text":"Uncaught","exception":{"type":"string","value":"oops"})"),
            {"Error", "oops", frames, 1700000000456}},
           {"thrown object by value",
            Thrown(R"("text":"Uncaught","exception":{"type":"object","value":{"a": 1}})"),
            {"Error", "{\"a\":1}", frames, 1700000000456}},
           {"rejected with a number",
            Thrown(R"j("text":"Uncaught (in promise)",
                 "exception":{"type":"number","value":42,"description":"42"})j"),
            {"UnhandledRejection", "42", frames, 1700000000456}},
           {"rejected with undefined",
            Thrown(R"j("text":"Uncaught (in promise)","exception":{"type":"undefined"})j"),
            {"UnhandledRejection", "undefined", frames, 1700000000456}},
           {"thrown object by reference gives its description",
            Thrown(R"("text":"Uncaught","exception":{"type":"object","className":"Object",
                 "description":"Object","objectId":"9"})"),
            {"Error", "Object", frames, 1700000000456}},
           // Muted scripts (another origin, file://): only the text and frames.
           {"muted error",
            Thrown(R"("text":"Uncaught TypeError: Cannot read properties of null")"),
            {"TypeError", "Cannot read properties of null",
             "TypeError: Cannot read properties of null\n" + frames, 1700000000456}},
           {"muted text that does not start with a name",
            Thrown(R"("text":"Uncaught Script error.")"),
            {"Error", "Script error.", frames, 1700000000456}},
           {"muted text whose head is not an identifier",
            Thrown(R"("text":"Uncaught 3x: y")"), {"Error", "3x: y", frames, 1700000000456}},
           {"muted rejection", Thrown(R"("text":"Uncaught (in promise) boom")"),
            {"UnhandledRejection", "boom", frames, 1700000000456}},
           {"muted named rejection",
            Thrown(R"("text":"Uncaught (in promise) Error: boom")"),
            {"Error", "boom", "Error: boom\n" + frames, 1700000000456}},
       }) {
    auto got = DecodeExceptionThrown(c.params);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    // The id comes from Thrown and is read apart from the error itself, so it is 3 whichever way
    // the row takes.
    EXPECT_EQ(got->id, 3) << c.name;
    EXPECT_EQ(got->exception.class_name, c.want.class_name) << c.name;
    EXPECT_EQ(got->exception.message, c.want.message) << c.name;
    EXPECT_EQ(got->exception.stack_trace, c.want.stack_trace) << c.name;
    EXPECT_EQ(got->exception.unix_millis, c.want.unix_millis) << c.name;
  }
}

TEST(DecodeExceptionThrown, FormerBugs) {
  // Frames of an evaluated script have no url; they read <anonymous>, as
  // the browser's own stacks do, rather than "( :1:5)".
  auto got = DecodeExceptionThrown(
      R"({"timestamp":1,"exceptionDetails":{"exceptionId":1,"text":"Uncaught",
          "exception":{"type":"string","value":"x"},
          "stackTrace":{"callFrames":[
            {"functionName":"g","url":"","lineNumber":0,"columnNumber":4}]}}})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->exception.stack_trace, "    at g (<anonymous>:1:5)");
}

TEST(DecodeExceptionThrown, ParamsWithoutDetailsGiveAnEmptyRecord) {
  auto got = DecodeExceptionThrown(R"({"timestamp":12})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, 0);
  // The timestamp 12 in the params is not taken over, because ThrownError returns before reading
  // it; the record equals a default one, with time 0.
  EXPECT_EQ(got->exception, Exception{});
}

TEST(DecodeExceptionRevoked, GivesTheRevokedId) {
  auto got =
      DecodeExceptionRevoked(R"({"reason":"Handler added to rejected promise","exceptionId":7})");
  ASSERT_TRUE(got);
  // Only exceptionId is read; the reason beside it has no effect.
  EXPECT_EQ(*got, 7);
}

TEST(DecodeEvaluation, GivesTheValueOrWhatWasThrown) {
  struct Case {
    std::string name, reply;
    std::string value;
    // Empty means that nothing was thrown, which differs from a thrown empty text. The decoder
    // fills one of the two fields, so rows with an exception want an empty value.
    std::optional<std::string> exception;
  };
  // The row with a thrown error also holds a result, which must be passed over in favour of
  // exceptionDetails; its description is cut at the newline, so the stack line does not appear.
  // The last row has details with no text at all and gets the fixed word.
  for (const Case& c : std::vector<Case>{
           {"number", R"({"result":{"type":"number","value":3}})", "3", {}},
           {"object, minified", R"({"result":{"type":"object","value":{"a": [1, "x"]}}})",
            R"({"a":[1,"x"]})", {}},
           {"undefined", R"({"result":{"type":"undefined"}})", "null", {}},
           {"thrown error: the text and the description's first line",
            R"({"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught",
                "exception":{"description":"Error: boom\n    at <anonymous>:1:7"}}})",
            "", "Uncaught Error: boom"},
           {"text alone", R"({"exceptionDetails":{"text":"Uncaught SyntaxError: bad"}})", "",
            "Uncaught SyntaxError: bad"},
           {"description alone", R"({"exceptionDetails":{"exception":{"description":"boom"}}})",
            "", "boom"},
           {"neither", R"({"exceptionDetails":{}})", "", "exception"},
       }) {
    auto got = DecodeEvaluation(c.reply);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->value, c.value) << c.name;
    EXPECT_EQ(got->exception, c.exception) << c.name;
  }
}

// Errors.

TEST(CdpEvents, TextThatIsNotJsonIsAnError) {
  // Covers no text at all, an object left open, bare words and a key without its value.
  for (std::string_view bad : {"", "{", "not json", R"({"a":})"}) {
    auto console = DecodeConsoleCall(bad);
    ASSERT_FALSE(console) << bad;
    // Only the prefix is compared, as the rest of the message depends on the parser's wording. The
    // ASSERT before it matters, because error() may be read only when there is no value.
    EXPECT_TRUE(console.error().message().starts_with("decode reply: "))
        << console.error().message();
    // The other three decoders start with the same Parse call, so it is enough here to see that
    // they pass the failure on.
    EXPECT_FALSE(DecodeExceptionThrown(bad)) << bad;
    EXPECT_FALSE(DecodeExceptionRevoked(bad)) << bad;
    EXPECT_FALSE(DecodeEvaluation(bad)) << bad;
  }
}

}  // namespace
}  // namespace marrowtide::driver::chrome
