/*
 * Converts action lists to versioned JSON text and back, and describes single actions in words.
 * Encoding lays out the outer object by hand and puts each action on its own line; decoding
 * accepts format and version before it reads anything else, then takes the actions in order and
 * stops at the first bad one. WriteAction and ReadAction must use the same keys, or a list would
 * not survive the round trip. The functions that take a path add it to errors from the layers
 * below.
 */
#include "replay/action_file.h"

#include <array>

#include <fmt/format.h>
#include <simdjson.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"

namespace marrowtide::replay {
namespace dom = simdjson::dom;
namespace {

// The kinds accepted when reading; encoding does not check against this list. A new kind also
// needs its name in the error text of ReadAction and a branch in DescribeAction.
constexpr std::array<std::string_view, 5> kKinds = {verifier::kTap, verifier::kInputText,
                                                    verifier::kSwipe, verifier::kPressKey,
                                                    verifier::kWait};

void WriteAction(JsonWriter& w, const verifier::Action& a) {
  w.BeginObject();
  w.Key("kind").String(a.kind);
  // Zero is left out, so the file cannot tell a coordinate of 0 from one not given: x = 0, y = 40
  // writes only "y". Negative values are written.
  auto int_field = [&](std::string_view key, int64_t v) {
    if (v != 0) w.Key(key).Int(v);
  };
  auto string_field = [&](std::string_view key, const std::string& v) {
    if (!v.empty()) w.Key(key).String(v);
  };
  int_field("x", a.x);
  int_field("y", a.y);
  int_field("from_x", a.from_x);
  int_field("from_y", a.from_y);
  int_field("to_x", a.to_x);
  int_field("to_y", a.to_y);
  string_field("key", a.key);
  string_field("text", a.text);
  if (a.replace) w.Key("replace").Bool(true);
  int_field("duration_millis", a.duration_millis);
  // The member is called on, but its key in the file is "selector"; ReadAction maps it back.
  string_field("selector", a.on);
  w.EndObject();
}

Status ReadAction(dom::element e, const std::string& path, verifier::Action& a) {
  dom::object obj;
  // The type is checked first, so that an entry such as a bare number is reported by its path, for
  // example actions[2], and by what was found.
  if (e.get_object().get(obj) != simdjson::SUCCESS) {
    return Errorf("field {}: expected an object, got {}", path, JsonTypeNoun(e.type()));
  }
  JsonFieldReader f(obj, path);
  f.String("kind", a.kind);
  f.Int("x", a.x);
  f.Int("y", a.y);
  f.Int("from_x", a.from_x);
  f.Int("from_y", a.from_y);
  f.Int("to_x", a.to_x);
  f.Int("to_y", a.to_y);
  f.String("key", a.key);
  f.String("text", a.text);
  f.Bool("replace", a.replace);
  f.Int("duration_millis", a.duration_millis);
  f.String("selector", a.on);
  // Field errors are checked once, after all reads, and before the tests on kind, so that a badly
  // typed field is reported as such.
  if (!f.ok()) return MakeError(f.error());
  if (a.kind.empty()) return Errorf("field {}: kind is required", path);
  // The comparison is exact, including case.
  if (std::ranges::find(kKinds, a.kind) == kKinds.end()) {
    return Errorf("field {}: unknown action kind {} (Tap, InputText, Swipe, PressKey, Wait)",
                  f.Path("kind"), Quote(a.kind));
  }
  return Ok();
}

std::string Point(int64_t x, int64_t y) { return fmt::format("({}, {})", x, y); }

// Where a tap or typing goes: its point when given, else its selector.
std::string Target(const verifier::Action& a) {
  // Both coordinates must be positive to count as a point, so (0, 40) falls back to the selector.
  // With both a point and a selector the result reads like "id:add (412, 230)".
  if (a.x > 0 && a.y > 0) return a.on.empty() ? Point(a.x, a.y) : fmt::format("{} {}", a.on, Point(a.x, a.y));
  // Empty when there is neither point nor selector; callers choose their own wording for that.
  return a.on;
}

}  // namespace

std::string EncodeActionFile(const ActionFile& file) {
  // Builds one header line, escaping key and value as JSON strings. The trailing comma is valid
  // only because "actions" always follows as the last member.
  auto line = [](std::string_view key, std::string_view value) {
    JsonWriter w;
    w.String(value);
    std::string k;
    AppendJsonString(k, key);
    return fmt::format("  {}: {},\n", k, w.str());
  };
  std::string out = "{\n";
  out += line("format", kActionFileFormat);
  // The version is a JSON number, so it cannot go through line, which would quote it.
  out += fmt::format("  \"version\": {},\n", kActionFileVersion);
  // Pointers avoid copying the strings; the order here is the order in the file.
  const std::pair<std::string_view, const std::string*> optional[] = {
      {"platform", &file.platform}, {"bundle_id", &file.bundle_id}, {"spec_path", &file.spec_path},
      {"property", &file.property}, {"source_run", &file.source_run}};
  for (const auto& [key, value] : optional) {
    if (!value->empty()) out += line(key, *value);
  }
  // An empty list still writes the key, because DecodeActionFile refuses a file without "actions".
  if (file.actions.empty()) {
    out += "  \"actions\": []\n}\n";
    return out;
  }
  out += "  \"actions\": [\n";
  for (size_t i = 0; i < file.actions.size(); ++i) {
    JsonWriter w;
    WriteAction(w, file.actions[i]);
    // JSON allows no comma after the last element, so of two actions only the first gets one.
    out += "    " + w.str() + (i + 1 < file.actions.size() ? ",\n" : "\n");
  }
  out += "  ]\n}\n";
  return out;
}

Result<ActionFile> DecodeActionFile(std::string_view text) {
  // simdjson may read past the end of its input, so the text is copied into a buffer with the
  // padding it needs.
  simdjson::padded_string padded(text);
  // The parser owns the parsed document and the elements below only point into it, so it must live
  // until the last field has been copied into file.
  dom::parser parser;
  dom::element root;
  if (auto err = parser.parse(padded).get(root)) {
    return Errorf("invalid JSON: {}", simdjson::error_message(err));
  }
  dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) {
    return Errorf("expected a JSON object, got {}", JsonTypeNoun(root.type()));
  }
  JsonFieldReader f(obj, "");
  std::string format;
  int64_t version = 0;
  f.String("format", format);
  f.Int("version", version);
  if (!f.ok()) return MakeError(f.error());
  // The format is tested before the version, since a version number means nothing in some other
  // kind of JSON file.
  if (format != kActionFileFormat) {
    return Errorf("format is {}, not {}", format.empty() ? "missing" : Quote(format),
                  Quote(kActionFileFormat));
  }
  // The initial 0 makes a missing version fail here too, hence the wording that covers both cases.
  if (version < 1) return MakeError("version is missing or not a positive integer");
  if (version > kActionFileVersion) {
    return Errorf("version {} is newer than this program reads (up to {})", version,
                  kActionFileVersion);
  }
  ActionFile file;
  f.String("platform", file.platform);
  f.String("bundle_id", file.bundle_id);
  f.String("spec_path", file.spec_path);
  f.String("property", file.property);
  f.String("source_run", file.source_run);
  // Presence is asked separately so that a missing key gets its own message. Both checks must come
  // before actions is dereferenced.
  bool has_actions = f.Get("actions").has_value();
  auto actions = f.Array("actions");
  if (!f.ok()) return MakeError(f.error());
  if (!has_actions) return MakeError("actions is required");
  size_t i = 0;
  for (dom::element e : *actions) {
    verifier::Action a;
    // The index in the path counts from 0. One bad action fails the whole file; those already read
    // are discarded.
    if (auto st = ReadAction(e, fmt::format("actions[{}]", i), a); !st) return std::unexpected(st.error());
    file.actions.push_back(std::move(a));
    ++i;
  }
  return file;
}

Result<ActionFile> ReadActionFile(const std::filesystem::path& path) {
  auto text = ReadFile(path);
  if (!text) return Wrap(text.error(), "action file {}", Quote(path.string()));
  auto file = DecodeActionFile(*text);
  if (!file) return Wrap(file.error(), "action file {}", Quote(path.string()));
  return file;
}

Status WriteActionFile(const std::filesystem::path& path, const ActionFile& file) {
  // The text is encoded in full before writing starts.
  if (auto st = WriteFileAtomic(path, EncodeActionFile(file)); !st) {
    return Wrap(st.error(), "action file {}", Quote(path.string()));
  }
  return Ok();
}

std::string DescribeAction(const verifier::Action& a) {
  if (a.kind == verifier::kTap) {
    std::string target = Target(a);
    return target.empty() ? "tap (nothing)" : "tap " + target;
  }
  if (a.kind == verifier::kInputText) {
    std::string target = Target(a);
    // Without a target only the text is shown, as in: type "tea".
    return target.empty() ? "type " + Quote(a.text) : fmt::format("type {} into {}", Quote(a.text), target);
  }
  if (a.kind == verifier::kSwipe) {
    std::string out = fmt::format("swipe {} -> {}", Point(a.from_x, a.from_y), Point(a.to_x, a.to_y));
    // A swipe without a positive duration omits it, whereas a wait always prints its duration,
    // even 0.
    if (a.duration_millis > 0) out += " in " + FormatDuration(std::chrono::milliseconds(a.duration_millis));
    return out;
  }
  if (a.kind == verifier::kPressKey) return "press " + (a.key.empty() ? std::string("(no key)") : a.key);
  if (a.kind == verifier::kWait) return "wait " + FormatDuration(std::chrono::milliseconds(a.duration_millis));
  // A list built in code has not been through ReadAction, so an unknown kind can get here and is
  // shown as it stands.
  return a.kind;
}

}  // namespace marrowtide::replay
