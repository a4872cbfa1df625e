#include "driver/chrome/hierarchy_form.h"

#include <simdjson.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"

namespace marrowtide::driver::chrome {
namespace {

namespace dom = simdjson::dom;

enum Field { kChildren, kFlags, kBounds, kText, kId, kDesc, kClass, kValue };

constexpr std::string_view kAttributeKeys[] = {"bounds", "text", "resource-id", "content-desc",
                                               "class", "value"};
constexpr std::string_view kFlagKeys[] = {"clickable", "enabled", "focused", "checked",
                                          "selected", "visible", "hidden"};

// An element whose children are still being written.
struct Open {
  uint64_t children;
  uint64_t written;
  int64_t flags;
};

void AppendFlags(std::string& out, int64_t flags) {
  out += ']';
  for (size_t i = 0; i < std::size(kFlagKeys); ++i) {
    out += ",\"";
    out += kFlagKeys[i];
    out += (flags & (int64_t{1} << i)) ? "\":true" : "\":null";
  }
  out += '}';
}

// Most texts need no escape at all and go in whole; the rest are written
// as every JSON text of the driver is.
void AppendText(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      AppendJsonString(out, s);
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

class Builder {
 public:
  explicit Builder(dom::array records) : records_(records) {}

  Result<std::string> Run() {
    const size_t count = records_.size();
    if (count == 0 || count % kHierarchyFields != 0) {
      return Errorf("{} values do not make whole element records", count);
    }
    out_.reserve(count * 32);
    std::vector<Open> open;
    size_t element = 0;
    auto it = records_.begin();
    while (element * kHierarchyFields < count) {
      if (element > 0 && open.empty()) return Errorf("element {} has no parent", element);
      dom::element record[kHierarchyFields];
      for (auto& v : record) {
        v = *it;
        ++it;
      }
      uint64_t children = 0;
      int64_t flags = 0;
      if (record[kChildren].get_uint64().get(children) || record[kFlags].get_int64().get(flags)) {
        return Errorf("element {}: its child count and flags are not numbers", element);
      }
      if (!open.empty() && open.back().written++ > 0) out_ += ',';
      out_ += R"({"attributes":{)";
      bool first = true;
      for (int f = kBounds; f <= kValue; ++f) {
        std::string_view s;
        if (record[f].is_int64() && int64_t(record[f]) == 0) continue;
        if (record[f].get_string().get(s)) {
          return Errorf("element {}: attribute {} is {}, not a string", element,
                        kAttributeKeys[f - kBounds], JsonTypeNoun(record[f].type()));
        }
        if (!first) out_ += ',';
        first = false;
        out_ += '"';
        out_ += kAttributeKeys[f - kBounds];
        out_ += "\":";
        AppendText(out_, s);
      }
      out_ += R"(},"children":[)";
      ++element;
      if (children > 0) {
        open.push_back({children, 0, flags});
        continue;
      }
      AppendFlags(out_, flags);
      // Close every element whose last child this was.
      while (!open.empty() && open.back().written == open.back().children) {
        AppendFlags(out_, open.back().flags);
        open.pop_back();
      }
    }
    if (!open.empty()) return Errorf("the records end inside element children");
    return std::move(out_);
  }

 private:
  dom::array records_;
  std::string out_;
};

// The code unit of a \uXXXX escape at p (6 bytes), or -1.
int EscapedUnit(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int unit = 0;
  for (int i = 2; i < 6; ++i) {
    char c = p[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHigh(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A text cut inside a surrogate pair keeps half of it, which the page's
// JSON text carries as an escape (\ud83d) that no UTF-8 reader takes: each
// such lone half becomes U+FFFD, as the protocol's own encoding of the
// string gave. A whole pair of escapes stays.
void MendLoneSurrogates(char* text, size_t size) {
  const char* end = text + size;
  char* p = text;
  int previous = -1;  // the unit escaped just before p, when adjacent
  while ((p = static_cast<char*>(std::memchr(p, '\\', end - p))) != nullptr) {
    int unit = EscapedUnit(p, end);
    if (unit < 0) {
      previous = -1;
      p += 2;  // the escaped character, a backslash included
      if (p >= end) break;
      continue;
    }
    bool lone = (IsHigh(unit) && !IsLow(EscapedUnit(p + 6, end))) ||
                (IsLow(unit) && !IsHigh(previous));
    if (lone) std::memcpy(p + 2, "fffd", 4);
    previous = lone ? -1 : unit;
    p += 6;
    if (p < end && *p != '\\') previous = -1;
  }
}

// The parsers and the copy of the compact text keep their memory from one
// capture to the next: taking it afresh at the size of a big page (and the
// page faults that come with it) costs more than the reading itself.
struct Reader {
  std::mutex mu;
  dom::parser reply;
  dom::parser compact;
  std::string text;
};

Reader& SharedReader() {
  static Reader reader;
  return reader;
}

// The tree from the compact form's text, read from a mended copy.
Result<std::string> FromCompact(Reader& reader, std::string_view text) {
  reader.text.resize(text.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(reader.text.data(), text.data(), text.size());
  MendLoneSurrogates(reader.text.data(), text.size());
  dom::array records;
  auto parsed = reader.compact.parse(reader.text.data(), text.size(), false);
  if (auto err = parsed.get_array().get(records)) {
    return Errorf("decode the compact form: {}", simdjson::error_message(err));
  }
  return Builder(records).Run();
}

}  // namespace

Result<std::string> HierarchyFromValue(std::string_view value) {
  Reader& reader = SharedReader();
  std::lock_guard lock(reader.mu);
  std::string_view text;
  if (auto err = reader.reply.parse(value.data(), value.size()).get_string().get(text)) {
    return Errorf("the page did not give the compact form as a string: {}",
                  simdjson::error_message(err));
  }
  return FromCompact(reader, text);
}

Result<std::optional<std::string>> HierarchyFromReply(std::string_view reply) {
  Reader& reader = SharedReader();
  std::lock_guard lock(reader.mu);
  dom::element root;
  std::string_view text;
  if (reader.reply.parse(reply.data(), reply.size()).get(root) ||
      !root["exceptionDetails"].error() ||
      root.at_pointer("/result/value").get_string().get(text)) {
    return std::nullopt;
  }
  return FromCompact(reader, text);
}

}  // namespace marrowtide::driver::chrome
