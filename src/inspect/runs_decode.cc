#include "inspect/runs_decode.h"

#include <algorithm>
#include <cstdlib>

#include <simdjson.h>

#include "base/text.h"

namespace marrowtide::inspect {

namespace dom = simdjson::dom;
namespace ondemand = simdjson::ondemand;

static_assert(kDecodePadding >= simdjson::SIMDJSON_PADDING);

struct Decoder::Parsers {
  dom::parser dom;
  ondemand::parser ondemand;
};

namespace {

// Reads typed fields out of one JSON object, keeping the first fault. A
// missing or null field leaves the target as it is.
class FieldReader {
 public:
  FieldReader(dom::object obj, std::string path) : obj_(obj), path_(std::move(path)) {}

  // The field's element, or nullopt when missing or null.
  std::optional<dom::element> Get(std::string_view key) {
    dom::element e;
    if (obj_[key].get(e) != simdjson::SUCCESS || e.is_null()) return std::nullopt;
    return e;
  }

  void Int(std::string_view key, int64_t& out) {
    if (auto e = Get(key)) {
      if (e->get_int64().get(out) != simdjson::SUCCESS) Fail(key, "an integer");
    }
  }
  void Float(std::string_view key, double& out) {
    if (auto e = Get(key)) {
      if (!e->is_number() || e->get_double().get(out) != simdjson::SUCCESS) Fail(key, "a number");
    }
  }
  void String(std::string_view key, std::string& out) {
    if (auto e = Get(key)) {
      std::string_view s;
      if (e->get_string().get(s) != simdjson::SUCCESS) return Fail(key, "a string");
      out.assign(s);
    }
  }
  void Time(std::string_view key, Timestamp& out) {
    if (auto e = Get(key)) {
      std::string_view s;
      if (e->get_string().get(s) != simdjson::SUCCESS) return Fail(key, "a time string");
      auto t = ParseTimestamp(s);
      if (!t) return FailWith(key, t.error().message());
      out = *t;
    }
  }
  void OptionalTime(std::string_view key, std::optional<Timestamp>& out) {
    if (Get(key)) {
      Timestamp t;
      Time(key, t);
      if (ok()) out = t;
    }
  }
  void Strings(std::string_view key, std::vector<std::string>& out) {
    auto e = Get(key);
    if (!e) return;
    dom::array arr;
    if (e->get_array().get(arr) != simdjson::SUCCESS) return Fail(key, "a list of strings");
    for (dom::element item : arr) {
      std::string_view s;
      if (item.is_null()) {
        out.emplace_back();
      } else if (item.get_string().get(s) != simdjson::SUCCESS) {
        return Fail(key, "a list of strings");
      } else {
        out.emplace_back(s);
      }
    }
  }
  // A nested object, or nullopt when missing or null (or of another type,
  // which is a fault).
  std::optional<dom::object> Object(std::string_view key) {
    auto e = Get(key);
    if (!e) return std::nullopt;
    dom::object o;
    if (e->get_object().get(o) != simdjson::SUCCESS) {
      Fail(key, "an object");
      return std::nullopt;
    }
    return o;
  }
  std::optional<dom::array> Array(std::string_view key) {
    auto e = Get(key);
    if (!e) return std::nullopt;
    dom::array a;
    if (e->get_array().get(a) != simdjson::SUCCESS) {
      Fail(key, "a list");
      return std::nullopt;
    }
    return a;
  }

  std::string Path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  void FailWith(std::string_view key, std::string_view why) {
    if (error_.empty()) error_ = fmt::format("field {}: {}", Path(key), why);
  }
  void Adopt(const FieldReader& inner) {
    if (error_.empty()) error_ = inner.error_;
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void Fail(std::string_view key, std::string_view want) {
    FailWith(key, fmt::format("expected {}", want));
  }
  dom::object obj_;
  std::string path_;
  std::string error_;
};

Result<dom::object> ParseObject(dom::parser& parser, std::string_view text, bool padded) {
  dom::element root;
  auto err = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/!padded).get(root);
  if (err != simdjson::SUCCESS) return MakeError(simdjson::error_message(err));
  dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) {
    return MakeError("expected a JSON object");
  }
  return obj;
}

void ReadAction(FieldReader& outer, dom::object obj, TraceAction& a) {
  FieldReader r(obj, outer.Path("action"));
  r.String("kind", a.kind);
  r.Int("x", a.x);
  r.Int("y", a.y);
  r.Int("from_x", a.from_x);
  r.Int("from_y", a.from_y);
  r.Int("to_x", a.to_x);
  r.Int("to_y", a.to_y);
  r.String("key", a.key);
  r.String("text", a.text);
  r.Int("duration_millis", a.duration_millis);
  r.String("selector", a.selector);
  if (auto b = r.Object("resolved_bounds")) {
    FieldReader br(*b, r.Path("resolved_bounds"));
    BoundsRecord bounds;
    br.Int("x", bounds.x);
    br.Int("y", bounds.y);
    br.Int("width", bounds.width);
    br.Int("height", bounds.height);
    r.Adopt(br);
    a.resolved_bounds = bounds;
  }
  if (auto p = r.Object("tap_point")) {
    FieldReader pr(*p, r.Path("tap_point"));
    PointRecord point;
    pr.Int("x", point.x);
    pr.Int("y", point.y);
    r.Adopt(pr);
    a.tap_point = point;
  }
  outer.Adopt(r);
}

// The exceptions list: the summary only needs to know it holds entries, but
// the list itself must be a list.
size_t CountExceptions(FieldReader& r) {
  auto arr = r.Array("exceptions");
  return arr ? arr->size() : 0;
}

void ReadExceptions(FieldReader& r, std::vector<TraceException>& out) {
  auto arr = r.Array("exceptions");
  if (!arr) return;
  for (dom::element item : *arr) {
    TraceException e;
    if (!item.is_null()) {
      dom::object obj;
      if (item.get_object().get(obj) != simdjson::SUCCESS) {
        return r.FailWith("exceptions", "expected a list of objects");
      }
      FieldReader er(obj, r.Path("exceptions"));
      er.String("class", e.class_name);
      er.String("message", e.message);
      er.String("stack_trace", e.stack_trace);
      er.Int("unix_millis", e.unix_millis);
      r.Adopt(er);
    }
    out.push_back(std::move(e));
  }
}

// The text of one value as the line holds it.
simdjson::simdjson_result<std::string_view> RawValue(ondemand::value value) {
  ondemand::json_type type;
  if (auto err = value.type().get(type); err) return err;
  if (type == ondemand::json_type::object) {
    ondemand::object obj;
    if (auto err = value.get_object().get(obj); err) return err;
    return obj.raw_json();
  }
  if (type == ondemand::json_type::array) {
    ondemand::array arr;
    if (auto err = value.get_array().get(arr); err) return err;
    return arr.raw_json();
  }
  return value.raw_json_token();
}

// Raw members of a map of raw JSON values, compacted, sorted by name. The
// DOM pass has already checked that the line is valid and the map an object.
Status ReadRawFields(ondemand::parser& parser, std::string_view line, StepRecord& step) {
  simdjson::padded_string padded(line);
  ondemand::document doc;
  if (auto err = parser.iterate(padded).get(doc); err) return MakeError(simdjson::error_message(err));
  ondemand::object root;
  if (auto err = doc.get_object().get(root); err) return MakeError(simdjson::error_message(err));
  for (auto field : root) {
    std::string_view key;
    if (auto err = field.unescaped_key().get(key); err) return MakeError(simdjson::error_message(err));
    ondemand::value value;
    if (auto err = field.value().get(value); err) return MakeError(simdjson::error_message(err));
    std::vector<std::pair<std::string, std::string>>* map = nullptr;
    if (key == "snapshots") map = &step.snapshots;
    if (key == "residuals") map = &step.residuals;
    bool is_null = false;
    if (map == nullptr && key != "hierarchy") continue;
    if (auto err = value.is_null().get(is_null); err) return MakeError(simdjson::error_message(err));
    if (is_null) continue;
    if (key == "hierarchy") {
      std::string_view raw;
      if (auto err = RawValue(value).get(raw); err) return MakeError(simdjson::error_message(err));
      step.hierarchy.assign(raw);
      continue;
    }
    map->clear();
    ondemand::object obj;
    if (auto err = value.get_object().get(obj); err) return MakeError(simdjson::error_message(err));
    for (auto member : obj) {
      std::string_view name, raw;
      if (auto err = member.unescaped_key().get(name); err) return MakeError(simdjson::error_message(err));
      ondemand::value member_value;
      if (auto err = member.value().get(member_value); err) return MakeError(simdjson::error_message(err));
      if (auto err = RawValue(member_value).get(raw); err) return MakeError(simdjson::error_message(err));
      map->emplace_back(std::string(name), std::string(raw));
    }
    std::stable_sort(map->begin(), map->end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return Ok();
}

// Checks that the raw-valued fields have a shape a step can hold.
void CheckRawShapes(FieldReader& r) {
  r.Object("snapshots");
  r.Object("residuals");
  r.Object("hierarchy");
}

}  // namespace

Decoder::Decoder() : parsers_(std::make_unique<Parsers>()) {}
Decoder::~Decoder() = default;

Result<DecodedSummary> Decoder::DecodeStepSummary(std::string_view line, bool padded) {
  auto obj = ParseObject(parsers_->dom, line, padded);
  if (!obj) return Wrap(obj.error(), "decode step");
  FieldReader r(*obj, "");
  DecodedSummary out;
  StepSummary& s = out.summary;
  r.Int("step", s.index);
  r.Time("timestamp", s.timestamp);
  r.String("screen", s.screen);
  if (auto a = r.Object("action")) {
    TraceAction action;
    ReadAction(r, *a, action);
    s.action_kind = action.kind;
    s.action_label = ActionLabel(action);
  }
  s.has_exceptions = CountExceptions(r) > 0;
  std::vector<std::string> violations;
  r.Strings("violations", violations);
  if (!r.ok()) return Wrap(Error(r.error()), "decode step");
  s.has_violations = !violations.empty();
  out.violation_count = static_cast<int64_t>(violations.size());
  return out;
}

Result<int64_t> Decoder::DecodeViolationCount(std::string_view line, bool padded) {
  auto obj = ParseObject(parsers_->dom, line, padded);
  if (!obj) return Wrap(obj.error(), "decode step");
  FieldReader r(*obj, "");
  auto arr = r.Array("violations");
  if (arr) {
    for (dom::element item : *arr) {
      if (!item.is_string() && !item.is_null()) {
        r.FailWith("violations", "expected a list of strings");
        break;
      }
    }
  }
  if (!r.ok()) return Wrap(Error(r.error()), "decode step");
  return arr ? static_cast<int64_t>(arr->size()) : 0;
}

Result<StepRecord> Decoder::DecodeStep(std::string_view line) {
  auto obj = ParseObject(parsers_->dom, line, /*padded=*/false);
  if (!obj) return Wrap(obj.error(), "decode step");
  FieldReader r(*obj, "");
  StepRecord s;
  r.Int("step", s.index);
  r.Time("timestamp", s.timestamp);
  r.String("screen", s.screen);
  if (auto a = r.Object("action")) {
    s.action.emplace();
    ReadAction(r, *a, *s.action);
  }
  ReadExceptions(r, s.exceptions);
  r.Strings("violations", s.violations);
  CheckRawShapes(r);
  if (auto m = r.Object("metrics")) {
    FieldReader mr(*m, "metrics");
    TraceMetrics metrics;
    mr.Float("cpu_percent", metrics.cpu_percent);
    mr.Int("heap_bytes", metrics.heap_bytes);
    mr.Int("total_memory_bytes", metrics.total_memory_bytes);
    r.Adopt(mr);
    s.metrics = metrics;
  }
  if (!r.ok()) return Wrap(Error(r.error()), "decode step");
  if (auto st = ReadRawFields(parsers_->ondemand, line, s); !st) {
    return Wrap(st.error(), "decode step");
  }
  return s;
}

Result<Meta> Decoder::DecodeMeta(std::string_view text) {
  auto obj = ParseObject(parsers_->dom, text, /*padded=*/false);
  if (!obj) return Wrap(obj.error(), "decode meta");
  FieldReader r(*obj, "");
  Meta m;
  r.Int("seed", m.seed);
  r.String("spec_path", m.spec_path);
  r.String("bundle_sha256", m.bundle_sha256);
  r.String("platform", m.platform);
  r.String("bundle_id", m.bundle_id);
  r.Time("started_at", m.started_at);
  r.OptionalTime("ended_at", m.ended_at);
  r.String("marrowtide_version", m.marrowtide_version);
  if (!r.ok()) return Wrap(Error(r.error()), "decode meta");
  return m;
}

std::string ActionLabel(const TraceAction& a) {
  if (a.kind == "Tap") {
    if (!a.selector.empty()) return a.selector;
    if (!a.text.empty()) return a.text;
    if (a.x != 0 || a.y != 0) return fmt::format("({},{})", a.x, a.y);
    return "";
  }
  if (a.kind == "Wait") {
    return a.duration_millis > 0 ? fmt::format("{}ms", a.duration_millis) : "";
  }
  if (a.kind == "Swipe") {
    int64_t dx = a.to_x - a.from_x;
    int64_t dy = a.to_y - a.from_y;
    if (std::llabs(dy) < std::llabs(dx)) return dx < 0 ? "left" : "right";
    return dy < 0 ? "up" : "down";
  }
  if (a.kind == "PressKey") return a.key;
  if (a.kind == "InputText") return Quote(a.text);
  return "";
}

}  // namespace marrowtide::inspect
