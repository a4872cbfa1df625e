// Compiles a TypeScript spec (an entry file and everything it imports) into
// one self-contained JavaScript program, in memory, with the esbuild CLI run
// as a child process: single entry, bundled, an immediately invoked function,
// neutral platform, ES2020, build-time defines and package aliases. The
// program comes back from esbuild's standard output; nothing is written.
//
//   auto out = bundler::Bundle(ctx, {.entry_file = "spec.ts",
//                                    .defines = {{"MARROWTIDE_TEST_OTP", otp}},
//                                    .aliases = {{"@marrowtide/spec", lib_entry}},
//                                    .spec_library_dir = lib_dir});
//   if (!out) return Wrap(out.error(), "bundle spec");
//
// Thread-safe: Bundle keeps no state.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sha256.h"

namespace marrowtide::bundler {

enum class SourceMapMode {
  kNone,    // no source map (what the test command uses)
  kInline,  // a data: URL comment at the end of the program
  // The map apart (BundleResult::source_map), the program without it; and
  // every error message followed by the place esbuild names, as in
  // "Expected \";\" but found \"y\" (spec.ts:3:7)". What the test command uses.
  kSeparate,
};

struct BundleOptions {
  // The spec's entry file; required. A relative path is taken from the
  // current working directory.
  std::string entry_file;
  // NAME -> value: every `process.env.NAME` in the spec becomes the value as
  // a string literal.
  std::map<std::string, std::string> defines;
  // Import path -> replacement (a package or a file path); the longest
  // matching key wins, and subpaths of a key carry over.
  std::map<std::string, std::string> aliases;
  SourceMapMode map_mode = SourceMapMode::kNone;
  // The spec library's directory. Its node_modules/.bin/esbuild (installed
  // by `npm ci` there) is used first; otherwise esbuild is looked up on PATH.
  std::string spec_library_dir;
};

struct BundleResult {
  std::string program;  // the JavaScript program
  std::string sha256;   // of exactly those bytes, 64 lowercase hex digits
  std::string source_map;  // kSeparate: the map's JSON (see source_map.h); else empty
};

// Errors: "EntryFile is required"; "bundle failed: <msg>; <msg>" with
// esbuild's messages in its order; "bundle produced no output files"; and
// a "esbuild not found: ..." text that says how to install it.
Result<BundleResult> Bundle(const Context& ctx, const BundleOptions& opts);

// The esbuild executable: <spec_library_dir>/node_modules/.bin/esbuild when
// it exists, else "esbuild" on the given PATH value.
Result<std::string> FindEsbuild(const std::string& spec_library_dir,
                                const std::string& path_value);

// The esbuild Bundle runs: the program's own (OwnEsbuild in own_copy.h)
// when there is one, else FindEsbuild with $PATH.
Result<std::string> LocateEsbuild(const std::string& spec_library_dir);

// The esbuild command line for opts (without the executable).
std::vector<std::string> EsbuildArgs(const BundleOptions& opts);

// Error messages of esbuild's text log ("✘ [ERROR] <message>" lines), in order.
// With places, each message that esbuild gives a file position for ends
// with " (file:line:column)".
std::vector<std::string> ParseEsbuildErrors(std::string_view log, bool with_places = false);

// Lowercase hex SHA-256 of data.
using ::marrowtide::Sha256Hex;

}  // namespace marrowtide::bundler
