/*
 * Builds the three starter files of a spec project in memory and writes them to a directory. The
 * two JSON files are fmt templates whose variable parts pass through JsonString, while the sample
 * spec is fixed text. WriteProject gets the contents from ProjectFiles, looks for files of the
 * same names, and only then creates the directory and writes. The import names in the sample spec
 * must match the "paths" keys in the tsconfig template, or the editor cannot resolve them.
 */
#include "init/project.h"

#include <fmt/format.h>

#include <system_error>

#include "base/files.h"
#include "base/json.h"

namespace marrowtide::init {

namespace fs = std::filesystem;

namespace {

// The result includes the surrounding quotes, so the templates put a bare {} where the value goes.
std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

// An npm package name from a directory name: lower case letters, digits,
// '-', '.' and '_', not starting with '.' or '_'.
std::string PackageName(const fs::path& dir) {
  // Made absolute first so that "." still yields a real directory name. A path such as "specs/"
  // normalises to one with no file name, hence the step up to its parent.
  fs::path clean = fs::absolute(dir).lexically_normal();
  if (!clean.has_filename()) clean = clean.parent_path();
  std::string name;
  // Works byte by byte: "My Specs!" becomes "my-specs-", and a character of two UTF-8 bytes
  // becomes two dashes.
  for (char c : clean.filename().string()) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    name += ok ? c : '-';
  }
  // Dashes are stripped too, including those just put in for other characters. "__" ends up empty
  // and takes the fallback name below.
  while (!name.empty() && (name.front() == '.' || name.front() == '_' || name.front() == '-')) {
    name.erase(name.begin());
  }
  return name.empty() ? "marrowtide-specs" : name;
}

std::string PackageJson(const fs::path& dir) {
  // Literal braces are doubled because fmt reads single ones as placeholders.
  return fmt::format(R"({{
  "name": {},
  "version": "0.1.0",
  "private": true,
  "type": "module",
  "scripts": {{
    "typecheck": "tsc --noEmit -p ."
  }},
  "devDependencies": {{
    "typescript": "5.9.3"
  }}
}}
)",
                     JsonString(PackageName(dir)));
}

// The same compiler settings as the library's own tsconfig.json; paths
// point at the library wherever it is, so no npm install is needed for
// editor types.
std::string TsconfigJson(const std::string& library_entry) {
  fs::path entry(library_entry);
  // For "/lib/src/index.ts" this gives "/lib/src/defaults/properties.ts", so the entry must sit
  // beside the defaults directory.
  fs::path properties = entry.parent_path() / "defaults" / "properties.ts";
  return fmt::format(R"({{
  "compilerOptions": {{
    "strict": true,
    "noEmit": true,
    "target": "es2020",
    "lib": ["es2020"],
    "types": [],
    "module": "esnext",
    "moduleResolution": "bundler",
    "isolatedModules": true,
    "skipLibCheck": true,
    "paths": {{
      "@marrowtide/spec": [{}],
      "@marrowtide/spec/defaults/properties": [{}]
    }}
  }},
  "include": ["**/*.ts"],
  "exclude": ["node_modules"]
}}
)",
                     JsonString(entry.string()), JsonString(properties.string()));
}

// Not passed through fmt, so its braces are single. The text must not contain a closing
// parenthesis directly followed by a double quote, which would end the raw string.
constexpr std::string_view kSampleSpec = R"(// A first marrowtide spec. Run it against your app with
//
//   marrowtide test --platform web --spec spec.ts --bundle-id http://127.0.0.1:8080/ --duration 1m
//
// and type-check it with `npx tsc -p .` (after `npm install`).
import { always, currentState, defineSpec, taps, waitOnce, weighted } from "@marrowtide/spec";
import { noUncaughtExceptions } from "@marrowtide/spec/defaults/properties";

defineSpec({
  // Actions performed once after launch, in order, before exploring begins
  // (a login, say); each is recorded as a step of its own:
  // setup: [
  //   inputText({ into: byId("user"), text: "demo" }),
  //   tap({ on: byId("sign-in") }),
  // ],
  properties: {
    no_uncaught_exception: noUncaughtExceptions(),
    // Every screen has a name (web pages publish their path and hash).
    screen_is_named: always(() => typeof currentState().snapshots.screen === "string"),
  },
  actions: weighted([9, taps], [1, waitOnce]),
});
)";

}  // namespace

std::vector<ProjectFile> ProjectFiles(const fs::path& dir, const std::string& library_entry) {
  return {
      {"package.json", PackageJson(dir)},
      {"tsconfig.json", TsconfigJson(library_entry)},
      {"spec.ts", std::string(kSampleSpec)},
  };
}

Result<std::vector<fs::path>> WriteProject(const fs::path& dir, const std::string& library_entry) {
  std::vector<ProjectFile> files = ProjectFiles(dir, library_entry);
  std::string existing;
  std::error_code ec;
  for (const ProjectFile& f : files) {
    // symlink_status does not follow links, so a dangling symlink counts as an existing file too.
    if (fs::exists(fs::symlink_status(dir / f.name, ec))) {
      existing += existing.empty() ? f.name : ", " + f.name;
    }
  }
  // Checked after the whole loop, so the message names every file found, and before MakeDirs, so a
  // refusal changes nothing on disk.
  if (!existing.empty()) {
    return Errorf("{} already has {}: nothing was written", dir.string(), existing);
  }
  if (auto st = MakeDirs(dir); !st) return Wrap(st.error(), "create {}", dir.string());
  std::vector<fs::path> written;
  for (const ProjectFile& f : files) {
    if (auto st = WriteFile(dir / f.name, f.content); !st) return std::unexpected(st.error());
    written.push_back(dir / f.name);
  }
  return written;
}

}  // namespace marrowtide::init
