// A command-line flag set whose syntax, listing and messages follow the
// conventions users know from Go tools:
//
//   std::string spec;
//   FlagSet flags("test", std::cerr);
//   flags.StringVar(&spec, "spec", "", "path to the TypeScript spec (required)");
//   if (auto st = flags.Parse(args); !st) return st;   // complaint already printed
//   for (const auto& word : flags.Args()) ...           // what follows the flags
//
// Syntax: -name or --name, the value after '=' or in the next argument
// (bool flags take only the '=' form), parsing stops at the first non-flag,
// at a lone "-", or after "--". The last occurrence of a flag wins.
// Problems are returned as errors and also written, followed by the usage
// listing, to the output stream; -h, -help and --help print the listing and
// return "flag: help requested". Nothing here ends the process.
//
// Not thread-safe. Registered targets and the output stream must outlive the
// FlagSet.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace marrowtide::cli {

// How an integer text failed to parse.
enum class IntError { kNone, kSyntax, kRange };

struct IntParse {
  int64_t value = 0;  // on kRange, the nearest representable value
  IntError error = IntError::kNone;
};

// A signed decimal integer; a 0x, 0o or 0b prefix (any case) or a leading 0
// selects base 16, 8 or 2; underscores may separate digits (and follow a
// base prefix). "+" or "-" may lead.
IntParse ParseInt64(std::string_view s);

// 1, t, T, TRUE, true, True and the matching false forms.
std::optional<bool> ParseBool(std::string_view s);

class FlagSet {
 public:
  FlagSet(std::string name, std::ostream& output);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Registration sets *target to the default at once. A usage text may name
  // the listing's type word in back quotes ("load `file`"). Names are unique;
  // registering one twice is a programming error and aborts.
  void StringVar(std::string* target, std::string name, std::string default_value,
                 std::string usage);
  void DurationVar(Duration* target, std::string name, Duration default_value,
                   std::string usage);
  void IntVar(int64_t* target, std::string name, int64_t default_value, std::string usage);
  void BoolVar(bool* target, std::string name, bool default_value, std::string usage);
  // A flag that may be given many times: each occurrence appends its value
  // (empty by default; "The last occurrence wins" does not hold for it).
  void StringListVar(std::vector<std::string>* target, std::string name, std::string usage);

  // Parses the arguments that follow the command word. May be called once.
  [[nodiscard]] Status Parse(std::span<const std::string> args);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }

  // "Usage of <name>:" and one entry per flag in name order.
  void PrintUsage() const;
  // The entries alone.
  void PrintDefaults() const;

  // The current value of a flag in its listing form (5m0s, 16, true), or
  // nullopt for an unknown name.
  std::optional<std::string> ValueText(std::string_view name) const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string default_text;
    // The order is relied on by TypeWord and ZeroText.
    std::variant<std::string*, Duration*, int64_t*, bool*, std::vector<std::string>*> target;
  };

  void Register(Flag flag);
  // Parses one flag from the front of args_; false when flags have ended.
  Result<bool> ParseOne();
  // Writes the complaint and the listing, and returns the complaint.
  std::unexpected<Error> Fail(std::string message) const;
  static std::string Text(const Flag& flag);
  // "string", "duration", "int", "value" for a list, or nothing for a bool
  // flag.
  static std::string_view TypeWord(const Flag& flag);
  // The zero value's text; a default equal to it is not listed.
  static std::string_view ZeroText(const Flag& flag);
  // Sets the flag from text; the reason ("parse error", "value out of range")
  // when the text is not a value of the flag's type.
  static std::optional<std::string> Set(const Flag& flag, std::string_view text);

  std::string name_;
  std::ostream& output_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::string> args_;
};

}  // namespace marrowtide::cli
