/*
 * Turns a version 3 source map into segments grouped by generated line, and answers position
 * queries from them. SplitInlineSourceMap gets the JSON out of a bundle, Parse decodes its running
 * differences into absolute positions, and SourceLocator wraps Lookup for callers that only want
 * text. Stored positions count from 0 and public ones from 1; Lookup converts in both directions.
 */
#include "bundler/source_map.h"

#include <openssl/evp.h>
#include <simdjson.h>

#include <fmt/format.h>

namespace marrowtide::bundler {

namespace {

// The value of one base64 VLQ digit, or -1.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reads one VLQ number at s[*pos], advancing pos.
std::optional<int64_t> ReadVlq(std::string_view s, size_t* pos) {
  // Each digit carries five bits, lowest group first, and bit 32 says that another follows. The
  // lowest bit of the finished number is its sign: "W" is 22, so 11; "X" is 23, so -11; "gB" is 0
  // + (1 << 5) = 32, so 16. Text that ends inside a number is an error, and so is a 14th digit,
  // whose shift of 65 would exceed the type.
  int64_t value = 0;
  int shift = 0;
  for (;;) {
    if (*pos >= s.size() || shift > 60) return std::nullopt;
    int digit = Base64Digit(s[(*pos)++]);
    if (digit < 0) return std::nullopt;
    value |= static_cast<int64_t>(digit & 31) << shift;
    shift += 5;
    if ((digit & 32) == 0) break;
  }
  return (value & 1) ? -(value >> 1) : (value >> 1);
}

}  // namespace

std::string SourcePosition::ToString() const { return fmt::format("{}:{}:{}", file, line, column); }

Result<SourceMap> SourceMap::Parse(std::string_view json) {
  simdjson::dom::parser parser;
  // simdjson reads past the end of its input, so it gets a padded copy. The strings it returns
  // belong to the parser, which is why source names are copied and mappings is used only within
  // this function.
  simdjson::padded_string padded(json);
  simdjson::dom::element doc;
  if (auto err = parser.parse(padded).get(doc); err) {
    return Errorf("source map: {}", simdjson::error_message(err));
  }
  SourceMap map;
  simdjson::dom::array sources;
  if (doc["sources"].get(sources) == simdjson::SUCCESS) {
    for (simdjson::dom::element s : sources) {
      std::string_view text;
      // An entry that is not a string, such as null, still takes its slot, because segments refer
      // to sources by index.
      map.sources_.emplace_back(s.get(text) == simdjson::SUCCESS ? std::string(text) : "");
    }
  }
  std::string_view mappings;
  if (doc["mappings"].get(mappings) != simdjson::SUCCESS) mappings = {};

  // Every field but the column is relative to the previous segment's across
  // lines; the column is relative within a line.
  int64_t source = 0, source_line = 0, source_column = 0;
  // The first line must exist before any ';' is seen: in ";;AACA" the segment lands in lines_[2],
  // the third generated line.
  map.lines_.emplace_back();
  int64_t column = 0;
  size_t pos = 0;
  while (pos < mappings.size()) {
    char c = mappings[pos];
    if (c == ';') {
      map.lines_.emplace_back();
      column = 0;
      ++pos;
      continue;
    }
    if (c == ',') {
      ++pos;
      continue;
    }
    size_t start = pos;
    int64_t fields[5] = {};
    int n = 0;
    while (pos < mappings.size() && mappings[pos] != ',' && mappings[pos] != ';') {
      if (n == 5) return Errorf("source map: bad mappings at offset {}", start);
      auto v = ReadVlq(mappings, &pos);
      if (!v) return Errorf("source map: bad mappings at offset {}", start);
      fields[n++] = *v;
    }
    // One field is a generated column without a source; four add source, line and column; a fifth,
    // the name index, is read but not kept.
    if (n != 1 && n != 4 && n != 5) return Errorf("source map: bad mappings at offset {}", start);
    column += fields[0];
    Segment seg{.column = column, .source = -1, .source_line = 0, .source_column = 0};
    if (n >= 4) {
      // In the test's map the source column stands at 13 when "AACX" (0, 0, 1, -11) opens a new
      // line: the generated column is 0, the source line moves on by one and the source column
      // becomes 2.
      source += fields[1];
      source_line += fields[2];
      source_column += fields[3];
      seg.source = source;
      seg.source_line = source_line;
      seg.source_column = source_column;
    }
    map.lines_.back().push_back(seg);
  }
  return map;
}

std::optional<SourcePosition> SourceMap::Lookup(int64_t line, int64_t column) const {
  if (line < 1 || line > static_cast<int64_t>(lines_.size())) return std::nullopt;
  const std::vector<Segment>& segs = lines_[static_cast<size_t>(line - 1)];
  const Segment* best = nullptr;
  for (const Segment& s : segs) {
    // Stopping here relies on the segments of a line being in ascending column order. Unmapped
    // segments are passed over, so the last mapped one before them still answers.
    if (s.column > column - 1) break;
    if (s.source >= 0) best = &s;
  }
  // A position before the line's first segment (its indentation) belongs
  // to that segment.
  if (best == nullptr) {
    for (const Segment& s : segs) {
      if (s.source >= 0) {
        best = &s;
        break;
      }
    }
  }
  // Parse does not compare source indexes with the list, so one past its end is caught here.
  if (best == nullptr || best->source >= static_cast<int64_t>(sources_.size())) return std::nullopt;
  return SourcePosition{.file = sources_[static_cast<size_t>(best->source)],
                        .line = best->source_line + 1,
                        .column = best->source_column + 1};
}

std::function<std::string(int64_t, int64_t)> SourceLocator(const std::string& map_json) {
  if (map_json.empty()) return {};
  auto map = SourceMap::Parse(map_json);
  if (!map) return {};
  // std::function must be copyable; sharing the map lets copies of the function use one parsed
  // instance and keeps it alive as long as any of them.
  auto shared = std::make_shared<const SourceMap>(std::move(*map));
  return [shared](int64_t line, int64_t column) -> std::string {
    auto at = shared->Lookup(line, column);
    return at ? at->ToString() : "";
  };
}

std::optional<std::string> SplitInlineSourceMap(std::string& program) {
  static constexpr std::string_view kMarker = "//# sourceMappingURL=data:application/json;base64,";
  // The last marker counts, and only at the start of a line, so the same text inside a string
  // literal in the middle of a line is not taken for the comment.
  size_t at = program.rfind(kMarker);
  if (at == std::string::npos || (at > 0 && program[at - 1] != '\n')) return std::nullopt;
  std::string_view encoded = std::string_view(program).substr(at + kMarker.size());
  while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r')) {
    encoded.remove_suffix(1);
  }
  if (encoded.size() % 4 != 0) return std::nullopt;
  std::string decoded(encoded.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                          reinterpret_cast<const unsigned char*>(encoded.data()),
                          static_cast<int>(encoded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. "eyJ2IjozfQ==" has 12 characters and
  // yields 9 bytes; taking off 2 leaves the 7 of {"v":3}.
  size_t padding = 0;
  if (!encoded.empty() && encoded.back() == '=') ++padding;
  if (encoded.size() > 1 && encoded[encoded.size() - 2] == '=') ++padding;
  decoded.resize(static_cast<size_t>(n) - padding);
  // Cut only after decoding has succeeded: encoded is a view into program, and a failed decode
  // must leave the program untouched.
  program.resize(at);
  return decoded;
}

}  // namespace marrowtide::bundler
