/*
 * Turns run and step records into JSON text and back. Encoding goes through the WriteJson
 * overloads, which emit keys in a fixed order and leave out empty parts; EncodeStep first runs
 * CheckStep, because the writers themselves report no fault. Decoding goes through a Decoder,
 * which parses the text into a DOM, reads typed fields with a JsonFieldReader that gathers faults,
 * and tests for them once at the end. A step then needs a second pass over the same line,
 * ReadRawFields, to copy the raw JSON members as text. The Write and Read helpers mirror each
 * other, so a field added to one side needs its counterpart on the other.
 */
#include "trace/records.h"

#include <cmath>

namespace marrowtide::trace {
namespace {

namespace dom = simdjson::dom;
namespace od = simdjson::ondemand;

// ParseObject with padded=true lets simdjson read past the end of the text. Callers reserve
// kDecodePadding bytes for that, so the build must stop if simdjson ever needs more.
static_assert(kDecodePadding >= simdjson::SIMDJSON_PADDING);

// --- encoding ------------------------------------------------------------------

void WriteIfNonZero(JsonWriter& w, std::string_view key, int64_t v) {
  // Dropping a zero loses nothing on a round trip: the decoded record starts from zero, so x = 0
  // and a missing "x" read back the same.
  if (v != 0) w.Key(key).Int(v);
}

void WriteIfNonEmpty(JsonWriter& w, std::string_view key, std::string_view v) {
  if (!v.empty()) w.Key(key).String(v);
}

void WriteTime(JsonWriter& w, std::string_view key, const ZonedTime& t) {
  w.Key(key).String(FormatZonedTime(t));
}

void WriteRawMap(JsonWriter& w, std::string_view key, const RawMap& map) {
  if (map.empty()) return;
  w.Key(key).BeginObject();
  for (const auto& [name, raw] : map) w.Key(name).Raw(raw);  // std::map: ascending byte order
  w.EndObject();
}

// Writes only the value; the caller must have written the key just before, as WriteJson for a Step
// does.
void WriteAction(JsonWriter& w, const Action& a) {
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
  if (a.replace) w.Key("replace").Bool(true);
  WriteIfNonZero(w, "duration_millis", a.duration_millis);
  WriteIfNonEmpty(w, "selector", a.selector);
  // Inside the bounds zeros are written too, so a rectangle at 0,0 keeps its coordinates. Whether
  // there are bounds at all is told by the presence of the object.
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
  WriteIfNonEmpty(w, "target", a.target);
  // Tests the optional and not the number, so index 0 comes out as "element":0, whereas x = 0
  // would be dropped.
  if (a.element) w.Key("element").Int(*a.element);
  if (a.scrolled) w.Key("scrolled").Bool(true);
  // A hit whose four strings are empty still yields "hit":{}, which keeps it distinct from no hit.
  if (a.hit) {
    w.Key("hit").BeginObject();
    WriteIfNonEmpty(w, "id", a.hit->id);
    WriteIfNonEmpty(w, "text", a.hit->text);
    WriteIfNonEmpty(w, "desc", a.hit->desc);
    WriteIfNonEmpty(w, "class", a.hit->class_name);
    w.EndObject();
  }
  WriteIfNonEmpty(w, "skipped", a.skipped);
  w.EndObject();
}

void WriteMetrics(JsonWriter& w, const Metrics& m) {
  w.Key("metrics").BeginObject();
  // Written even at 0, unlike the two byte counts below. The number must be finite; CheckStep sees
  // to that for EncodeStep, while direct callers of WriteJson have to ensure it themselves.
  w.Key("cpu_percent").Float(m.cpu_percent);
  WriteIfNonZero(w, "heap_bytes", m.heap_bytes);
  WriteIfNonZero(w, "total_memory_bytes", m.total_memory_bytes);
  w.EndObject();
}

void WriteStrings(JsonWriter& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.Key(key).BeginArray();
  for (const auto& v : list) w.String(v);
  w.EndArray();
}

void WriteOutcome(JsonWriter& w, const RunOutcome& o) {
  w.Key("outcome").BeginObject();
  w.Key("status").String(o.status);
  WriteIfNonEmpty(w, "error", o.error);
  WriteStrings(w, "violated", o.violated);
  w.EndObject();
}

// Like WriteAction, writes a bare value and relies on the caller for the key, here the name in the
// explanations map.
void WriteExplanation(JsonWriter& w, const Explanation& e) {
  w.BeginObject();
  w.Key("kind").String(e.kind);
  if (!e.predicates.empty()) {
    w.Key("predicates").BeginArray();
    for (const PredicateRecord& p : e.predicates) {
      w.BeginObject();
      WriteIfNonEmpty(w, "source", p.source);
      // false is a result in its own right, so it is written and not treated as an empty field.
      w.Key("value").Bool(p.value);
      WriteIfNonEmpty(w, "error", p.error);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!e.extractors.empty()) {
    w.Key("extractors").BeginArray();
    for (const ExtractorRecord& x : e.extractors) {
      w.BeginObject();
      w.Key("source").String(x.source);
      WriteIfNonEmpty(w, "current", x.current);
      WriteIfNonEmpty(w, "previous", x.previous);
      w.EndObject();
    }
    w.EndArray();
  }
  WriteIfNonEmpty(w, "obligation", e.obligation);
  // Steps count from 1, so 0 can stand for "no such step" and be left out.
  WriteIfNonZero(w, "began_at_step", e.began_at_step);
  WriteIfNonEmpty(w, "error", e.error);
  w.EndObject();
}

// Raw values are checked before writing so that a record holding invalid
// JSON fails to encode instead of being written with a null in its place.
Status CheckRaw(std::string_view key, std::string_view raw) {
  // Only the success of the compaction matters here; the compacted text is thrown away.
  if (auto compact = CompactJson(raw); !compact) {
    return Wrap(compact.error(), "invalid JSON in {}", key);
  }
  return Ok();
}

Status CheckRawMap(std::string_view key, const RawMap& map) {
  for (const auto& [name, raw] : map) {
    // The fault is wrapped twice, by member name and then by field, so a bad value "cart" in the
    // snapshots reads "snapshots: invalid JSON in cart: ..." with the cause last. The first bad
    // name in map order ends the check.
    if (auto st = CheckRaw(name, raw); !st) return Wrap(st.error(), "{}", key);
  }
  return Ok();
}

// The faults EncodeStep reports, in the order of the fields.
Status CheckStep(const Step& step) {
  if (auto st = CheckRawMap("snapshots", step.snapshots); !st) return st;
  if (step.hierarchy) {
    if (auto st = CheckRaw("hierarchy", *step.hierarchy); !st) return st;
  }
  if (auto st = CheckRawMap("residuals", step.residuals); !st) return st;
  // JSON has no form for NaN or the infinities. NaN has to be told apart first below, since v > 0
  // is false for it and it would otherwise be reported as -Inf.
  if (step.metrics && !std::isfinite(step.metrics->cpu_percent)) {
    double v = step.metrics->cpu_percent;
    return Errorf("json: unsupported value: {}", std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf");
  }
  return Ok();
}

// --- decoding ------------------------------------------------------------------

// A list of objects under key, each read by read(reader, item).
template <typename T, typename Fn>
void ReadObjects(JsonFieldReader& r, std::string_view key, std::vector<T>& out, Fn&& read) {
  auto arr = r.Array(key);
  if (!arr) return;
  for (dom::element item : *arr) {
    T value;
    // A null item still adds a default-made T, so the list keeps its length and later items their
    // positions: [null, {...}] gives two entries.
    if (!item.is_null()) {
      dom::object obj;
      if (item.get_object().get(obj) != simdjson::SUCCESS) {
        // Ends the whole list at the first item of another type. Items already read stay in out,
        // which does no harm because the recorded fault makes the decode fail.
        return r.FailWith(key, "expected a list of objects");
      }
      // The path holds the list's key but no index, so a message names the list and field, not
      // which item was at fault.
      JsonFieldReader ir(obj, r.Path(key));
      read(ir, value);
      // Hands the item reader's faults to the parent. Without it a bad field inside an item would
      // go unnoticed, as only the outermost reader is tested at the end.
      r.Adopt(ir);
    }
    out.push_back(std::move(value));
  }
}

void ReadExceptions(JsonFieldReader& r, std::vector<Exception>& out) {
  ReadObjects(r, "exceptions", out, [](JsonFieldReader& er, Exception& e) {
    er.String("class", e.class_name);
    er.String("message", e.message);
    er.String("stack_trace", e.stack_trace);
    er.Int("unix_millis", e.unix_millis);
  });
}

void ReadMetrics(JsonFieldReader& r, std::optional<Metrics>& out) {
  auto obj = r.Object("metrics");
  // An absent or null value leaves out disengaged, so "no metrics" stays distinct from metrics
  // that are all zero.
  if (!obj) return;
  JsonFieldReader mr(*obj, r.Path("metrics"));
  Metrics m;
  mr.Float("cpu_percent", m.cpu_percent);
  mr.Int("heap_bytes", m.heap_bytes);
  mr.Int("total_memory_bytes", m.total_memory_bytes);
  r.Adopt(mr);
  // Assigned even if a field above was faulty; the adopted fault makes DecodeStep discard the
  // whole step.
  out = m;
}

void ReadOutcome(JsonFieldReader& r, std::optional<RunOutcome>& out) {
  auto obj = r.Object("outcome");
  if (!obj) return;
  JsonFieldReader orr(*obj, r.Path("outcome"));
  RunOutcome o;
  orr.String("status", o.status);
  orr.String("error", o.error);
  orr.Strings("violated", o.violated);
  r.Adopt(orr);
  out = std::move(o);
}

void ReadExplanation(JsonFieldReader& r, Explanation& e) {
  r.String("kind", e.kind);
  ReadObjects(r, "predicates", e.predicates, [](JsonFieldReader& pr, PredicateRecord& p) {
    pr.String("source", p.source);
    pr.Bool("value", p.value);
    pr.String("error", p.error);
  });
  ReadObjects(r, "extractors", e.extractors, [](JsonFieldReader& xr, ExtractorRecord& x) {
    xr.String("source", x.source);
    xr.String("current", x.current);
    xr.String("previous", x.previous);
  });
  r.String("obligation", e.obligation);
  r.Int("began_at_step", e.began_at_step);
  r.String("error", e.error);
}

void ReadExplanations(JsonFieldReader& r, std::map<std::string, Explanation>& out) {
  auto obj = r.Object("explanations");
  if (!obj) return;
  for (auto [key, value] : *obj) {
    Explanation e;
    if (!value.is_null()) {
      dom::object eo;
      if (value.get_object().get(eo) != simdjson::SUCCESS) {
        return r.FailWith("explanations", "expected an object of objects");
      }
      // Here the path does include the entry's name, so a fault points at one property, as in
      // "explanations.<name>".
      JsonFieldReader er(eo, r.Path("explanations") + "." + std::string(key));
      ReadExplanation(er, e);
      r.Adopt(er);
    }
    // If a name occurs twice in the object, the later entry replaces the earlier one.
    out.insert_or_assign(std::string(key), std::move(e));
  }
}

Error SyntaxError(simdjson::error_code code) { return Error(simdjson::error_message(code)); }

// The raw-valued fields (snapshots, residuals, hierarchy) as the line holds
// them, read by a second, on-demand pass: the DOM keeps no source text. The
// DOM pass has already checked that the line is valid and each of them an
// object. A repeated key keeps its last value.
Status ReadRawFields(od::parser& parser, std::string_view line, Step& step) {
  // Copies the line because the on-demand parser needs readable padding after the text, which a
  // string_view does not promise. The document and its values refer to this copy, so it must
  // outlive the walk below.
  simdjson::padded_string padded(line);
  od::document doc;
  if (auto e = parser.iterate(padded).get(doc)) return std::unexpected(JsonError(e));
  od::object root;
  if (auto e = doc.get_object().get(root)) return std::unexpected(JsonError(e));
  return ForEachJsonField(root, [&](std::string_view key, od::value value) -> Status {
    RawMap* map = key == "snapshots" ? &step.snapshots : key == "residuals" ? &step.residuals
                                                                              : nullptr;
    bool hierarchy = key == "hierarchy";
    // Other fields were read in the DOM pass and are passed over here.
    if (map == nullptr && !hierarchy) return Ok();
    bool is_null = false;
    if (auto e = value.is_null().get(is_null)) return std::unexpected(JsonError(e));
    if (is_null) return Ok();
    if (hierarchy) {
      auto raw = RawJsonText(value);
      if (!raw) return std::unexpected(raw.error());
      // Makes an owned string, since the raw text lies in the padded copy that ends with this
      // function.
      step.hierarchy.emplace(*raw);
      return Ok();
    }
    // A second object under the same key replaces the first and is not merged with it: {"a":1}
    // followed by {"b":2} leaves only b.
    map->clear();
    od::object obj;
    if (auto e = value.get_object().get(obj)) return std::unexpected(JsonError(e));
    return ForEachJsonField(obj, [&](std::string_view name, od::value member) -> Status {
      auto raw = RawJsonText(member);
      if (!raw) return std::unexpected(raw.error());
      map->insert_or_assign(std::string(name), std::string(*raw));
      return Ok();
    });
  });
}

}  // namespace

// Meta holds neither raw JSON nor floating-point numbers, so no check like CheckStep is needed
// first.
Result<std::string> EncodeMeta(const Meta& meta) {
  JsonWriter w;
  WriteJson(w, meta);
  return w.Take();
}

// Built from the compact form, so both forms carry the same keys and values and differ only in
// white space.
Result<std::string> EncodeMetaIndented(const Meta& meta) {
  auto compact = EncodeMeta(meta);
  if (!compact) return compact;
  return IndentJson(*compact, "", "  ");
}

Result<std::string> EncodeStep(const Step& step) {
  // Must come before writing: past this point an invalid raw value would silently become null.
  if (auto st = CheckStep(step); !st) return std::unexpected(st.error());
  JsonWriter w;
  WriteJson(w, step);
  return w.Take();
}

void WriteJson(JsonWriter& w, const Meta& meta) {
  w.BeginObject();
  w.Key("seed").Int(meta.seed);
  w.Key("spec_path").String(meta.spec_path);
  w.Key("bundle_sha256").String(meta.bundle_sha256);
  w.Key("platform").String(meta.platform);
  w.Key("bundle_id").String(meta.bundle_id);
  WriteTime(w, "started_at", meta.started_at);
  if (meta.ended_at) WriteTime(w, "ended_at", *meta.ended_at);
  w.Key("marrowtide_version").String(meta.marrowtide_version);
  WriteIfNonEmpty(w, "shard", meta.shard);
  if (meta.worker != 0) w.Key("worker").Int(meta.worker);
  WriteIfNonEmpty(w, "replay_of", meta.replay_of);
  WriteIfNonEmpty(w, "shrunk_from", meta.shrunk_from);
  if (meta.outcome) WriteOutcome(w, *meta.outcome);
  w.EndObject();
}

// The order of the statements is the order of the keys in the line. Moving one changes the bytes
// written but not what DecodeStep reads, since it looks fields up by name.
void WriteJson(JsonWriter& w, const Step& step) {
  w.BeginObject();
  w.Key("step").Int(step.index);
  WriteTime(w, "timestamp", step.timestamp);
  WriteIfNonEmpty(w, "screen", step.screen);
  WriteRawMap(w, "snapshots", step.snapshots);
  if (step.action) {
    w.Key("action");
    WriteAction(w, *step.action);
  }
  if (!step.exceptions.empty()) {
    w.Key("exceptions").BeginArray();
    for (const auto& e : step.exceptions) WriteJson(w, e);
    w.EndArray();
  }
  if (!step.violations.empty()) {
    w.Key("violations").BeginArray();
    for (const auto& v : step.violations) w.String(v);
    w.EndArray();
  }
  if (step.hierarchy) w.Key("hierarchy").Raw(*step.hierarchy);
  WriteRawMap(w, "residuals", step.residuals);
  if (step.metrics) WriteMetrics(w, *step.metrics);
  WriteIfNonEmpty(w, "state_key", step.state_key);
  if (!step.explanations.empty()) {
    w.Key("explanations").BeginObject();
    for (const auto& [name, e] : step.explanations) {
      w.Key(name);
      WriteExplanation(w, e);
    }
    w.EndObject();
  }
  if (!step.turned_back.empty()) {
    w.Key("turned_back").BeginArray();
    for (const auto& url : step.turned_back) w.String(url);
    w.EndArray();
  }
  w.EndObject();
}

// Two parsers, because a step is read twice. The DOM parser owns the document behind the object
// ParseObject returns; the on-demand pass has its own parser and leaves that document alone.
struct Decoder::Parsers {
  dom::parser dom;
  od::parser ondemand;
};

Decoder::Decoder() : parsers_(std::make_unique<Parsers>()) {}
// Defined here, where Parsers is complete, as unique_ptr needs the full type to delete it. A
// moved-from Decoder holds no parsers and may only be destroyed or assigned to.
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

Result<dom::object> Decoder::ParseObject(std::string_view text, bool padded) {
  dom::element root;
  // Without promised padding simdjson is told to copy the text into a padded buffer; with it, the
  // text is parsed in place.
  auto err = parsers_->dom.parse(text.data(), text.size(), /*realloc_if_needed=*/!padded).get(root);
  if (err == simdjson::NUMBER_ERROR) {
    // An app may send integers beyond 64 bits in its snapshots, which the
    // writer keeps as they came; the raw fields are read from the line
    // itself, so the typed read may see them as doubles.
    if (CompactJson(text)) {
      // Reached only if the text compacts as valid JSON, so a malformed number keeps its first
      // error. The DOM copies the strings it needs, so widened may go once the parse is done.
      std::string widened = WidenBigIntegers(text);
      err = parsers_->dom.parse(widened.data(), widened.size(), true).get(root);
    }
  }
  if (err != simdjson::SUCCESS) return std::unexpected(SyntaxError(err));
  dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) return MakeError("expected a JSON object");
  return obj;
}

Result<Step> Decoder::DecodeStep(std::string_view line) {
  auto obj = ParseObject(line, /*padded=*/false);
  if (!obj) return Wrap(obj.error(), "decode step");
  JsonFieldReader r(*obj, "");
  Step s;
  r.Int("step", s.index);
  r.Time("timestamp", s.timestamp);
  r.String("screen", s.screen);
  // The action is created only when the key holds an object; otherwise the optional stays empty.
  if (auto a = r.Object("action")) ReadAction(r, *a, s.action.emplace());
  ReadExceptions(r, s.exceptions);
  r.Strings("violations", s.violations);
  // The raw-valued fields must have a shape a step can hold.
  r.Object("snapshots");
  // These calls are made for the fault they record on a wrong type; the returned objects are not
  // used.
  r.Object("residuals");
  r.Object("hierarchy");
  ReadMetrics(r, s.metrics);
  r.String("state_key", s.state_key);
  ReadExplanations(r, s.explanations);
  r.Strings("turned_back", s.turned_back);
  // The reads above carry on after a fault, so this one test covers them. It has to precede
  // ReadRawFields, which counts on the shapes having been checked.
  if (!r.ok()) return Wrap(Error(r.error()), "decode step");
  // Takes the original line and not the parsed object, so an integer too long for 64 bits keeps
  // its digits in a snapshot even though the typed pass saw it as a double.
  if (auto st = ReadRawFields(parsers_->ondemand, line, s); !st) {
    return Wrap(st.error(), "decode step");
  }
  return s;
}

Result<Meta> Decoder::DecodeMeta(std::string_view text) {
  auto obj = ParseObject(text, /*padded=*/false);
  if (!obj) return Wrap(obj.error(), "decode meta");
  JsonFieldReader r(*obj, "");
  Meta m;
  r.Int("seed", m.seed);
  r.String("spec_path", m.spec_path);
  r.String("bundle_sha256", m.bundle_sha256);
  r.String("platform", m.platform);
  r.String("bundle_id", m.bundle_id);
  r.Time("started_at", m.started_at);
  r.OptionalTime("ended_at", m.ended_at);
  r.String("marrowtide_version", m.marrowtide_version);
  r.String("shard", m.shard);
  r.Int("worker", m.worker);
  r.String("replay_of", m.replay_of);
  r.String("shrunk_from", m.shrunk_from);
  ReadOutcome(r, m.outcome);
  if (!r.ok()) return Wrap(Error(r.error()), "decode meta");
  return m;
}

void ReadAction(JsonFieldReader& step, dom::object obj, Action& a) {
  // Starts from the step's path so that messages name the field below "action". The Adopt at the
  // end of the function passes the faults on to the step's reader.
  JsonFieldReader r(obj, step.Path("action"));
  r.String("kind", a.kind);
  r.Int("x", a.x);
  r.Int("y", a.y);
  r.Int("from_x", a.from_x);
  r.Int("from_y", a.from_y);
  r.Int("to_x", a.to_x);
  r.Int("to_y", a.to_y);
  r.String("key", a.key);
  r.String("text", a.text);
  r.Bool("replace", a.replace);
  r.Int("duration_millis", a.duration_millis);
  r.String("selector", a.selector);
  if (auto b = r.Object("resolved_bounds")) {
    JsonFieldReader br(*b, r.Path("resolved_bounds"));
    BoundsRecord& bounds = a.resolved_bounds.emplace();
    br.Int("x", bounds.x);
    br.Int("y", bounds.y);
    br.Int("width", bounds.width);
    br.Int("height", bounds.height);
    r.Adopt(br);
  }
  if (auto p = r.Object("tap_point")) {
    JsonFieldReader pr(*p, r.Path("tap_point"));
    PointRecord& point = a.tap_point.emplace();
    pr.Int("x", point.x);
    pr.Int("y", point.y);
    r.Adopt(pr);
  }
  r.String("target", a.target);
  // Looks for the key before calling emplace, so a missing element leaves the optional empty where
  // it would otherwise hold 0.
  if (r.Get("element")) r.Int("element", a.element.emplace());
  r.Bool("scrolled", a.scrolled);
  if (auto h = r.Object("hit")) {
    JsonFieldReader hr(*h, r.Path("hit"));
    HitRecord& hit = a.hit.emplace();
    hr.String("id", hit.id);
    hr.String("text", hit.text);
    hr.String("desc", hit.desc);
    hr.String("class", hit.class_name);
    r.Adopt(hr);
  }
  r.String("skipped", a.skipped);
  step.Adopt(r);
}

std::string CutText(std::string_view text, size_t max) {
  // max bounds only the part kept from text; the marker comes on top. Ten ASCII bytes "abcdefghij"
  // with max 4 give "abcd…[cut, 10 bytes]", 22 bytes in UTF-8 and so longer than the input.
  if (text.size() <= max) return std::string(text);
  // Steps back if max falls inside a character: "aé" takes 3 bytes, so with max 2 only "a" is
  // kept. The number in the marker is the full size, 3.
  size_t end = CharBoundaryBefore(text, max);
  return fmt::format("{}{}{} bytes]", text.substr(0, end), kCutMarker, text.size());
}

Result<Meta> DecodeMeta(std::string_view json) {
  // One decoder per thread avoids locking and reuses the parser's buffers between calls. The
  // returned record owns its data, so a later call does not affect it.
  thread_local Decoder decoder;
  return decoder.DecodeMeta(json);
}

Result<Step> DecodeStep(std::string_view json) {
  thread_local Decoder decoder;
  return decoder.DecodeStep(json);
}

}  // namespace marrowtide::trace
