// Hand-written because the listing and every complaint are fixed texts that
// users and scripts see; no C++ flag library produces them.
#include "cli/flags.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace marrowtide::cli {
namespace {

// Sets the ASCII lowercase bit, so 'X' becomes 'x' and digits stay as they are. Only letters land
// in a..z, so a range check on the result admits nothing else.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores must sit between digits, or between a base prefix and a digit.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // Counting the prefix as a digit lets one underscore follow it: "0o_7" passes, while "0x__7"
    // fails on the second underscore.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // A digit must come just before, so a leading underscore and a doubled one both fail here; a
      // trailing one is caught by the final return.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

struct UintParse {
  uint64_t value = 0;
  IntError error = IntError::kNone;
};

// Unsigned magnitude with base detection; s carries no sign.
UintParse ParseMagnitude(std::string_view s) {
  if (s.empty()) return {0, IntError::kSyntax};
  const std::string_view whole = s;
  unsigned base = 10;
  // A prefix needs at least one character after it. "0x" alone takes the last branch, where 'x' is
  // digit 33 in base 8 and is rejected; a plain "0" leaves no digits there and yields 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The smallest n for which n * base no longer fits. In base 10 this is 1844674407370955162,
  // whose tenfold is 18446744073709551620, five past the maximum 18446744073709551615.
  const uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return {0, IntError::kSyntax};
    }
    if (d >= base) return {0, IntError::kSyntax};
    if (n >= cutoff) return {kMax, IntError::kRange};
    n *= base;
    const uint64_t n1 = n + d;
    // The product fits, but adding the digit can still wrap: 18446744073709551610 + 6 becomes 0.
    // Unsigned wraparound is well defined, which makes this comparison valid.
    if (n1 < n) return {kMax, IntError::kRange};
    n = n1;
  }
  // The loop skips underscores wherever they stand, so their placement is judged here, on the text
  // that still has its prefix; UnderscoresOk needs the prefix to accept "0x_ff".
  if (underscores && !UnderscoresOk(whole)) return {0, IntError::kSyntax};
  return {n, IntError::kNone};
}

std::string_view ReasonText(IntError e) {
  return e == IntError::kRange ? "value out of range" : "parse error";
}

}  // namespace

// Strips one sign, then applies the signed limits to the unsigned magnitude. A second sign, as in
// "--5", reaches ParseMagnitude and is a syntax error there.
IntParse ParseInt64(std::string_view s) {
  if (s.empty()) return {0, IntError::kSyntax};
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  const UintParse u = ParseMagnitude(s);
  if (u.error == IntError::kSyntax) return {0, IntError::kSyntax};
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (!neg && (u.error == IntError::kRange || u.value >= kCutoff)) return {kMax, IntError::kRange};
  // The negative side reaches one further than the positive: a magnitude of exactly 2^63 is out of
  // range without a minus but is INT64_MIN with one.
  if (neg && (u.error == IntError::kRange || u.value > kCutoff)) return {kMin, IntError::kRange};
  // Converting 2^63 to int64_t and negating it would overflow, so kMin is returned directly.
  if (neg) return {u.value == kCutoff ? kMin : -static_cast<int64_t>(u.value), IntError::kNone};
  return {static_cast<int64_t>(u.value), IntError::kNone};
}

std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

FlagSet::FlagSet(std::string name, std::ostream& output)
    : name_(std::move(name)), output_(output) {}

// The target is assigned before default_value is moved into the Flag; the other order would hand
// the caller a moved-from string.
void FlagSet::StringVar(std::string* target, std::string name, std::string default_value,
                        std::string usage) {
  *target = default_value;
  Register({std::move(name), std::move(usage), std::move(default_value), target});
}

void FlagSet::DurationVar(Duration* target, std::string name, Duration default_value,
                          std::string usage) {
  *target = default_value;
  Register({std::move(name), std::move(usage), FormatDuration(default_value), target});
}

void FlagSet::IntVar(int64_t* target, std::string name, int64_t default_value,
                     std::string usage) {
  *target = default_value;
  Register({std::move(name), std::move(usage), fmt::format("{}", default_value), target});
}

void FlagSet::BoolVar(bool* target, std::string name, bool default_value, std::string usage) {
  *target = default_value;
  Register({std::move(name), std::move(usage), default_value ? "true" : "false", target});
}

void FlagSet::Register(Flag flag) {
  // The copy is needed after the move: emplace may consume flag even when the name is already
  // taken, and the message still has to print it.
  const std::string name = flag.name;
  if (!flags_.emplace(name, std::move(flag)).second) {
    std::fprintf(stderr, "%s flag redefined: %s\n", name_.c_str(), name.c_str());
    std::abort();
  }
}

void FlagSet::StringListVar(std::vector<std::string>* target, std::string name,
                            std::string usage) {
  target->clear();
  Register({std::move(name), std::move(usage), "", target});
}

// Copies the arguments and lets ParseOne eat them from the front, so what remains at the end is
// what Args returns. The first error stops the loop; flags set before it keep their new values.
Status FlagSet::Parse(std::span<const std::string> args) {
  args_.assign(args.begin(), args.end());
  while (true) {
    auto more = ParseOne();
    if (!more) return std::unexpected(more.error());
    if (!*more) return Ok();
  }
}

Result<bool> FlagSet::ParseOne() {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return false;
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags and is dropped
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(dashes);
  // This runs before the erase, so an argument with bad syntax, such as "---x", stays in args_,
  // whereas later failures have already removed theirs.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Fail("bad flag syntax: " + s);
  }
  args_.erase(args_.begin());
  std::optional<std::string> value;
  // Only the first '=' splits, so "-name=a=b" gives the value "a=b". "-count=" yields an empty
  // value, which differs from none: it does not take the next argument.
  if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  const auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Consulted only after the lookup fails, so a set may define its own -h or -help.
    if (name == "help" || name == "h") {
      PrintUsage();
      return MakeError("flag: help requested");
    }
    return Fail("flag provided but not defined: -" + name);
  }
  const Flag& flag = it->second;
  if (std::holds_alternative<bool*>(flag.target)) {
    // A bool flag takes its value only after '='.
    if (Set(flag, value.value_or("true"))) {
      return Fail(fmt::format("invalid boolean value {} for -{}: parse error",
                              Quote(value.value_or("")), name));
    }
    return true;
  }
  // The next argument is taken whatever it looks like: "-name -x" sets name to "-x", and even "--"
  // would be used up as a value.
  if (!value && !args_.empty()) {
    value = args_.front();
    args_.erase(args_.begin());
  }
  if (!value) return Fail("flag needs an argument: -" + name);
  if (auto reason = Set(flag, *value)) {
    return Fail(fmt::format("invalid value {} for flag -{}: {}", Quote(*value), name, *reason));
  }
  return true;
}

std::unexpected<Error> FlagSet::Fail(std::string message) const {
  output_ << message << '\n';
  PrintUsage();
  return MakeError(std::move(message));
}

// std::visit needs an overload for each pointer type in the variant, so a new kind of flag without
// one does not compile. TypeWord and ZeroText switch on the index instead and would send an
// appended kind to their defaults unnoticed.
std::optional<std::string> FlagSet::Set(const Flag& flag, std::string_view text) {
  // Like the parsers users know, a rejected text still leaves its best
  // reading (zero, or the clamped integer) in the target.
  struct Visitor {
    std::string_view text;
    std::optional<std::string> operator()(std::string* t) const {
      *t = std::string(text);
      return std::nullopt;
    }
    std::optional<std::string> operator()(Duration* t) const {
      auto d = ParseDuration(text);
      *t = d.value_or(Duration(0));
      if (!d) return "parse error";
      return std::nullopt;
    }
    std::optional<std::string> operator()(int64_t* t) const {
      // "99999999999999999999" leaves INT64_MAX in the target and reports "value out of range";
      // "1x" leaves 0 and reports "parse error".
      const IntParse p = ParseInt64(text);
      *t = p.value;
      if (p.error != IntError::kNone) return std::string(ReasonText(p.error));
      return std::nullopt;
    }
    std::optional<std::string> operator()(bool* t) const {
      const auto b = ParseBool(text);
      *t = b.value_or(false);
      if (!b) return "parse error";
      return std::nullopt;
    }
    std::optional<std::string> operator()(std::vector<std::string>* t) const {
      t->emplace_back(text);
      return std::nullopt;
    }
  };
  return std::visit(Visitor{text}, flag.target);
}

std::string FlagSet::Text(const Flag& flag) {
  struct Visitor {
    std::string operator()(std::string* t) const { return *t; }
    std::string operator()(Duration* t) const { return FormatDuration(*t); }
    std::string operator()(int64_t* t) const { return fmt::format("{}", *t); }
    std::string operator()(bool* t) const { return *t ? "true" : "false"; }
    std::string operator()(std::vector<std::string>* t) const {
      std::string out;
      for (const auto& v : *t) out += (out.empty() ? "" : ",") + v;
      return out;
    }
  };
  return std::visit(Visitor{}, flag.target);
}

std::optional<std::string> FlagSet::ValueText(std::string_view name) const {
  const auto it = flags_.find(name);
  if (it == flags_.end()) return std::nullopt;
  return Text(it->second);
}

void FlagSet::PrintUsage() const {
  if (name_.empty()) {
    output_ << "Usage:\n";
  } else {
    output_ << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  // default_text was captured at registration, so the listing shows the defaults even after Parse
  // has changed the targets.
  for (const auto& [name, flag] : flags_) {
    std::string usage = flag.usage;
    std::string type_word(TypeWord(flag));
    // A back-quoted word in the help names the value instead of its type.
    if (const size_t open = usage.find('`'); open != std::string::npos) {
      if (const size_t close = usage.find('`', open + 1); close != std::string::npos) {
        type_word = usage.substr(open + 1, close - open - 1);
        usage = usage.substr(0, open) + type_word + usage.substr(close + 1);
      }
    }
    // For a flag named x this is 4 characters long, counting the two spaces; a type word or a
    // longer name goes over 4 and moves the help to its own line.
    std::string line = "  -" + name;
    if (!type_word.empty()) line += " " + type_word;
    // A one-letter bool flag keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (flag.default_text != ZeroText(flag)) {
      const bool is_string = std::holds_alternative<std::string*>(flag.target);
      line += " (default " + (is_string ? Quote(flag.default_text) : flag.default_text) + ")";
    }
    output_ << line << '\n';
  }
}

std::string_view FlagSet::TypeWord(const Flag& flag) {
  switch (flag.target.index()) {
    case 0: return "string";
    case 1: return "duration";
    case 2: return "int";
    case 4: return "value";
    default: return "";  // bool flags show no type word
  }
}

// Index 3, bool, falls to the default. Each text must match what registration stores for a zero
// value, or the listing would print a needless "(default ...)".
std::string_view FlagSet::ZeroText(const Flag& flag) {
  switch (flag.target.index()) {
    case 0: return "";
    case 1: return "0s";
    case 2: return "0";
    case 4: return "";
    default: return "false";
  }
}

}  // namespace marrowtide::cli
