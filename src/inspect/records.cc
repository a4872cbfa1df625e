#include "inspect/records.h"

#include <cstdlib>

#include <fmt/format.h>

namespace marrowtide::inspect {

namespace {

// The zone offset at the end of an RFC 3339 text, in seconds east of UTC.
Result<int> ParseZoneOffset(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) return 0;
  if (text.size() < 6) return Errorf("parsing time {}: missing zone offset", Quote(text));
  std::string_view zone = text.substr(text.size() - 6);
  auto digit = [&](size_t i) { return zone[i] >= '0' && zone[i] <= '9'; };
  if ((zone[0] != '+' && zone[0] != '-') || !digit(1) || !digit(2) || zone[3] != ':' ||
      !digit(4) || !digit(5)) {
    return Errorf("parsing time {}: bad zone offset", Quote(text));
  }
  int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
  int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
  int seconds = hours * 3600 + minutes * 60;
  return zone[0] == '-' ? -seconds : seconds;
}

void WriteTimestamp(JsonWriter& w, const Timestamp& t) { w.String(FormatTimestamp(t)); }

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
}

void WriteIfNonZero(JsonWriter& w, std::string_view key, int64_t v) {
  if (v != 0) w.Key(key).Int(v);
}

void WriteIfNonEmpty(JsonWriter& w, std::string_view key, std::string_view v) {
  if (!v.empty()) w.Key(key).String(v);
}

void WriteRawMap(JsonWriter& w, std::string_view key,
                 const std::vector<std::pair<std::string, std::string>>& map) {
  if (map.empty()) return;
  w.Key(key).BeginObject();
  for (const auto& [name, raw] : map) w.Key(name).Raw(raw);
  w.EndObject();
}

void WriteAction(JsonWriter& w, const TraceAction& a) {
  w.BeginObject();
  w.Key("kind").String(a.kind);
  WriteIfNonZero(w, "x", a.x);
  WriteIfNonZero(w, "y", a.y);
  WriteIfNonZero(w, "from_x", a.from_x);
  WriteIfNonZero(w, "from_y", a.from_y);
  WriteIfNonZero(w, "to_x", a.to_x);
  WriteIfNonZero(w, "to_y", a.to_y);
  WriteIfNonEmpty(w, "key", a.key);
  WriteIfNonEmpty(w, "text", a.text);
  WriteIfNonZero(w, "duration_millis", a.duration_millis);
  WriteIfNonEmpty(w, "selector", a.selector);
  if (a.resolved_bounds) {
    const BoundsRecord& b = *a.resolved_bounds;
    w.Key("resolved_bounds").BeginObject();
    w.Key("x").Int(b.x).Key("y").Int(b.y).Key("width").Int(b.width).Key("height").Int(b.height);
    w.EndObject();
  }
  if (a.tap_point) {
    w.Key("tap_point").BeginObject();
    w.Key("x").Int(a.tap_point->x).Key("y").Int(a.tap_point->y);
    w.EndObject();
  }
  w.EndObject();
}

}  // namespace

Result<Timestamp> ParseTimestamp(std::string_view text) {
  auto instant = ParseRFC3339(text);
  if (!instant) return std::unexpected(instant.error());
  auto offset = ParseZoneOffset(text);
  if (!offset) return std::unexpected(offset.error());
  return Timestamp{.instant = *instant, .offset_seconds = *offset, .zero = false};
}

std::string FormatTimestamp(const Timestamp& t) {
  if (t.zero) return "0001-01-01T00:00:00Z";
  std::string text =
      FormatRFC3339Nano(t.instant + std::chrono::seconds(t.offset_seconds), /*utc=*/true);
  if (t.offset_seconds == 0 || text.empty() || text.back() != 'Z') return text;
  int off = std::abs(t.offset_seconds);
  text.pop_back();
  text += fmt::format("{}{:02}:{:02}", t.offset_seconds < 0 ? '-' : '+', off / 3600,
                      off % 3600 / 60);
  return text;
}

void WriteJson(JsonWriter& w, const Meta& m) {
  w.BeginObject();
  w.Key("seed").Int(m.seed);
  w.Key("spec_path").String(m.spec_path);
  w.Key("bundle_sha256").String(m.bundle_sha256);
  w.Key("platform").String(m.platform);
  w.Key("bundle_id").String(m.bundle_id);
  w.Key("started_at");
  WriteTimestamp(w, m.started_at);
  if (m.ended_at) {
    w.Key("ended_at");
    WriteTimestamp(w, *m.ended_at);
  }
  w.Key("marrowtide_version").String(m.marrowtide_version);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const StepRecord& s) {
  w.BeginObject();
  w.Key("step").Int(s.index);
  w.Key("timestamp");
  WriteTimestamp(w, s.timestamp);
  WriteIfNonEmpty(w, "screen", s.screen);
  WriteRawMap(w, "snapshots", s.snapshots);
  if (s.action) {
    w.Key("action");
    WriteAction(w, *s.action);
  }
  if (!s.exceptions.empty()) {
    w.Key("exceptions").BeginArray();
    for (const TraceException& e : s.exceptions) {
      w.BeginObject();
      w.Key("class").String(e.class_name);
      WriteIfNonEmpty(w, "message", e.message);
      WriteIfNonEmpty(w, "stack_trace", e.stack_trace);
      WriteIfNonZero(w, "unix_millis", e.unix_millis);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!s.violations.empty()) {
    w.Key("violations").BeginArray();
    for (const std::string& v : s.violations) w.String(v);
    w.EndArray();
  }
  if (!s.hierarchy.empty()) w.Key("hierarchy").Raw(s.hierarchy);
  WriteRawMap(w, "residuals", s.residuals);
  if (s.metrics) {
    w.Key("metrics").BeginObject();
    w.Key("cpu_percent").Float(s.metrics->cpu_percent);
    WriteIfNonZero(w, "heap_bytes", s.metrics->heap_bytes);
    WriteIfNonZero(w, "total_memory_bytes", s.metrics->total_memory_bytes);
    w.EndObject();
  }
  w.EndObject();
}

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
  w.Key("has_violations").Bool(s.has_violations);
  w.Key("has_exceptions").Bool(s.has_exceptions);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const RunDetail& d) {
  w.BeginObject();
  WriteSummaryFields(w, d.summary);
  w.Key("meta");
  WriteJson(w, d.meta);
  w.Key("steps").BeginArray();
  for (const StepSummary& s : d.steps) WriteJson(w, s);
  w.EndArray();
  w.EndObject();
}

RunSummary BuildSummary(std::string id, int64_t step_count, int64_t violation_count,
                        const Meta& meta) {
  RunSummary s;
  s.id = std::move(id);
  s.started_at = meta.started_at;
  s.ended_at = meta.ended_at;
  s.spec_path = meta.spec_path;
  s.seed = meta.seed;
  s.platform = meta.platform;
  s.bundle_id = meta.bundle_id;
  s.step_count = step_count;
  s.violation_count = violation_count;
  s.in_progress = !meta.ended_at.has_value();
  if (meta.ended_at) {
    // Truncated toward zero, as integer division does.
    auto ns = meta.ended_at->instant - meta.started_at.instant;
    s.duration_millis = std::chrono::duration_cast<std::chrono::milliseconds>(ns).count();
  }
  return s;
}

}  // namespace marrowtide::inspect
