#include "trace/records.h"

#include <cmath>

#include <simdjson.h>

#include "base/json.h"

namespace marrowtide::trace {
namespace {

namespace od = simdjson::ondemand;

// --- encoding ------------------------------------------------------------------

// Raw values are checked here so that a record holding invalid JSON fails
// to encode instead of being written with a null in its place.
Status WriteRaw(JsonWriter& w, std::string_view key, std::string_view raw) {
  auto compact = CompactJson(raw);
  if (!compact) return Wrap(compact.error(), "invalid JSON in {}", key);
  w.Key(key).Raw(*compact);
  return Ok();
}

Status WriteRawMap(JsonWriter& w, std::string_view key, const RawMap& map) {
  if (map.empty()) return Ok();
  w.Key(key).BeginObject();
  for (const auto& [name, raw] : map) {  // std::map: ascending byte order
    if (auto st = WriteRaw(w, name, raw); !st) return Wrap(st.error(), "{}", key);
  }
  w.EndObject();
  return Ok();
}

void WriteIfNonZero(JsonWriter& w, std::string_view key, int64_t v) {
  if (v != 0) w.Key(key).Int(v);
}

void WriteIfNonEmpty(JsonWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

void WriteAction(JsonWriter& w, const Action& a) {
  w.BeginObject();
  w.Key("kind").String(a.Kind);
  WriteIfNonZero(w, "x", a.X);
  WriteIfNonZero(w, "y", a.Y);
  WriteIfNonZero(w, "from_x", a.FromX);
  WriteIfNonZero(w, "from_y", a.FromY);
  WriteIfNonZero(w, "to_x", a.ToX);
  WriteIfNonZero(w, "to_y", a.ToY);
  WriteIfNonEmpty(w, "key", a.Key);
  WriteIfNonEmpty(w, "text", a.Text);
  WriteIfNonZero(w, "duration_millis", a.DurationMillis);
  WriteIfNonEmpty(w, "selector", a.Selector);
  if (a.ResolvedBounds) {
    const BoundsRecord& b = *a.ResolvedBounds;
    w.Key("resolved_bounds").BeginObject();
    w.Key("x").Int(b.X).Key("y").Int(b.Y).Key("width").Int(b.Width).Key("height").Int(b.Height);
    w.EndObject();
  }
  if (a.TapPoint) {
    w.Key("tap_point").BeginObject();
    w.Key("x").Int(a.TapPoint->X).Key("y").Int(a.TapPoint->Y);
    w.EndObject();
  }
  w.EndObject();
}

void WriteException(JsonWriter& w, const Exception& e) {
  w.BeginObject();
  w.Key("class").String(e.Class);
  WriteIfNonEmpty(w, "message", e.Message);
  WriteIfNonEmpty(w, "stack_trace", e.StackTrace);
  WriteIfNonZero(w, "unix_millis", e.UnixMillis);
  w.EndObject();
}

Status WriteMetrics(JsonWriter& w, const Metrics& m) {
  if (!std::isfinite(m.CPUPercent)) {
    return Errorf("json: unsupported value: {}",
                  std::isnan(m.CPUPercent) ? "NaN" : m.CPUPercent > 0 ? "+Inf" : "-Inf");
  }
  w.Key("metrics").BeginObject();
  w.Key("cpu_percent").Float(m.CPUPercent);
  WriteIfNonZero(w, "heap_bytes", m.HeapBytes);
  WriteIfNonZero(w, "total_memory_bytes", m.TotalMemoryBytes);
  w.EndObject();
  return Ok();
}

// --- decoding ------------------------------------------------------------------

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// Errors of the on-demand pass over already validated text: only limits.
Error JsonError(simdjson::error_code code) {
  return Error("invalid JSON: " + LowerFirst(simdjson::error_message(code)));
}

// The text was validated before; what fails here is a value of the wrong type.
Error FieldError(std::string_view key, simdjson::error_code code) {
  return Error(fmt::format("{}: {}", key, LowerFirst(simdjson::error_message(code))));
}

// Runs fn(key, value) for every field of an object value.
template <typename Fn>
Status ForEachField(od::value v, std::string_view what, Fn&& fn) {
  od::object obj;
  if (auto e = v.get_object().get(obj)) return std::unexpected(FieldError(what, e));
  for (auto field : obj) {
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return std::unexpected(FieldError(what, e));
    std::string name(key);  // the key's storage is reused by the next read
    od::value value;
    if (auto e = field.value().get(value)) return std::unexpected(FieldError(name, e));
    if (auto st = fn(name, value); !st) return st;
  }
  return Ok();
}

Status GetString(od::value v, std::string_view key, std::string& out) {
  std::string_view s;
  if (auto e = v.get_string().get(s)) return std::unexpected(FieldError(key, e));
  out.assign(s);
  return Ok();
}

Status GetInt(od::value v, std::string_view key, int64_t& out) {
  if (auto e = v.get_int64().get(out)) return std::unexpected(FieldError(key, e));
  return Ok();
}

Status GetTime(od::value v, std::string_view key, WallTime& out) {
  std::string text;
  if (auto st = GetString(v, key, text); !st) return st;
  auto t = ParseRFC3339(text);
  if (!t) return Wrap(t.error(), "{}", key);
  out = *t;
  return Ok();
}

Result<std::string> GetRaw(od::value v, std::string_view key) {
  od::json_type t{};
  if (auto e = v.type().get(t)) return std::unexpected(FieldError(key, e));
  std::string_view raw;
  simdjson::error_code e = simdjson::SUCCESS;
  if (t == od::json_type::object) {
    od::object o;
    e = v.get_object().get(o);
    if (!e) e = o.raw_json().get(raw);
  } else if (t == od::json_type::array) {
    od::array a;
    e = v.get_array().get(a);
    if (!e) e = a.raw_json().get(raw);
  } else {
    raw = v.raw_json_token();
  }
  if (e) return std::unexpected(FieldError(key, e));
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' ||
                          raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  return std::string(raw);
}

Status GetRawMap(od::value v, std::string_view key, RawMap& out) {
  return ForEachField(v, key, [&](const std::string& name, od::value value) -> Status {
    auto raw = GetRaw(value, name);
    if (!raw) return std::unexpected(raw.error());
    out.insert_or_assign(name, std::move(*raw));
    return Ok();
  });
}

template <typename Fn>
Status ForEachElement(od::value v, std::string_view key, Fn&& fn) {
  od::array arr;
  if (auto e = v.get_array().get(arr)) return std::unexpected(FieldError(key, e));
  for (auto element : arr) {
    od::value value;
    if (auto e = element.get(value)) return std::unexpected(FieldError(key, e));
    if (auto st = fn(value); !st) return st;
  }
  return Ok();
}

Status GetAction(od::value v, Action& a) {
  return ForEachField(v, "action", [&](const std::string& k, od::value value) -> Status {
    if (k == "kind") return GetString(value, k, a.Kind);
    if (k == "x") return GetInt(value, k, a.X);
    if (k == "y") return GetInt(value, k, a.Y);
    if (k == "from_x") return GetInt(value, k, a.FromX);
    if (k == "from_y") return GetInt(value, k, a.FromY);
    if (k == "to_x") return GetInt(value, k, a.ToX);
    if (k == "to_y") return GetInt(value, k, a.ToY);
    if (k == "key") return GetString(value, k, a.Key);
    if (k == "text") return GetString(value, k, a.Text);
    if (k == "duration_millis") return GetInt(value, k, a.DurationMillis);
    if (k == "selector") return GetString(value, k, a.Selector);
    if (k == "resolved_bounds") {
      BoundsRecord& b = a.ResolvedBounds.emplace();
      return ForEachField(value, k, [&](const std::string& bk, od::value bv) -> Status {
        if (bk == "x") return GetInt(bv, bk, b.X);
        if (bk == "y") return GetInt(bv, bk, b.Y);
        if (bk == "width") return GetInt(bv, bk, b.Width);
        if (bk == "height") return GetInt(bv, bk, b.Height);
        return Ok();
      });
    }
    if (k == "tap_point") {
      PointRecord& p = a.TapPoint.emplace();
      return ForEachField(value, k, [&](const std::string& pk, od::value pv) -> Status {
        if (pk == "x") return GetInt(pv, pk, p.X);
        if (pk == "y") return GetInt(pv, pk, p.Y);
        return Ok();
      });
    }
    return Ok();
  });
}

Status GetException(od::value v, Exception& e) {
  return ForEachField(v, "exceptions", [&](const std::string& k, od::value value) -> Status {
    if (k == "class") return GetString(value, k, e.Class);
    if (k == "message") return GetString(value, k, e.Message);
    if (k == "stack_trace") return GetString(value, k, e.StackTrace);
    if (k == "unix_millis") return GetInt(value, k, e.UnixMillis);
    return Ok();
  });
}

Status GetMetrics(od::value v, Metrics& m) {
  return ForEachField(v, "metrics", [&](const std::string& k, od::value value) -> Status {
    if (k == "cpu_percent") {
      if (auto e = value.get_double().get(m.CPUPercent)) return std::unexpected(FieldError(k, e));
      return Ok();
    }
    if (k == "heap_bytes") return GetInt(value, k, m.HeapBytes);
    if (k == "total_memory_bytes") return GetInt(value, k, m.TotalMemoryBytes);
    return Ok();
  });
}

// Validates the whole text, then hands the top-level object to fn. The
// on-demand parser keeps raw values byte for byte but does not check what it
// skips, hence the validating pass (which, unlike simdjson's DOM parser,
// accepts numbers beyond 64 bits).
template <typename Fn>
Status DecodeObject(std::string_view json, Fn&& fn) {
  if (auto valid = CompactJson(json); !valid) return std::unexpected(valid.error());
  simdjson::padded_string buf(json);
  thread_local od::parser parser;
  od::document doc;
  if (auto e = parser.iterate(buf).get(doc)) return std::unexpected(JsonError(e));
  od::json_type type{};
  if (auto e = doc.type().get(type)) return std::unexpected(JsonError(e));
  if (type != od::json_type::object) return MakeError("not a JSON object");
  od::value top;
  if (auto e = doc.get_value().get(top)) return std::unexpected(JsonError(e));
  return ForEachField(top, "record", fn);
}

}  // namespace

Result<std::string> EncodeMeta(const Meta& meta) {
  JsonWriter w;
  w.BeginObject();
  w.Key("seed").Int(meta.Seed);
  w.Key("spec_path").String(meta.SpecPath);
  w.Key("bundle_sha256").String(meta.BundleSHA256);
  w.Key("platform").String(meta.Platform);
  w.Key("bundle_id").String(meta.BundleID);
  w.Key("started_at").String(FormatRFC3339Nano(meta.StartedAt, /*utc=*/true));
  if (meta.EndedAt) w.Key("ended_at").String(FormatRFC3339Nano(*meta.EndedAt, /*utc=*/true));
  w.Key("marrowtide_version").String(meta.MarrowtideVersion);
  w.EndObject();
  return w.Take();
}

Result<std::string> EncodeMetaIndented(const Meta& meta) {
  auto compact = EncodeMeta(meta);
  if (!compact) return compact;
  return IndentJson(*compact, "", "  ");
}

Result<std::string> EncodeStep(const Step& step) {
  JsonWriter w;
  w.BeginObject();
  w.Key("step").Int(step.Index);
  w.Key("timestamp").String(FormatRFC3339Nano(step.Timestamp, /*utc=*/false));
  WriteIfNonEmpty(w, "screen", step.Screen);
  if (auto st = WriteRawMap(w, "snapshots", step.Snapshots); !st) {
    return std::unexpected(st.error());
  }
  if (step.Action) {
    w.Key("action");
    WriteAction(w, *step.Action);
  }
  if (!step.Exceptions.empty()) {
    w.Key("exceptions").BeginArray();
    for (const auto& e : step.Exceptions) WriteException(w, e);
    w.EndArray();
  }
  if (!step.Violations.empty()) {
    w.Key("violations").BeginArray();
    for (const auto& v : step.Violations) w.String(v);
    w.EndArray();
  }
  if (step.Hierarchy) {
    if (auto st = WriteRaw(w, "hierarchy", *step.Hierarchy); !st) {
      return std::unexpected(st.error());
    }
  }
  if (auto st = WriteRawMap(w, "residuals", step.Residuals); !st) {
    return std::unexpected(st.error());
  }
  if (step.Metrics) {
    if (auto st = WriteMetrics(w, *step.Metrics); !st) return std::unexpected(st.error());
  }
  w.EndObject();
  return w.Take();
}

Result<Meta> DecodeMeta(std::string_view json) {
  Meta m;
  auto st = DecodeObject(json, [&](const std::string& k, od::value v) -> Status {
    if (k == "seed") return GetInt(v, k, m.Seed);
    if (k == "spec_path") return GetString(v, k, m.SpecPath);
    if (k == "bundle_sha256") return GetString(v, k, m.BundleSHA256);
    if (k == "platform") return GetString(v, k, m.Platform);
    if (k == "bundle_id") return GetString(v, k, m.BundleID);
    if (k == "started_at") return GetTime(v, k, m.StartedAt);
    if (k == "ended_at") return GetTime(v, k, m.EndedAt.emplace());
    if (k == "marrowtide_version") return GetString(v, k, m.MarrowtideVersion);
    return Ok();
  });
  if (!st) return std::unexpected(st.error());
  return m;
}

Result<Step> DecodeStep(std::string_view json) {
  Step s;
  auto st = DecodeObject(json, [&](const std::string& k, od::value v) -> Status {
    if (k == "step") return GetInt(v, k, s.Index);
    if (k == "timestamp") return GetTime(v, k, s.Timestamp);
    if (k == "screen") return GetString(v, k, s.Screen);
    if (k == "snapshots") return GetRawMap(v, k, s.Snapshots);
    if (k == "action") return GetAction(v, s.Action.emplace());
    if (k == "exceptions") {
      return ForEachElement(v, k, [&](od::value e) -> Status {
        return GetException(e, s.Exceptions.emplace_back());
      });
    }
    if (k == "violations") {
      return ForEachElement(v, k, [&](od::value e) -> Status {
        return GetString(e, k, s.Violations.emplace_back());
      });
    }
    if (k == "hierarchy") {
      auto raw = GetRaw(v, k);
      if (!raw) return std::unexpected(raw.error());
      s.Hierarchy = std::move(*raw);
      return Ok();
    }
    if (k == "residuals") return GetRawMap(v, k, s.Residuals);
    if (k == "metrics") return GetMetrics(v, s.Metrics.emplace());
    return Ok();
  });
  if (!st) return std::unexpected(st.error());
  return s;
}

}  // namespace marrowtide::trace
