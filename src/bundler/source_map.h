// The source map esbuild writes beside a bundle (version 3, as its
// --sourcemap option makes it), read back so that a position in the bundled
// program can be named in the spec's own files.
//
//   auto map = SourceMap::Parse(bundle.source_map);
//   if (auto at = map->Lookup(120, 15)) ...  // {"specs/spec.ts", 12, 7}
//
// Thread-safe once built: Lookup only reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace marrowtide::bundler {

// A place in a source file; line and column count from 1.
struct SourcePosition {
  std::string file;  // as the map names it (esbuild: relative to the working directory)
  int64_t line = 0;
  int64_t column = 0;
  bool operator==(const SourcePosition&) const = default;
  // "file:line:column"
  std::string ToString() const;
};

class SourceMap {
 public:
  // Errors: "source map: <JSON error>", "source map: bad mappings at
  // offset N".
  static Result<SourceMap> Parse(std::string_view json);

  // The source of the generated position (line and column from 1): the
  // nearest mapped segment at or before the column on that line; nullopt
  // when the line maps nothing.
  std::optional<SourcePosition> Lookup(int64_t line, int64_t column) const;

 private:
  struct Segment {
    int64_t column;  // in the generated line, from 0
    int64_t source;  // index into sources_, -1: unmapped
    int64_t source_line;
    int64_t source_column;
  };
  std::vector<std::string> sources_;
  std::vector<std::vector<Segment>> lines_;  // by generated line, from 0
};

// A function naming a generated (line, column) as "file:line:column" of
// the sources, or "" when the map has nothing there; an empty function when
// map_json is empty or no map.
std::function<std::string(int64_t line, int64_t column)> SourceLocator(const std::string& map_json);

// Splits esbuild's inline map off a program: removes the trailing
// "//# sourceMappingURL=data:application/json;base64,..." line (the program
// is then byte for byte what a build without a map gives) and returns the
// decoded map; nullopt, leaving the program alone, when there is none.
std::optional<std::string> SplitInlineSourceMap(std::string& program);

}  // namespace marrowtide::bundler
