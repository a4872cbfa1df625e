#include "bundler/bundler.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "bundler/own_copy.h"
#include "bundler/source_map.h"

namespace marrowtide::bundler {
namespace {

namespace fs = std::filesystem;

// esbuild is quick; this only bounds a bundler that hangs.
constexpr auto kBundleTimeout = std::chrono::minutes(2);

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == '\n' || s.front() == '\r' || s.front() == ' ')) s.remove_prefix(1);
  return s;
}

}  // namespace

Result<std::string> FindEsbuild(const std::string& spec_library_dir,
                                const std::string& path_value) {
  std::string local;
  if (!spec_library_dir.empty()) {
    local = (fs::path(spec_library_dir) / "node_modules" / ".bin" / "esbuild").string();
    if (access(local.c_str(), X_OK) == 0) return local;
  }
  if (auto found = LookPathIn("esbuild", path_value)) return *found;
  if (spec_library_dir.empty()) {
    return MakeError(
        "esbuild not found on PATH; install it with \"npm install -g esbuild\", or run "
        "\"npm ci\" in the spec library (pkg/spec)");
  }
  return Errorf(
      "esbuild not found: neither {} nor esbuild on PATH exists; install it with \"npm ci\" in "
      "{} (or \"npm install -g esbuild\")",
      local, spec_library_dir);
}

Result<std::string> LocateEsbuild(const std::string& spec_library_dir) {
  if (std::string own = OwnEsbuild(); !own.empty()) return own;
  const char* path_env = std::getenv("PATH");
  return FindEsbuild(spec_library_dir, path_env ? path_env : "");
}

std::vector<std::string> EsbuildArgs(const BundleOptions& opts) {
  // An absolute entry path can never be mistaken for a flag. esbuild reads
  // an entry argument holding "=" as out=in, so the entry always comes with
  // an output name of its own: a directory such as "a=b" then stays part of
  // the path. (The name is unused: the program goes to standard output.)
  std::vector<std::string> args = {
      "spec=" + fs::absolute(opts.entry_file).lexically_normal().string(),
      "--bundle",
      "--format=iife",
      "--platform=neutral",
      "--target=es2020",
      "--log-level=error",
      "--log-limit=0",
      "--color=false",
  };
  for (const auto& [name, value] : opts.defines) {
    std::string literal;
    AppendJsonString(literal, value);
    args.push_back("--define:process.env." + name + "=" + literal);
  }
  for (const auto& [from, to] : opts.aliases) args.push_back("--alias:" + from + "=" + to);
  if (opts.map_mode != SourceMapMode::kNone) args.push_back("--sourcemap=inline");
  return args;
}

namespace {

// "    spec.ts:3:7:", the line esbuild puts below a message that has a
// place: the place, or empty.
std::string_view PlaceLine(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.size() < 6 || t.back() != ':') return {};
  t.remove_suffix(1);
  int numbers = 0;
  for (size_t colon = t.size(); numbers < 2; ++numbers) {
    size_t prev = t.rfind(':', colon - 1);
    if (prev == std::string_view::npos || prev + 1 == colon) return {};
    for (size_t i = prev + 1; i < colon; ++i) {
      if (t[i] < '0' || t[i] > '9') return {};
    }
    colon = prev;
    if (numbers == 1 && colon == 0) return {};
  }
  return t;
}

}  // namespace

std::vector<std::string> ParseEsbuildErrors(std::string_view log, bool with_places) {
  static constexpr std::string_view kMarker = "[ERROR] ";
  std::vector<std::string> out;
  bool want_place = false;  // the last message may still get its place
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(pos, end - pos);
    if (size_t at = line.find(kMarker); at != std::string_view::npos && at <= 4) {
      // "✘ [ERROR] message": the mark before the tag is at most one rune.
      out.emplace_back(Trim(line.substr(at + kMarker.size())));
      want_place = with_places;
    } else if (want_place && !Trim(line).empty()) {
      // The first line after the message tells whether it has a place.
      if (std::string_view place = PlaceLine(line); !place.empty()) {
        out.back() += fmt::format(" ({})", place);
      }
      want_place = false;
    }
    pos = end + 1;
  }
  return out;
}


Result<BundleResult> Bundle(const Context& ctx, const BundleOptions& opts) {
  if (opts.entry_file.empty()) return MakeError("EntryFile is required");
  auto esbuild = LocateEsbuild(opts.spec_library_dir);
  if (!esbuild) return std::unexpected(esbuild.error());

  ProcessOptions p;
  p.argv = EsbuildArgs(opts);
  p.argv.insert(p.argv.begin(), *esbuild);
  auto out = RunProcess(ctx.WithTimeout(kBundleTimeout), std::move(p));
  if (!out) return Wrap(out.error(), "run esbuild");

  if (!out->status.ok()) {
    std::vector<std::string> errors =
        ParseEsbuildErrors(out->err, opts.map_mode == SourceMapMode::kSeparate);
    std::string joined;
    for (const auto& e : errors) {
      if (!joined.empty()) joined += "; ";
      joined += e;
    }
    if (joined.empty()) {
      // Not a compile error: esbuild itself failed (bad flag, crash).
      std::string_view err = Trim(out->err);
      joined = fmt::format("esbuild {}{}{}", ExitStatusError(out->status).message(),
                           err.empty() ? "" : ": ", err);
    }
    return Errorf("bundle failed: {}", joined);
  }
  if (out->out.empty()) return MakeError("bundle produced no output files");
  BundleResult result;
  if (opts.map_mode == SourceMapMode::kSeparate) {
    if (auto map = SplitInlineSourceMap(out->out)) result.source_map = std::move(*map);
  }
  result.sha256 = Sha256Hex(out->out);
  result.program = std::move(out->out);
  return result;
}

}  // namespace marrowtide::bundler
