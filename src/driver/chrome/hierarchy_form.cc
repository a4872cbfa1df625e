#include "driver/chrome/hierarchy_form.h"

#include <simdjson.h>

#include <charconv>
#include <mutex>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"

namespace marrowtide::driver::chrome {
namespace {

namespace dom = simdjson::dom;

// The flags of a record (hierarchy.js has the same): the element's own,
// written as the tree's flags, then which parts follow in the record.
constexpr std::string_view kFlagKeys[] = {"clickable", "enabled", "focused", "checked",
                                          "selected", "visible", "hidden"};
constexpr int64_t kBounds = 128, kBoundsText = 256;
// The texts that may follow the bounds, in their order, with their flags.
struct Part {
  int64_t flag;
  std::string_view key;
};
constexpr int64_t kValue = 4096;
constexpr Part kTextParts[] = {
    {512, "text"}, {1024, "resource-id"}, {2048, "content-desc"}, {kValue, "value"}};
constexpr int64_t kKnownFlags = 8191;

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

void AppendKey(std::string& out, bool& first, std::string_view key) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += key;
  out += "\":";
}

class Builder {
 public:
  explicit Builder(dom::array values) : it_(values.begin()), end_(values.end()) {
    out_.reserve(values.size() * 24);
  }

  Result<std::string> Run() {
    dom::array classes;
    if (it_ == end_ || (*it_).get_array().get(classes)) {
      return Errorf("the compact form does not start with the class names");
    }
    ++it_;
    for (dom::element c : classes) {
      std::string_view name;
      if (c.get_string().get(name)) return Errorf("a class name is {}", JsonTypeNoun(c.type()));
      classes_.push_back(name);
    }
    if (it_ == end_) return Errorf("the compact form holds no element");
    std::vector<Open> open;
    for (size_t element = 0; it_ != end_; ++element) {
      if (element > 0 && open.empty()) return Errorf("element {} has no parent", element);
      if (!open.empty() && open.back().written++ > 0) out_ += ',';
      uint64_t children = 0;
      int64_t flags = 0;
      if (auto st = Element(element, children, flags); !st) return std::unexpected(st.error());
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
  // Takes the record's next value into `v`; false when the records end
  // first.
  bool Next(dom::element& v) {
    if (it_ == end_) return false;
    v = *it_;
    ++it_;
    return true;
  }

  static Status EndsEarly(size_t element) {
    return Errorf("element {}: its record ends early", element);
  }

  // Writes one element up to its children's list; its child count and
  // flags come back.
  Status Element(size_t element, uint64_t& children, int64_t& flags) {
    dom::element count, flag_value, class_value;
    if (!Next(count) || !Next(flag_value) || !Next(class_value)) return EndsEarly(element);
    uint64_t class_index = 0;
    if (count.get_uint64().get(children) || flag_value.get_int64().get(flags) ||
        class_value.get_uint64().get(class_index)) {
      return Errorf("element {}: its child count, flags and class are not numbers", element);
    }
    if (flags < 0 || (flags & ~kKnownFlags) != 0) {
      return Errorf("element {}: unknown flags {}", element, flags);
    }
    if (class_index >= classes_.size()) {
      return Errorf("element {}: class {} of {}", element, class_index, classes_.size());
    }
    out_ += R"({"attributes":{)";
    bool first = true;
    if (flags & kBounds) {
      AppendKey(out_, first, "bounds");
      char sep = '[';
      out_ += '"';
      for (int i = 0; i < 4; ++i) {
        dom::element v;
        int64_t edge = 0;
        if (!Next(v)) return EndsEarly(element);
        if (v.get_int64().get(edge)) return Errorf("element {}: its bounds are not integers", element);
        out_ += sep;
        sep = ',';
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, edge).ptr;
        out_.append(digits, end);
      }
      out_ += "]\"";
    } else if (flags & kBoundsText) {
      if (auto st = TextPart(element, first, "bounds"); !st) return st;
    }
    // The class goes between the content-desc and the value.
    for (const Part& part : kTextParts) {
      if (part.flag == kValue) {
        AppendKey(out_, first, "class");
        AppendText(out_, classes_[class_index]);
      }
      if (!(flags & part.flag)) continue;
      if (auto st = TextPart(element, first, part.key); !st) return st;
    }
    out_ += R"(},"children":[)";
    return {};
  }

  Status TextPart(size_t element, bool& first, std::string_view key) {
    dom::element v;
    if (!Next(v)) return EndsEarly(element);
    std::string_view s;
    if (v.get_string().get(s)) {
      return Errorf("element {}: attribute {} is {}, not a string", element, key,
                    JsonTypeNoun(v.type()));
    }
    AppendKey(out_, first, key);
    AppendText(out_, s);
    return {};
  }

  dom::array::iterator it_, end_;
  std::vector<std::string_view> classes_;
  std::string out_;
};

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

// The tree from the compact form's text. A text cut inside a surrogate
// pair keeps half of it, which the page's JSON text carries as an escape
// that no UTF-8 reader takes: it reads as U+FFFD, as the protocol's own
// encoding of such a string gives.
Result<std::string> FromCompact(Reader& reader, std::string_view text) {
  reader.text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  reader.text.assign(text);
  ReplaceLoneSurrogates(reader.text);
  dom::array records;
  auto parsed = reader.compact.parse(reader.text.data(), reader.text.size(), false);
  if (auto err = parsed.get_array().get(records)) {
    return Errorf("decode the compact form: {}", simdjson::error_message(err));
  }
  return Builder(records).Run();
}

// "~key,base,prefix,suffix,rest": the page's text told against its
// capture `base` (hierarchy.js).
struct Delta {
  int64_t key = 0, base = 0;
  uint64_t prefix = 0, suffix = 0;  // in UTF-16 units
  std::string_view rest;
};

Result<Delta> ReadDelta(std::string_view value) {
  Delta d;
  std::string_view s = value.substr(1);
  auto number = [&s](auto& n) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end == s.data() + s.size() || *end != ',') return false;
    s.remove_prefix(end - s.data() + 1);
    return true;
  };
  if (!number(d.key) || !number(d.base) || !number(d.prefix) || !number(d.suffix)) {
    return Errorf("the change the page told starts with {}", Quote(value.substr(0, 40)));
  }
  d.rest = s;
  return d;
}

// The length in bytes of the first (or, `from_end`, the last) `units`
// UTF-16 units of the UTF-8 text `s`; nullopt when `s` is shorter. The
// page never splits a surrogate pair, so a four-byte character counts two.
std::optional<size_t> BytesOfUnits(std::string_view s, uint64_t units, bool from_end) {
  size_t bytes = 0;
  while (units > 0) {
    if (from_end) {
      // Back over the continuation bytes to the character's first.
      auto at = [&s](size_t back) { return static_cast<unsigned char>(s[s.size() - back]); };
      size_t start = bytes + 1;
      while (start < s.size() && (at(start) & 0xC0) == 0x80) ++start;
      if (start > s.size()) return std::nullopt;
      uint64_t n = at(start) >= 0xF0 ? 2 : 1;
      if (n > units) return std::nullopt;
      units -= n;
      bytes = start;
    } else {
      if (bytes >= s.size()) return std::nullopt;
      auto lead = static_cast<unsigned char>(s[bytes]);
      size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      uint64_t n = len == 4 ? 2 : 1;
      if (n > units || bytes + len > s.size()) return std::nullopt;
      units -= n;
      bytes += len;
    }
  }
  return bytes;
}

// The page's new text: the start and the end it shares with `last`'s
// around the rest it told.
Status ApplyDelta(const Delta& d, const HierarchyCapture& last, HierarchyCapture& out) {
  out.key = d.key;
  if (d.prefix == 0 && d.suffix == 0) {
    out.compact = d.rest;
    return {};
  }
  if (d.base != last.key) {
    return Errorf("the page told a change since capture {}, the driver holds {}", d.base,
                  last.key);
  }
  auto head = BytesOfUnits(last.compact, d.prefix, false);
  auto tail = BytesOfUnits(last.compact, d.suffix, true);
  if (!head || !tail || *head + *tail > last.compact.size()) {
    return Errorf("the page kept {} and {} units of a text of {} bytes", d.prefix, d.suffix,
                  last.compact.size());
  }
  std::string_view before = last.compact;
  out.compact.reserve(*head + d.rest.size() + *tail);
  out.compact.assign(before.substr(0, *head));
  out.compact += d.rest;
  out.compact += before.substr(before.size() - *tail);
  return {};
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

Result<std::optional<HierarchyCapture>> HierarchyFromReply(std::string_view reply,
                                                           const HierarchyCapture& last) {
  Reader& reader = SharedReader();
  std::lock_guard lock(reader.mu);
  dom::element root;
  std::string_view value;
  if (reader.reply.parse(reply.data(), reply.size()).get(root) ||
      !root["exceptionDetails"].error() ||
      root.at_pointer("/result/value").get_string().get(value)) {
    return std::nullopt;
  }
  HierarchyCapture capture;
  if (!value.starts_with('~')) {
    capture.compact = value;
  } else {
    auto delta = ReadDelta(value);
    if (!delta) return std::unexpected(delta.error());
    if (auto st = ApplyDelta(*delta, last, capture); !st) return std::unexpected(st.error());
    if (delta->rest.empty() && capture.compact.size() == last.compact.size() &&
        !last.tree.empty()) {
      capture.tree = last.tree;  // nothing changed
      return capture;
    }
  }
  auto tree = FromCompact(reader, capture.compact);
  if (!tree) return std::unexpected(tree.error());
  capture.tree = std::move(*tree);
  return capture;
}

}  // namespace marrowtide::driver::chrome
