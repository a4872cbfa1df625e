// The records of a run directory: Meta (meta.json) and Step (one line of
// trace.jsonl) with their parts. This header and records.cc are the one
// definition of the records and their JSON byte form: the writer encodes
// them here and the inspection side reads them back here (Decoder).
//
// JSON form: keys in field order; a field marked "omit-empty" is left out
// when it is the empty string, zero, absent, an empty list or an empty map.
// Map keys are written in ascending byte order, raw JSON values compacted,
// strings escaped with <, >, & as \u003c, \u003e, \u0026 (base/json.h).
// Times are RFC 3339 with up to nine fraction digits, trailing zeros
// trimmed, in the zone offset they hold: the writer gives Meta times in UTC
// and Step timestamps in the host's local zone, and a record read back keeps
// the offset it was written in.
//
// Reading: a field the record leaves out or sets to null keeps its zero
// value; a field of the wrong type, or a text that is not one JSON object,
// fails with a message naming the field or the syntax fault. Unknown keys
// are ignored.
//
// Records are plain values: copy them freely; nothing here is shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "base/app_events.h"
#include "base/error.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"

namespace marrowtide::trace {

// Name to raw JSON text (snapshots, residuals).
using RawMap = std::map<std::string, std::string>;

// How a run ended, written into the final meta.json. status is
// "completed" (the duration or the step limit was reached), "stopped" (at
// the first violation, as asked), "aborted" (a failure ended it; error holds
// its text) or "interrupted" (by a signal). violated: the names of the
// properties violated during the run, sorted. error and violated omit-empty.
struct RunOutcome {
  std::string status;
  std::string error;
  std::vector<std::string> violated;
  bool operator==(const RunOutcome&) const = default;
};

// meta.json. Every field is always written except ended_at, which is absent
// while the run is going on, shard, worker, replay_of and shrunk_from,
// absent unless set, and outcome, which the final write adds (runs written
// before it have none).
struct Meta {
  int64_t seed = 0;
  std::string spec_path;
  std::string bundle_sha256;
  std::string platform;
  std::string bundle_id;
  ZonedTime started_at;
  std::optional<ZonedTime> ended_at;
  std::string marrowtide_version;
  std::string shard;   // "I/N" for shard I of N (--shard)
  int64_t worker = 0;  // 1..N among the workers of one command (--workers); 0: none
  std::optional<RunOutcome> outcome;
  // The run directory this run replays, or whose shrunk form it is, as the
  // replay or shrink command was given it.
  std::string replay_of;
  std::string shrunk_from;

  bool operator==(const Meta&) const = default;
};

// The rectangle a selector resolved to; every field always written.
struct BoundsRecord {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const BoundsRecord&) const = default;
};

// The point tapped; both fields always written.
struct PointRecord {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const PointRecord&) const = default;
};

// The element a tap reached; every field omit-empty.
struct HitRecord {
  std::string id;
  std::string text;
  std::string desc;
  std::string class_name;  // key "class"
  bool operator==(const HitRecord&) const = default;
};

// The trace form of an action. kind always written, the rest omit-empty.
struct Action {
  std::string kind;  // "Tap", "InputText", "Swipe", "PressKey", "Wait"
  int64_t x = 0;
  int64_t y = 0;
  int64_t from_x = 0;
  int64_t from_y = 0;
  int64_t to_x = 0;
  int64_t to_y = 0;
  std::string key;
  std::string text;
  bool replace = false;  // InputText: the text replaced the field's content
  int64_t duration_millis = 0;
  std::string selector;
  std::optional<BoundsRecord> resolved_bounds;
  std::optional<PointRecord> tap_point;
  // The action's abstract target: its kind and the element it acts on, in
  // the terms of hierarchy/coverage.h ("Tap button#add").
  std::string target;
  // The target's index in the step's hierarchy, for a target that is one
  // of its elements (taps, elements the spec found).
  std::optional<int64_t> element;
  // What performing it did: tap_point is then the point actually tapped;
  // scrolled, the target was scrolled into view first; hit, the element the
  // tap reached; skipped, why it was not performed (its target was not on
  // the screen).
  bool scrolled = false;
  std::optional<HitRecord> hit;
  std::string skipped;
  bool operator==(const Action&) const = default;
};

// One predicate of a property as it decided the property's violation: its
// source text and the value it returned at that step (false, or true where
// holding is what made the property fail, as under not() or in the "if"
// part of implies()); error when it threw instead. source and error
// omit-empty, value always written.
struct PredicateRecord {
  std::string source;
  bool value = false;
  std::string error;
  bool operator==(const PredicateRecord&) const = default;
};

// An extractor of the spec and its values at that step, each the JSON text
// of the value ("" when undefined). source always written, the rest omit-empty.
struct ExtractorRecord {
  std::string source;
  std::string current;
  std::string previous;
  bool operator==(const ExtractorRecord&) const = default;
};

// Why a property became violated, recorded on the step where it did.
// kind: "predicate" (a predicate returned false: always, now), "within" (a
// bounded eventually ran out: obligation is that obligation's formula in the
// residuals' JSON form, began_at_step the step that started it) or "error"
// (a predicate threw; error holds the engine's text). Every text is cut to a
// bounded length, ending in kCutMarker. All but kind omit-empty.
struct Explanation {
  std::string kind;
  std::vector<PredicateRecord> predicates;
  std::vector<ExtractorRecord> extractors;
  std::string obligation;
  int64_t began_at_step = 0;
  std::string error;
  bool operator==(const Explanation&) const = default;
};

// What a cut text ends with, followed by the text's whole length.
inline constexpr std::string_view kCutMarker = "\u2026[cut, ";
// text cut to at most max bytes of its own (at a UTF-8 boundary) plus
// "…[cut, N bytes]" when it is longer; else text unchanged.
std::string CutText(std::string_view text, size_t max);

// One line of trace.jsonl. index (key "step", from 1) and timestamp always
// written, the rest omit-empty. Exceptions and metrics in the form
// base/app_events.h gives.
struct Step {
  int64_t index = 0;               // step
  ZonedTime timestamp;
  std::string screen;
  RawMap snapshots;                // as the app sent them
  std::optional<trace::Action> action;
  std::vector<Exception> exceptions;
  std::vector<std::string> violations;
  // The step's Tree in the hierarchy module's JSON form, kept here as JSON
  // text so the trace does not depend on that module.
  std::optional<std::string> hierarchy;
  RawMap residuals;                // per property
  std::optional<Metrics> metrics;
  // Per property that became violated at this step (omit-empty).
  std::map<std::string, Explanation> explanations;
  // The step's abstract state (hierarchy/coverage.h): screen name and a
  // hash of the visible structure, key "state_key".
  std::string state_key;
  // Web runs: the addresses of navigations out of the app that were
  // stopped or turned back since the previous step, key "turned_back".
  std::vector<std::string> turned_back;
  bool operator==(const Step&) const = default;
};

// Compact JSON of a record. Fails when a raw value is not valid JSON or
// cpu_percent is not finite ("json: unsupported value: NaN").
[[nodiscard]] Result<std::string> EncodeMeta(const Meta& meta);
[[nodiscard]] Result<std::string> EncodeStep(const Step& step);
// meta.json's form: EncodeMeta indented by two spaces, no final newline.
[[nodiscard]] Result<std::string> EncodeMetaIndented(const Meta& meta);

// The same forms appended to a writer, for answers that nest records. A
// record read back (valid raw values, finite numbers) comes out as
// Encode* gives it; an invalid raw value is written as null.
void WriteJson(JsonWriter& w, const Meta& meta);
void WriteJson(JsonWriter& w, const Step& step);

// Readable bytes a caller must leave after a text passed with padded=true.
inline constexpr size_t kDecodePadding = 64;

// Reads records back. Keeps its parsers for the next text. Not thread-safe:
// use one Decoder per thread.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;

  // A whole trace line. Errors: "decode step: <cause>".
  [[nodiscard]] Result<Step> DecodeStep(std::string_view line);
  // meta.json. Errors: "decode meta: <cause>".
  [[nodiscard]] Result<Meta> DecodeMeta(std::string_view text);

  // The top-level object of a record, for readers of only part of it; valid
  // until the next call. With padded=true the kDecodePadding bytes after
  // text must be readable (the text is not copied). Errors: simdjson's
  // message, or "expected a JSON object".
  [[nodiscard]] Result<simdjson::dom::object> ParseObject(std::string_view text, bool padded);

 private:
  struct Parsers;
  std::unique_ptr<Parsers> parsers_;
};

// Reads the action object of a step (the value of key "action" of the
// object `step` reads); faults go to `step`.
void ReadAction(JsonFieldReader& step, simdjson::dom::object obj, Action& out);

// One-off reads with a decoder of the calling thread.
[[nodiscard]] Result<Meta> DecodeMeta(std::string_view json);
[[nodiscard]] Result<Step> DecodeStep(std::string_view json);

}  // namespace marrowtide::trace
