#include "driver/chrome/hierarchy_form.h"

#include <simdjson.h>

#include <mutex>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"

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
