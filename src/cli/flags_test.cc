/*
 * Checks integer and bool parsing, the usage listing and argument parsing against fixed
 * expectations. Reference pairs come from a JSON file that is loaded once. Each parse case from it
 * gets a fresh options struct and FlagSet, because targets keep what was written to them, and is
 * judged by the error, the printed text, the flag values and the leftover arguments. Other cases
 * use inline tables and Sample, a small set with string, duration, int and bool flags. The JSON
 * path is relative, so the tests must run from the directory that holds testdata.
 */
#include "cli/flags.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "cli/options.h"

namespace marrowtide::cli {
namespace {

using std::chrono::seconds;

// Reference pairs kept in testdata/flags.json.
simdjson::dom::element Vectors(std::string_view section) {
  // Both are static because root points into memory owned by parser and would dangle if parser
  // went away. The first call loads the file and later calls reuse the same document.
  static simdjson::dom::parser parser;
  static simdjson::dom::element root = parser.load("testdata/flags.json");
  return root[section];
}

std::vector<std::string> Strings(simdjson::dom::array a) {
  std::vector<std::string> out;
  for (auto s : a) out.emplace_back(std::string_view(s));
  return out;
}

TEST(ParseInt64, MatchesReferenceVectors) {
  for (auto c : Vectors("int_parse").get_array()) {
    const std::string_view in = c["in"];
    const IntParse got = ParseInt64(in);
    const std::string_view error = c["error"];
    // An error text other than these two counts as a range error, so a new kind of error in the
    // file would be checked against kRange.
    const IntError want = error.empty()                 ? IntError::kNone
                          : error == "invalid syntax"   ? IntError::kSyntax
                                                        : IntError::kRange;
    EXPECT_EQ(got.error, want) << in;
    // The value is compared on failures as well: 0 for bad syntax, the clamped limit for a range
    // error.
    EXPECT_EQ(got.value, int64_t(c["value"])) << in;
  }
}

// "0o_7" passes because the prefix counts as a digit before the underscore. "0b2" fails since 2 is
// not below the base. "-0x8000000000000000" has magnitude 2^63, which only the negative side
// admits.
TEST(ParseInt64, PrefixAndUnderscoreRules) {
  struct Case {
    std::string in;
    int64_t value;
    IntError error;
  } cases[] = {
      {"0B11", 3, IntError::kNone},
      {"0o_7", 7, IntError::kNone},
      {"0_7", 7, IntError::kNone},  // a leading 0 is a base prefix too
      {"0x", 0, IntError::kSyntax},
      {"0b2", 0, IntError::kSyntax},
      {"1_", 0, IntError::kSyntax},
      {"-", 0, IntError::kSyntax},
      {"0x7fffffffffffffff", INT64_MAX, IntError::kNone},
      {"-0x8000000000000000", INT64_MIN, IntError::kNone},
      {"0xffffffffffffffffff", INT64_MAX, IntError::kRange},
  };
  for (const auto& c : cases) {
    const IntParse got = ParseInt64(c.in);
    EXPECT_EQ(got.error, c.error) << c.in;
    EXPECT_EQ(got.value, c.value) << c.in;
  }
}

TEST(ParseBool, AcceptsTheUsualSpellingsOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(f), false) << f;
  }
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) EXPECT_EQ(ParseBool(bad), std::nullopt);
}

// Whole listings are compared byte for byte, so changing a flag's name, help text or listed
// default also requires a change to the reference text.
TEST(FlagSet, ListingsMatchReferenceVectors) {
  {
    std::ostringstream err;
    TestOptions opts;
    FlagSet flags("test", err);
    RegisterTestFlags(flags, opts);
    flags.PrintUsage();
    EXPECT_EQ(err.str(), std::string_view(Vectors("flag_listing_test")));
  }
  {
    std::ostringstream err;
    InspectOptions opts;
    FlagSet flags("inspect", err);
    RegisterInspectFlags(flags, opts);
    flags.PrintUsage();
    EXPECT_EQ(err.str(), std::string_view(Vectors("flag_listing_inspect")));
  }
}

// Parses each case's arguments with the command's flag set and compares the
// error, what was printed, every flag's value afterwards and the rest.
template <typename Options, typename RegisterFn>
void CheckParseVectors(std::string_view section, std::string_view name, RegisterFn reg) {
  for (auto c : Vectors(section).get_array()) {
    const std::vector<std::string> args = Strings(c["args"]);
    const std::string label = ::testing::PrintToString(args);
    std::ostringstream err;
    Options opts;
    FlagSet flags(std::string(name), err);
    reg(flags, opts);
    const Status st = flags.Parse(args);
    const std::string_view want_error = c["error"];
    if (want_error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // success value.
      EXPECT_TRUE(st.has_value()) << label << ": " << st.error().message();
    } else {
      // ASSERT returns from this helper, which skips the section's remaining cases; it also keeps
      // the next line from reading an error that is not there.
      ASSERT_FALSE(st.has_value()) << label;
      EXPECT_EQ(st.error().message(), want_error) << label;
    }
    EXPECT_EQ(err.str(), std::string_view(c["stderr"])) << label;
    for (auto [key, value] : c["values"].get_object()) {
      EXPECT_EQ(flags.ValueText(key), std::string(std::string_view(value))) << label << " " << key;
    }
    EXPECT_EQ(flags.Args(), Strings(c["rest"])) << label;
  }
}

TEST(FlagSet, TestFlagParsingMatchesReferenceVectors) {
  CheckParseVectors<TestOptions>("flag_parse_test", "test", RegisterTestFlags);
}

TEST(FlagSet, InspectFlagParsingMatchesReferenceVectors) {
  CheckParseVectors<InspectOptions>("flag_parse_inspect", "inspect", RegisterInspectFlags);
}

// A small set with every kind, for the cases the vectors leave out.
struct Sample {
  std::ostringstream err;
  std::string name;
  Duration wait{};
  int64_t count = 0;
  bool verbose = false, x = false;
  // Holds a reference to err and, after the constructor body, pointers to the members above, so it
  // is declared last and destroyed first.
  FlagSet flags{"sample", err};
  Sample() {
    flags.StringVar(&name, "name", "", "the `file` to load");
    flags.DurationVar(&wait, "wait", seconds(1), "how long\nto wait");
    flags.IntVar(&count, "count", 3, "how many");
    flags.BoolVar(&verbose, "verbose", true, "say more");
    flags.BoolVar(&x, "x", false, "short");
  }
};

// Entries come in map order, not registration order. -name and -x show no default since "" and
// false are the zero texts, and -x keeps its help on one line because its line start is just 4
// characters.
TEST(FlagSet, ListingNamesBackQuotedWordsAndIndentsMultiLineHelp) {
  Sample s;
  s.flags.PrintUsage();
  EXPECT_EQ(s.err.str(),
            "Usage of sample:\n"
            "  -count int\n    \thow many (default 3)\n"
            "  -name file\n    \tthe file to load\n"
            "  -verbose\n    \tsay more (default true)\n"
            "  -wait duration\n    \thow long\n    \tto wait (default 1s)\n"
            "  -x\tshort\n");
}

TEST(FlagSet, ListingWithoutASetName) {
  std::ostringstream err;
  FlagSet flags("", err);
  flags.PrintUsage();
  EXPECT_EQ(err.str(), "Usage:\n");
}

TEST(FlagSet, BoolFlagsTakeNoSeparateValue) {
  Sample s;
  ASSERT_TRUE(s.flags.Parse(std::vector<std::string>{"-x", "false", "-count", "4"}));
  EXPECT_TRUE(s.x);
  EXPECT_EQ(s.count, 3);  // "false" ended the flags
  EXPECT_EQ(s.flags.Args(), (std::vector<std::string>{"false", "-count", "4"}));
}

TEST(FlagSet, ValuesByEqualsOrNextArgumentAndLastWins) {
  Sample s;
  // Traced in order: -name first takes "-x", then --name=a=b replaces it; 1m30s is 90 seconds;
  // 0x_ff is 15 * 16 + 15 = 255; "--" is dropped and the word after it is left alone.
  ASSERT_TRUE(s.flags.Parse(std::vector<std::string>{
      "--verbose=0", "-name", "-x", "--wait=1m30s", "-count=0x_ff", "--name=a=b", "--", "-x"}));
  EXPECT_FALSE(s.verbose);
  EXPECT_FALSE(s.x);  // "-x" after -name was its value, and after "--" a word
  EXPECT_EQ(s.name, "a=b");
  EXPECT_EQ(s.wait, seconds(90));
  EXPECT_EQ(s.count, 255);
  EXPECT_EQ(s.flags.Args(), std::vector<std::string>{"-x"});
}

TEST(FlagSet, ComplaintsForEachKind) {
  // "-help=1" still counts as help since the value is cut off before the lookup, and the tab in
  // "-name\t" stays part of the name, so no flag matches.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-count"}, "flag needs an argument: -count"},
      {{"-count="}, "invalid value \"\" for flag -count: parse error"},
      {{"-wait", "1d"}, "invalid value \"1d\" for flag -wait: parse error"},
      {{"-x=maybe"}, "invalid boolean value \"maybe\" for -x: parse error"},
      {{"-x="}, "invalid boolean value \"\" for -x: parse error"},
      {{"-name\t=v"}, "flag provided but not defined: -name\t"},
      {{"--=v"}, "bad flag syntax: --=v"},
      {{"-help=1"}, "flag: help requested"},
  };
  for (const auto& c : cases) {
    Sample s;
    const Status st = s.flags.Parse(c.args);
    ASSERT_FALSE(st.has_value()) << c.error;
    EXPECT_EQ(st.error().message(), c.error);
    // The complaint (none for help) comes first, then the listing.
    const std::string printed = s.err.str();
    const std::string want_start =
        c.error == "flag: help requested" ? "Usage of sample:\n" : c.error + "\nUsage of sample:\n";
    EXPECT_TRUE(printed.starts_with(want_start)) << printed;
  }
}

// The lookup finds the registered "h" before the built-in help names are tried, so no listing is
// printed and Parse succeeds.
TEST(FlagSet, DefinedHelpFlagIsAnOrdinaryFlag) {
  std::ostringstream err;
  bool help = false;
  FlagSet flags("own", err);
  flags.BoolVar(&help, "h", false, "show help");
  ASSERT_TRUE(flags.Parse(std::vector<std::string>{"-h"}));
  EXPECT_TRUE(help);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace marrowtide::cli
