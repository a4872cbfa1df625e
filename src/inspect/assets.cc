/*
 * Serves the embedded UI's files and the helpers for looking them up: the tree under "dist", a
 * normaliser for request-like paths, and a content type chosen by extension. The helpers work on
 * strings alone and never consult the tree.
 */
#include "inspect/assets.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace marrowtide::inspect {

const EmbeddedTree& Assets() {
  // The static's initialiser runs once, even with concurrent first callers. The tree is never
  // deleted, so references to it stay valid during shutdown.
  static const EmbeddedTree* tree = [] {
    auto sub = EmbeddedUiFiles().Sub("dist");
    if (!sub) {
      fmt::print(stderr, "inspect: dist embed missing: {}\n", sub.error().message());
      std::abort();
    }
    return new EmbeddedTree(std::move(*sub));
  }();
  return *tree;
}

std::string CleanAssetPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // A ".." with nothing left to remove is dropped, so the result never climbs above the root:
    // "/../a/./b//../c.js" gives "a/c.js".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string ContentTypeFor(std::string_view name) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a directory, so "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(name.substr(dot));
  // The table is lower case, so ".PNG" must be folded before the exact comparison.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Type& t : kTypes) {
    if (t.ext == ext) return std::string(t.type);
  }
  return "application/octet-stream";
}

}  // namespace marrowtide::inspect
