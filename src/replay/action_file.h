// The action file: a saved list of actions that `marrowtide replay
// --actions FILE` runs, as `marrowtide shrink` writes it. Versioned JSON,
// one action per line so that a reproduction reads (and diffs) well when it
// is committed beside the app:
//
//   {
//     "format": "marrowtide-actions",
//     "version": 1,
//     "platform": "web",
//     "bundle_id": "file:///app/index.html",
//     "spec_path": "examples/todo/spec.ts",
//     "property": "counter_matches_list",
//     "source_run": "runs/20260101-120000",
//     "actions": [
//       {"kind":"InputText","text":"tea #","selector":"id:new-todo"},
//       {"kind":"PressKey","key":"enter"},
//       {"kind":"Tap","x":412,"y":230}
//     ]
//   }
//
// Actions use the keys of a trace line's action (kind, x, y, from_x, from_y,
// to_x, to_y, key, text, duration_millis, selector), omitted when empty or
// 0. Everything but format, version and actions is optional and only
// describes where the list came from. Readers ignore keys they do not know,
// so later versions can add some; a version above kActionFileVersion is
// refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "verifier/action.h"

namespace marrowtide::replay {

inline constexpr std::string_view kActionFileFormat = "marrowtide-actions";
inline constexpr int64_t kActionFileVersion = 1;

struct ActionFile {
  std::string platform;    // optional: the platform the list was recorded on
  std::string bundle_id;   // optional
  std::string spec_path;   // optional
  std::string property;    // optional: the property the list violates
  std::string source_run;  // optional: the run directory it was cut from
  std::vector<verifier::Action> actions;
  bool operator==(const ActionFile&) const = default;
};

// The file's text (ends with a newline).
std::string EncodeActionFile(const ActionFile& file);
// Errors name the fault: "field actions[2].x: expected an integer".
[[nodiscard]] Result<ActionFile> DecodeActionFile(std::string_view text);

// Read and write a file; errors name it: action file "repro.json": ...
[[nodiscard]] Result<ActionFile> ReadActionFile(const std::filesystem::path& path);
[[nodiscard]] Status WriteActionFile(const std::filesystem::path& path, const ActionFile& file);

// One action in words, for listings:
//   tap (412, 230)   tap id:add   type "tea #" into id:new-todo
//   press enter      swipe (10, 400) -> (10, 100) in 300ms   wait 500ms
std::string DescribeAction(const verifier::Action& action);

}  // namespace marrowtide::replay
