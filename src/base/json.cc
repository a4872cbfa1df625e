#include "base/json.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"

namespace marrowtide {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// Nesting beyond this is refused rather than risking unbounded state.
constexpr size_t kMaxDepth = 10000;

void AppendUnicodeEscape(std::string& out, unsigned c) {
  out += "\\u";
  out += kHex[(c >> 12) & 0xF];
  out += kHex[(c >> 8) & 0xF];
  out += kHex[(c >> 4) & 0xF];
  out += kHex[c & 0xF];
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A validating single pass over a JSON text that writes its compact form,
// escaping <, >, & and U+2028/9 inside strings. Everything else is copied
// byte for byte (numbers and escapes are kept as written).
class Compactor {
 public:
  explicit Compactor(std::string_view in) : in_(in) { out_.reserve(in.size()); }

  Result<std::string> Run() {
    enum class Want { kValue, kValueOrEnd, kKey, kKeyOrEnd };
    Want want = Want::kValue;
    while (true) {
      SkipSpace();
      if (AtEnd()) return Fail("unexpected end of JSON input");
      const char c = in_[pos_];
      bool value_done = false;
      if (want == Want::kKey || want == Want::kKeyOrEnd) {
        if (want == Want::kKeyOrEnd && c == '}') {
          CloseContainer();
          value_done = true;
        } else if (c != '"') {
          return Fail("expected object key");
        } else {
          if (auto st = String(); !st) return std::unexpected(st.error());
          SkipSpace();
          if (AtEnd() || in_[pos_] != ':') return Fail("expected colon after object key");
          out_ += ':';
          ++pos_;
          want = Want::kValue;
          continue;
        }
      } else if (want == Want::kValueOrEnd && c == ']') {
        CloseContainer();
        value_done = true;
      } else if (c == '{' || c == '[') {
        if (stack_.size() >= kMaxDepth) return Fail("exceeded max depth");
        stack_.push_back(c);
        out_ += c;
        ++pos_;
        want = c == '{' ? Want::kKeyOrEnd : Want::kValueOrEnd;
        continue;
      } else {
        if (auto st = Scalar(); !st) return std::unexpected(st.error());
        value_done = true;
      }
      // After a complete value: a separator, a close, or the end of input.
      while (value_done) {
        SkipSpace();
        if (stack_.empty()) {
          if (!AtEnd()) return Fail("invalid character after top-level value");
          return std::move(out_);
        }
        if (AtEnd()) return Fail("unexpected end of JSON input");
        const char d = in_[pos_];
        const char close = stack_.back() == '{' ? '}' : ']';
        if (d == ',') {
          out_ += ',';
          ++pos_;
          want = stack_.back() == '{' ? Want::kKey : Want::kValue;
          value_done = false;
        } else if (d == close) {
          CloseContainer();
        } else {
          return Fail("expected comma or end of container");
        }
      }
    }
  }

 private:
  bool AtEnd() const { return pos_ >= in_.size(); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(in_[pos_])) ++pos_;
  }
  std::unexpected<Error> Fail(std::string_view why) const {
    return MakeError(fmt::format("invalid JSON at offset {}: {}", pos_, why));
  }
  void CloseContainer() {
    out_ += in_[pos_];
    ++pos_;
    stack_.pop_back();
  }

  Status Scalar() {
    const char c = in_[pos_];
    if (c == '"') return String();
    if (c == '-' || IsDigit(c)) return Number();
    for (std::string_view lit : {"true", "false", "null"}) {
      if (in_.substr(pos_, lit.size()) == lit) {
        out_ += lit;
        pos_ += lit.size();
        return Ok();
      }
    }
    return Fail("invalid character looking for beginning of value");
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  Status Number() {
    const size_t start = pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (!AtEnd() && IsDigit(in_[pos_])) ++pos_;
      return pos_ > from;
    };
    if (in_[pos_] == '-') ++pos_;
    if (AtEnd()) return Fail("unexpected end of number");
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return Fail("invalid character in numeric literal");
    }
    if (!AtEnd() && in_[pos_] == '.') {
      ++pos_;
      if (!digits()) return Fail("invalid character after decimal point");
    }
    if (!AtEnd() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (!AtEnd() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits()) return Fail("invalid character in exponent");
    }
    out_ += in_.substr(start, pos_ - start);
    return Ok();
  }

  // Bytes inside a string that need a closer look; runs of others are
  // copied in one go.
  static bool IsPlainStringByte(unsigned char c) {
    return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' && c != 0xE2;
  }

  Status String() {
    out_ += '"';
    ++pos_;
    while (true) {
      const size_t run = pos_;
      while (!AtEnd() && IsPlainStringByte(static_cast<unsigned char>(in_[pos_]))) ++pos_;
      out_.append(in_.data() + run, pos_ - run);
      if (AtEnd()) return Fail("unexpected end of string");
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        out_ += '"';
        ++pos_;
        return Ok();
      }
      if (c < 0x20) return Fail("invalid control character in string");
      if (c == '\\') {
        if (auto st = Escape(); !st) return st;
        continue;
      }
      if (c == '<' || c == '>' || c == '&') {
        AppendUnicodeEscape(out_, c);
      } else if (c == 0xE2 && in_.substr(pos_, 2) == "\xE2\x80" && pos_ + 2 < in_.size() &&
                 (in_[pos_ + 2] == '\xA8' || in_[pos_ + 2] == '\xA9')) {
        AppendUnicodeEscape(out_, in_[pos_ + 2] == '\xA8' ? 0x2028 : 0x2029);
        pos_ += 2;
      } else {
        out_ += static_cast<char>(c);
      }
      ++pos_;
    }
  }

  Status Escape() {
    if (pos_ + 1 >= in_.size()) return Fail("unexpected end of string escape");
    const char e = in_[pos_ + 1];
    size_t len = 2;
    if (e == 'u') {
      for (size_t i = 2; i < 6; ++i) {
        if (pos_ + i >= in_.size() || !IsHexDigit(in_[pos_ + i])) {
          return Fail("invalid character in \\u escape");
        }
      }
      len = 6;
    } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      return Fail("invalid character in string escape code");
    }
    out_ += in_.substr(pos_, len);
    pos_ += len;
    return Ok();
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::string stack_;  // '{' or '[' per open container
};

void AppendNewline(std::string& out, std::string_view prefix, std::string_view indent,
                   int depth) {
  out += '\n';
  out += prefix;
  for (int i = 0; i < depth; ++i) out += indent;
}

// Rewrites shortest scientific digits (-1.2345e+20) in plain decimal form
// (-123450000000000000000). to_chars' own fixed form would print the exact
// binary value instead (123456789012345683968 rather than ...680000).
std::string FixedFromScientific(std::string_view sci) {
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp) + 1);
    out += '.';
    out += digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': AppendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::Decode(s.substr(i));
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.value == 0x2028 || r.value == 0x2029) {
      AppendUnicodeEscape(out, r.value);
    } else {
      out += s.substr(i, r.size);
    }
    i += r.size;
  }
  out += '"';
}

std::string FormatJsonFloat(double v) {
  if (!std::isfinite(v)) return "null";
  // The shortest digits that read back as v, as d.ddde[+-]xx.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const double abs = std::fabs(v);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    std::string out(sci);
    // Exponents are written without a leading zero: 1e-07 becomes 1e-7.
    const size_t n = out.size();
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
      out.erase(n - 2, 1);
    }
    return out;
  }
  return FixedFromScientific(sci);
}

Result<std::string> CompactJson(std::string_view json) { return Compactor(json).Run(); }

std::string IndentJson(std::string_view compact, std::string_view prefix,
                       std::string_view indent) {
  std::string out;
  out.reserve(compact.size() * 2);
  bool need_indent = false;  // an opened container has not had an element yet
  bool in_string = false;
  int depth = 0;
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (IsSpace(c)) continue;
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      ++depth;
      AppendNewline(out, prefix, indent, depth);
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        need_indent = true;
        out += c;
        break;
      case ',':
        out += c;
        AppendNewline(out, prefix, indent, depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;  // empty container stays {} or []
        } else {
          --depth;
          AppendNewline(out, prefix, indent, depth);
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  if (!first_.empty()) first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  if (!first_.empty()) first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  Separate();
  AppendJsonString(out_, key);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  Separate();
  AppendJsonString(out_, s);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  Separate();
  out_ += fmt::format("{}", v);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  Separate();
  out_ += fmt::format("{}", v);
  return *this;
}

JsonWriter& JsonWriter::Float(double v) {
  Separate();
  out_ += FormatJsonFloat(v);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  Separate();
  auto compact = CompactJson(json);
  out_ += compact ? *compact : std::string("null");
  return *this;
}

void JsonWriter::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

}  // namespace marrowtide
