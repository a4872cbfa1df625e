/*
 * Builds run summaries from trace metadata and writes runs and steps as JSON. BuildSummary makes
 * the summary, and MarkMetaUnreadable and NoteUnreadableLines amend it afterwards. The list and
 * the detail both write a run through WriteSummaryFields, so its fields look the same in each.
 * Keys come out in the order of the calls.
 */
#include "inspect/records.h"

namespace marrowtide::inspect {

namespace {

void WriteTimestamp(JsonWriter& w, const ZonedTime& t) { w.String(FormatZonedTime(t)); }

void WriteStringsIfNonEmpty(JsonWriter& w, std::string_view key,
                            const std::vector<std::string>& list) {
  // An empty list leaves the key out altogether, so readers must take a missing key as no entries.
  if (list.empty()) return;
  w.Key(key).BeginArray();
  for (const std::string& v : list) w.String(v);
  w.EndArray();
}

void WriteIfNonEmpty(JsonWriter& w, std::string_view key, std::string_view v) {
  if (!v.empty()) w.Key(key).String(v);
}

// Writes members without the surrounding braces, so that the caller can add its own to the same
// object, as RunDetail does with meta and steps.
void WriteSummaryFields(JsonWriter& w, const RunSummary& s) {
  w.Key("id").String(s.id);
  w.Key("started_at");
  WriteTimestamp(w, s.started_at);
  if (s.ended_at) {
    w.Key("ended_at");
    WriteTimestamp(w, *s.ended_at);
  }
  w.Key("spec_path").String(s.spec_path);
  w.Key("seed").Int(s.seed);
  w.Key("platform").String(s.platform);
  w.Key("bundle_id").String(s.bundle_id);
  w.Key("duration_millis").Int(s.duration_millis);
  w.Key("step_count").Int(s.step_count);
  w.Key("violation_count").Int(s.violation_count);
  w.Key("in_progress").Bool(s.in_progress);
  WriteStringsIfNonEmpty(w, "violated_properties", s.violated_properties);
  if (s.outcome) {
    w.Key("outcome").BeginObject();
    // The status is written even when empty, unlike the error and the violated list.
    w.Key("status").String(s.outcome->status);
    WriteIfNonEmpty(w, "error", s.outcome->error);
    WriteStringsIfNonEmpty(w, "violated", s.outcome->violated);
    w.EndObject();
  }
  if (!s.replay_of.empty()) w.Key("replay_of").String(s.replay_of);
  if (!s.shrunk_from.empty()) w.Key("shrunk_from").String(s.shrunk_from);
  // The two keys appear together, since the first bad line means nothing when the count is 0.
  if (s.unreadable_lines != 0) {
    w.Key("unreadable_lines").Int(s.unreadable_lines);
    w.Key("first_unreadable_line").Int(s.first_unreadable_line);
  }
  if (!s.meta_error.empty()) w.Key("meta_error").String(s.meta_error);
}

}  // namespace

void WriteJson(JsonWriter& w, const RunSummary& s) {
  w.BeginObject();
  WriteSummaryFields(w, s);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const std::vector<RunSummary>& list) {
  w.BeginArray();
  for (const RunSummary& s : list) WriteJson(w, s);
  w.EndArray();
}

void WriteJson(JsonWriter& w, const StepSummary& s) {
  w.BeginObject();
  w.Key("index").Int(s.index);
  w.Key("timestamp");
  WriteTimestamp(w, s.timestamp);
  WriteIfNonEmpty(w, "screen", s.screen);
  WriteIfNonEmpty(w, "action_kind", s.action_kind);
  WriteIfNonEmpty(w, "action_label", s.action_label);
  // Both flags are written even when false, while the empty strings around them are left out.
  w.Key("has_violations").Bool(s.has_violations);
  w.Key("has_exceptions").Bool(s.has_exceptions);
  WriteStringsIfNonEmpty(w, "first_violations", s.first_violations);
  WriteIfNonEmpty(w, "state_key", s.state_key);
  WriteIfNonEmpty(w, "action_target", s.action_target);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const RunDetail& d) {
  w.BeginObject();
  WriteSummaryFields(w, d.summary);
  w.Key("meta");
  WriteJson(w, d.meta);
  // Unlike the optional lists, steps is written as an empty array when there are none.
  w.Key("steps").BeginArray();
  for (const StepSummary& s : d.steps) WriteJson(w, s);
  w.EndArray();
  w.EndObject();
}

void MarkMetaUnreadable(RunSummary& s, const Error& why) {
  s.meta_error = why.message();
  // BuildSummary takes a missing end time as a run in progress; metadata that cannot be read is no
  // evidence of that, so the flag is cleared.
  s.in_progress = false;
}

void NoteUnreadableLines(RunSummary& s, const UnreadableLines& bad) {
  // Replaces earlier values and does not add to them, so pass the totals for the whole run.
  s.unreadable_lines = bad.count;
  s.first_unreadable_line = bad.first_line;
}

RunSummary BuildSummary(std::string id, int64_t step_count, int64_t violation_count,
                        const trace::Meta& meta) {
  RunSummary s;
  s.id = std::move(id);
  s.started_at = meta.started_at;
  s.ended_at = meta.ended_at;
  s.spec_path = meta.spec_path;
  s.seed = meta.seed;
  s.platform = meta.platform;
  s.bundle_id = meta.bundle_id;
  s.replay_of = meta.replay_of;
  s.shrunk_from = meta.shrunk_from;
  s.step_count = step_count;
  s.violation_count = violation_count;
  // A run without an end time counts as in progress, and its duration_millis keeps its default.
  s.in_progress = !meta.ended_at.has_value();
  s.outcome = meta.outcome;
  if (meta.ended_at) {
    // Truncated toward zero, as integer division does; a difference past what 64-bit nanoseconds hold (the zero time is
    // years before the first instant) is held at the limit.
    auto instant = [](const ZonedTime& t) { return t.zero ? WallTime::min() : t.instant; };
    int64_t ns;
    // Overflow of a plain signed subtraction is undefined, so the builtin reports it instead. A
    // zero time enters as WallTime::min(), which makes overflow likely when just one side is zero;
    // two zero times give 0.
    if (__builtin_sub_overflow(instant(*meta.ended_at).time_since_epoch().count(),
                               instant(meta.started_at).time_since_epoch().count(), &ns)) {
      // The order of the two times picks the limit: an end after the start gives the largest
      // value, otherwise the smallest.
      ns = instant(*meta.ended_at) > instant(meta.started_at) ? INT64_MAX : INT64_MIN;
    }
    // 1,999,999 ns gives 1 and -1,999,999 ns gives -1. The upper limit comes out as
    // 9,223,372,036,854 ms.
    s.duration_millis = ns / 1'000'000;
  }
  return s;
}

}  // namespace marrowtide::inspect
