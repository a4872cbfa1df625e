// Action selection: the root generator resolved into one Action per step,
// with every random choice drawn from the Verifier's Pcg in a fixed order
// (so a run with the same seed and the same app makes the same choices).
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "verifier/names.h"
#include "verifier/verifier_impl.h"

namespace marrowtide::verifier {
namespace {

constexpr int kAttempts = 16;
// A weighted handle that (directly or not) contains itself could recurse
// forever; no sensible spec nests this deep.
constexpr int kMaxGeneratorDepth = 1000;

struct Point {
  int64_t x = 0;
  int64_t y = 0;
};

// ASSIGN_OR_RETURN: evaluates expr (a Result); returns its error, or
// assigns its value to lhs.
#define MT_CONCAT_INNER(a, b) a##b
#define MT_CONCAT(a, b) MT_CONCAT_INNER(a, b)
#define MT_TRY_ASSIGN(lhs, expr) MT_TRY_ASSIGN_IMPL(MT_CONCAT(try_result_, __LINE__), lhs, expr)
#define MT_TRY_ASSIGN_IMPL(tmp, lhs, expr)                    \
  auto tmp = (expr);                                          \
  if (!tmp) return std::unexpected(std::move(tmp).error());   \
  lhs = std::move(*tmp)

// Readers of descriptor values. A thrown value (from a getter or a
// conversion) becomes an error with the engine's text.
class Reader {
 public:
  explicit Reader(const Verifier::Impl& m) : m_(m), ctx_(m.ctx()) {}

  // The property, or nullptr when the object has none.
  Result<JSValueRef> Prop(JSObjectRef obj, JSStringRef name) const {
    if (!js::Has(ctx_, obj, name)) return nullptr;
    auto v = js::Get(ctx_, obj, name);
    if (!v) return std::unexpected(m_.JsError(v.error()));
    return *v;
  }

  Result<JSObjectRef> Object(JSValueRef v) const {
    auto obj = js::ToObject(ctx_, v);
    if (!obj) return std::unexpected(m_.JsError(obj.error()));
    return *obj;
  }

  Result<int64_t> Int(JSValueRef v) const {
    auto i = js::ToInt64(ctx_, v);
    if (!i) return std::unexpected(m_.JsError(i.error()));
    return *i;
  }

  Result<std::string> String(JSValueRef v) const {
    auto s = js::ToString(ctx_, v);
    if (!s) return std::unexpected(m_.JsError(s.error()));
    return *s;
  }

  bool Missing(JSValueRef v) const { return v == nullptr || JSValueIsUndefined(ctx_, v); }
  bool Nullish(JSValueRef v) const { return js::IsNullish(ctx_, v); }
  bool Truthy(JSValueRef v) const { return !Missing(v) && JSValueToBoolean(ctx_, v); }

  // (x, y) when both exist and neither is undefined; else (0, 0). With
  // undefined_is_zero, an x or y that exists but is undefined counts as 0.
  // Each one given must be a finite number within 64 bits (errors name it,
  // after `what`, e.g. "Tap on").
  Result<Point> Coordinates(JSValueRef v, bool undefined_is_zero, std::string_view what) const {
    if (Nullish(v)) return Point{};
    auto obj = Object(v);
    if (!obj) return std::unexpected(obj.error());
    auto x = Prop(*obj, N().x);
    if (!x) return std::unexpected(x.error());
    auto y = Prop(*obj, N().y);
    if (!y) return std::unexpected(y.error());
    auto xi = Coordinate(*x, what, "x");
    if (!xi) return std::unexpected(xi.error());
    auto yi = Coordinate(*y, what, "y");
    if (!yi) return std::unexpected(yi.error());
    if (*x == nullptr || *y == nullptr) return Point{};
    if ((!*xi || !*yi) && !undefined_is_zero) return Point{};
    return Point{xi->value_or(0), yi->value_or(0)};
  }

  // A coordinate as an integer (truncated), or nullopt when it is missing
  // or undefined. A number that is not finite or lies beyond 64 bits is an
  // error: held at a limit it would tap nowhere near what was meant.
  Result<std::optional<int64_t>> Coordinate(JSValueRef v, std::string_view what,
                                            std::string_view axis) const {
    if (Missing(v)) return std::nullopt;
    auto d = js::ToNumber(ctx_, v);
    if (!d) return std::unexpected(m_.JsError(d.error()));
    // 2^63 is exactly representable; every double at or beyond it is out of range.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isnan(*d) || *d >= kLimit || *d < -kLimit) {
      auto shown = String(v);
      if (!shown) return std::unexpected(shown.error());
      return Errorf("{}: coordinate {} is {}: {}", what, axis,
                    std::isnan(*d) ? "not a number" : "out of range",
                    JSValueIsString(ctx_, v) ? Quote(*shown) : *shown);
    }
    return js::ClampToInt64(*d);
  }

  // The selector an element was found with, or the value's own string form.
  Result<std::string> Selector(JSValueRef v) const {
    if (Nullish(v)) return std::string();
    auto obj = Object(v);
    if (!obj) return std::unexpected(obj.error());
    auto sel = Prop(*obj, N().selector);
    if (!sel) return std::unexpected(sel.error());
    if (!Missing(*sel)) return String(*sel);
    return String(v);
  }

  Result<std::string> StringOf(JSValueRef v) const {
    if (Nullish(v)) return std::string();
    return String(v);
  }

  // The tree index of an element of this step's tree (an object from
  // ax.find, ax.findAll or ax.all at this step), else -1.
  Result<int64_t> ElementIndex(JSValueRef v) const {
    if (Nullish(v) || !JSValueIsObject(ctx_, v)) return -1;
    JSObjectRef obj = const_cast<JSObjectRef>(v);
    JSValueRef index, tree;
    MT_TRY_ASSIGN(tree, Prop(obj, N().element_tree));
    if (Missing(tree)) return -1;
    int64_t number;
    MT_TRY_ASSIGN(number, Int(tree));
    if (number != m_.tree_number) return -1;
    MT_TRY_ASSIGN(index, Prop(obj, N().element_index));
    if (Missing(index)) return -1;
    int64_t i;
    MT_TRY_ASSIGN(i, Int(index));
    if (!m_.last_tree || i < 0 || uint64_t(i) >= m_.last_tree->elements().size()) return -1;
    return i;
  }

  Result<int64_t> IntField(JSObjectRef obj, JSStringRef name) const {
    auto v = Prop(obj, name);
    if (!v) return std::unexpected(v.error());
    if (Nullish(*v)) return 0;
    return Int(*v);
  }

 private:
  const Verifier::Impl& m_;
  JSContextRef ctx_;
};


Result<Action> JsValueToAction(const Reader& r, JSValueRef v) {
  if (r.Nullish(v)) return MakeError("nil action");
  JSObjectRef obj;
  MT_TRY_ASSIGN(obj, r.Object(v));
  JSValueRef kind_value;
  MT_TRY_ASSIGN(kind_value, r.Prop(obj, N().kind));
  if (kind_value == nullptr) return MakeError("action missing kind");
  std::string kind;
  MT_TRY_ASSIGN(kind, r.String(kind_value));

  Action a;
  if (kind == kTap || kind == kInputText) {
    JSStringRef target_name = kind == kTap ? N().on : N().into;
    JSValueRef target;
    MT_TRY_ASSIGN(target, r.Prop(obj, target_name));
    MT_TRY_ASSIGN(a.on, r.Selector(target));
    if (kind == kInputText) {
      JSValueRef text;
      MT_TRY_ASSIGN(text, r.Prop(obj, N().text));
      MT_TRY_ASSIGN(a.text, r.StringOf(text));
      JSValueRef replace;
      MT_TRY_ASSIGN(replace, r.Prop(obj, N().replace));
      a.replace = r.Truthy(replace);
    }
    Point p;
    MT_TRY_ASSIGN(p, r.Coordinates(target, false, fmt::format("{} {}", kind, kind == kTap ? "on" : "into")));
    a.x = p.x;
    a.y = p.y;
    MT_TRY_ASSIGN(a.element, r.ElementIndex(target));
  } else if (kind == kSwipe) {
    auto end_point = [&](JSStringRef name, std::string_view what) -> Result<Point> {
      auto v = r.Prop(obj, name);
      if (!v) return std::unexpected(v.error());
      auto p = r.Coordinates(*v, false, what);
      if (!p || p->x != 0 || p->y != 0) return p;
      return r.Coordinates(*v, true, what);
    };
    Point from, to;
    MT_TRY_ASSIGN(from, end_point(N().from, "Swipe from"));
    MT_TRY_ASSIGN(to, end_point(N().to, "Swipe to"));
    a.from_x = from.x;
    a.from_y = from.y;
    a.to_x = to.x;
    a.to_y = to.y;
    MT_TRY_ASSIGN(a.duration_millis, r.IntField(obj, N().duration_millis));
  } else if (kind == kPressKey) {
    JSValueRef key;
    MT_TRY_ASSIGN(key, r.Prop(obj, N().key));
    MT_TRY_ASSIGN(a.key, r.StringOf(key));
  } else if (kind == kWait) {
    MT_TRY_ASSIGN(a.duration_millis, r.IntField(obj, N().duration_millis));
  } else {
    return Errorf("unknown action kind {}", Quote(kind));
  }
  a.kind = kind;
  return a;
}

// What `taps` may tap: clickable, enabled elements with a box that are not
// hidden (an element scrolled out of view is brought into it), by their
// indexes in tree order.
std::vector<size_t> TapTargets(const hierarchy::Tree& tree) {
  std::vector<size_t> out;
  const auto& elements = tree.elements();
  for (size_t i = 0; i < elements.size(); ++i) {
    const hierarchy::Element& e = *elements[i];
    if (e.clickable && e.enabled && !e.hidden && e.bounds.Width() > 0 && e.bounds.Height() > 0) {
      out.push_back(i);
    }
  }
  return out;
}

// A tap at the centre of element `index`, naming the element.
Action TapOn(const hierarchy::Tree& tree, size_t index) {
  hierarchy::Point c = tree.elements()[index]->bounds.Center();
  return Action{.kind = std::string(kTap), .x = c.x, .y = c.y, .element = int64_t(index)};
}

Result<Action> GenerateRandomTap(Verifier::Impl& m) {
  if (!m.last_tree) return std::unexpected(NoActionError());
  // Only the chosen tap is built: a screen offers hundreds.
  std::vector<size_t> targets = TapTargets(*m.last_tree);
  if (targets.empty()) return std::unexpected(NoActionError());
  uint64_t k = m.rng.Below(targets.size());
  return TapOn(*m.last_tree, targets[k]);
}

Result<Action> GenerateRandomSwipe(Verifier::Impl& m) {
  if (!m.last_tree || m.last_tree->elements().empty()) return std::unexpected(NoActionError());
  const auto& elements = m.last_tree->elements();
  uint64_t k = m.rng.Below(elements.size());
  hierarchy::Point c = elements[k]->bounds.Center();
  if (c.x <= 0 || c.y <= 0) return std::unexpected(NoActionError());
  int64_t distance = 200 + static_cast<int64_t>(m.rng.Below(401));
  uint64_t direction = m.rng.Below(4);
  // A centre near the int64 limit (any bounds parse) must not wrap the end
  // point round to the far side; it stops at the limit.
  const auto add = [](int64_t a, int64_t b) {
    int64_t out;
    return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<int64_t>::max() : out;
  };
  int64_t to_x = c.x, to_y = c.y;
  switch (direction) {
    case 0: to_y = c.y - distance; break;
    case 1: to_y = add(c.y, distance); break;
    case 2: to_x = c.x - distance; break;
    default: to_x = add(c.x, distance); break;
  }
  return Action{.kind = std::string(kSwipe),
                .from_x = c.x,
                .from_y = c.y,
                .to_x = std::max<int64_t>(to_x, 0),
                .to_y = std::max<int64_t>(to_y, 0),
                .duration_millis = 250};
}

Result<Action> PickFromResult(Verifier::Impl& m, const Reader& r, JSValueRef result) {
  if (r.Nullish(result)) return std::unexpected(NoActionError());
  JSObjectRef obj;
  MT_TRY_ASSIGN(obj, r.Object(result));
  JSValueRef length_value;
  MT_TRY_ASSIGN(length_value, r.Prop(obj, N().length));
  if (length_value == nullptr) return JsValueToAction(r, result);
  int64_t n;
  MT_TRY_ASSIGN(n, r.Int(length_value));
  // A negative length (only a hand-made array-like has one) holds nothing.
  if (n <= 0) return std::unexpected(NoActionError());
  uint64_t k = m.rng.Below(static_cast<uint64_t>(n));
  auto item = js::GetIndex(m.ctx(), obj, k);
  if (!item) return std::unexpected(m.JsError(item.error()));
  return JsValueToAction(r, *item);
}

struct WeightedEntry {
  double weight;        // below 0 read as 0; NaN kept
  js::Value generator;  // entries may be many: keep them alive on the heap
};

// The pairs of a weighted handle's entries, in order.
Result<std::vector<WeightedEntry>> ReadWeighted(Verifier::Impl& m, const Reader& r, JSObjectRef entries) {
  JSContextRef ctx = m.ctx();
  JSValueRef length_value;
  MT_TRY_ASSIGN(length_value, r.Prop(entries, N().length));
  if (length_value == nullptr) return MakeError("weighted entries missing length");
  int64_t n;
  MT_TRY_ASSIGN(n, r.Int(length_value));
  std::vector<WeightedEntry> out;
  if (n <= 0) return out;
  out.reserve(static_cast<size_t>(std::min<int64_t>(n, 1 << 16)));
  for (int64_t i = 0; i < n; ++i) {
    auto entry = js::GetIndex(ctx, entries, static_cast<uint64_t>(i));
    if (!entry) return std::unexpected(m.JsError(entry.error()));
    if (r.Nullish(*entry)) return Errorf("weighted entry {} not an array", i);
    JSObjectRef pair;
    MT_TRY_ASSIGN(pair, r.Object(*entry));
    auto w = js::GetIndex(ctx, pair, 0);
    if (!w) return std::unexpected(m.JsError(w.error()));
    auto weight = js::ToNumber(ctx, *w);
    if (!weight) return std::unexpected(m.JsError(weight.error()));
    auto g = js::GetIndex(ctx, pair, 1);
    if (!g) return std::unexpected(m.JsError(g.error()));
    out.push_back({*weight < 0 ? 0 : *weight, js::Value(ctx, *g)});
  }
  return out;
}

// The chosen entry's generator (nullptr reads as undefined).
Result<JSValueRef> PickWeighted(Verifier::Impl& m, const Reader& r, JSObjectRef entries) {
  std::vector<WeightedEntry> picked;
  MT_TRY_ASSIGN(picked, ReadWeighted(m, r, entries));
  if (picked.empty()) return std::unexpected(NoActionError());
  double total = 0;
  for (const WeightedEntry& e : picked) total += e.weight;
  if (total == 0) return std::unexpected(NoActionError());
  double target = total * m.rng.Unit();
  double sum = 0;
  for (const WeightedEntry& e : picked) {
    sum += e.weight;
    if (sum > target) return e.generator.get();
  }
  return picked.back().generator.get();
}

// The entries of a weighted handle, or an error naming what is missing.
Result<JSObjectRef> WeightedEntries(const Reader& r, JSObjectRef handle) {
  JSValueRef entries;
  MT_TRY_ASSIGN(entries, r.Prop(handle, N().entries));
  if (r.Nullish(entries)) return MakeError("weighted handle missing entries");
  return r.Object(entries);
}

// The kind tag of a generator value met `depth` handles deep, or the error
// for a value that is none.
Result<std::string> KindOf(const Reader& r, JSValueRef g, int depth, JSObjectRef* obj) {
  if (depth > kMaxGeneratorDepth) {
    return Errorf("weighted handles nested deeper than {} levels", kMaxGeneratorDepth);
  }
  if (r.Nullish(g)) return MakeError("generator is not an object");
  MT_TRY_ASSIGN(*obj, r.Object(g));
  JSValueRef kind_value;
  MT_TRY_ASSIGN(kind_value, r.Prop(*obj, N().kind_tag));
  if (kind_value == nullptr) return MakeError("generator missing internal kind tag");
  return r.String(kind_value);
}

// What an actions handle's generate returned this time.
Result<JSValueRef> CallGenerate(Verifier::Impl& m, const Reader& r, JSObjectRef handle) {
  JSContextRef c = m.ctx();
  JSValueRef generate;
  MT_TRY_ASSIGN(generate, r.Prop(handle, N().generate));
  if (generate == nullptr || !JSValueIsObject(c, generate) ||
      !JSObjectIsFunction(c, const_cast<JSObjectRef>(generate))) {
    return MakeError("actions handle missing generate function");
  }
  auto result = m.engine->CallFunction(const_cast<JSObjectRef>(generate), nullptr, 0, nullptr);
  if (!result) return Wrap(m.JsError(result.error()), "generate");
  return *result;
}

}  // namespace

Result<Action> Verifier::Impl::ResolveGenerator(JSValueRef g, int depth) {
  Reader r(*this);
  JSContextRef c = ctx();
  JSObjectRef obj = nullptr;
  std::string kind;
  MT_TRY_ASSIGN(kind, KindOf(r, g, depth, &obj));

  if (kind == "taps") return GenerateRandomTap(*this);
  if (kind == "swipes") return GenerateRandomSwipe(*this);
  if (kind == "pressKey") return Action{.kind = std::string(kPressKey), .key = "back"};
  if (kind == "waitOnce") return Action{.kind = std::string(kWait), .duration_millis = 500};
  if (kind == "actions") {
    JSValueRef result;
    MT_TRY_ASSIGN(result, CallGenerate(*this, r, obj));
    return PickFromResult(*this, r, result);
  }
  if (kind == "weighted") {
    JSObjectRef entries;
    MT_TRY_ASSIGN(entries, WeightedEntries(r, obj));
    JSValueRef chosen;
    MT_TRY_ASSIGN(chosen, PickWeighted(*this, r, entries));
    // Keep the chosen generator reachable while it is resolved.
    js::Value keep(c, chosen ? chosen : JSValueMakeUndefined(c));
    return ResolveGenerator(keep.get(), depth + 1);
  }
  if (kind == "explore") return ResolveExplore(obj, depth);
  return Errorf("unknown generator kind {}", Quote(kind));
}

Status Verifier::Impl::ListCandidates(JSValueRef g, double share, int depth,
                                      std::vector<Candidate>& out) {
  Reader r(*this);
  JSContextRef c = ctx();
  JSObjectRef obj = nullptr;
  std::string kind;
  MT_TRY_ASSIGN(kind, KindOf(r, g, depth, &obj));

  auto one = [&](Result<Action> a) -> Status {
    if (a) out.push_back({std::move(*a), share});
    else if (!Is(a.error(), ErrorCode::kNoAction)) return std::unexpected(a.error());
    return Ok();
  };
  if (kind == "taps") {
    if (!last_tree) return Ok();
    size_t first = out.size();
    for (size_t i : TapTargets(*last_tree)) out.push_back({TapOn(*last_tree, i), 0});
    for (size_t i = first; i < out.size(); ++i) out[i].share = share / double(out.size() - first);
    return Ok();
  }
  // A swipe is drawn as usual: its candidates are endless.
  if (kind == "swipes") return one(GenerateRandomSwipe(*this));
  if (kind == "pressKey" || kind == "waitOnce") return one(ResolveGenerator(g, depth));
  if (kind == "actions") {
    JSValueRef result;
    MT_TRY_ASSIGN(result, CallGenerate(*this, r, obj));
    if (r.Nullish(result)) return Ok();
    js::Value keep(c, result);
    JSObjectRef list;
    MT_TRY_ASSIGN(list, r.Object(result));
    JSValueRef length_value;
    MT_TRY_ASSIGN(length_value, r.Prop(list, N().length));
    if (length_value == nullptr) return one(JsValueToAction(r, result));
    int64_t n;
    MT_TRY_ASSIGN(n, r.Int(length_value));
    for (int64_t i = 0; i < n; ++i) {
      auto item = js::GetIndex(c, list, static_cast<uint64_t>(i));
      if (!item) return std::unexpected(JsError(item.error()));
      Action a;
      MT_TRY_ASSIGN(a, JsValueToAction(r, *item));
      out.push_back({std::move(a), share / double(n)});
    }
    return Ok();
  }
  if (kind == "weighted") {
    JSObjectRef entries;
    MT_TRY_ASSIGN(entries, WeightedEntries(r, obj));
    std::vector<WeightedEntry> picked;
    MT_TRY_ASSIGN(picked, ReadWeighted(*this, r, entries));
    double total = 0;
    for (const WeightedEntry& e : picked) {
      if (e.weight > 0) total += e.weight;  // a NaN weight gives its branch nothing
    }
    if (!(total > 0)) return Ok();
    for (const WeightedEntry& e : picked) {
      if (!(e.weight > 0)) continue;
      if (auto st = ListCandidates(e.generator.get(), share * e.weight / total, depth + 1, out); !st) {
        return st;
      }
    }
    return Ok();
  }
  if (kind == "explore") {
    JSValueRef inner;
    MT_TRY_ASSIGN(inner, r.Prop(obj, N().generator));
    if (r.Missing(inner)) inner = taps_handle.get();
    js::Value keep(c, inner);
    return ListCandidates(keep.get(), share, depth + 1, out);
  }
  return Errorf("unknown generator kind {}", Quote(kind));
}

Result<std::vector<Action>> Verifier::Impl::ReadSetup(JSValueRef list) {
  Reader r(*this);
  if (!JSValueIsArray(ctx(), list)) return MakeError("setup must be a list of actions");
  JSObjectRef obj;
  MT_TRY_ASSIGN(obj, r.Object(list));
  JSValueRef length_value;
  MT_TRY_ASSIGN(length_value, r.Prop(obj, N().length));
  int64_t n;
  MT_TRY_ASSIGN(n, r.Int(length_value));
  std::vector<Action> out;
  for (int64_t i = 0; i < n; ++i) {
    auto item = js::GetIndex(ctx(), obj, static_cast<uint64_t>(i));
    if (!item) return Wrap(JsError(item.error()), "setup action {}", i + 1);
    auto a = JsValueToAction(r, *item);
    if (!a) return Wrap(a.error(), "setup action {}", i + 1);
    out.push_back(std::move(*a));
  }
  return out;
}

const std::vector<Action>& Verifier::SetupActions() const { return impl_->setup; }

Result<Action> Verifier::NextAction() {
  Impl& m = *impl_;
  if (m.action_generator.empty()) return std::unexpected(NoActionError());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto a = m.ResolveGenerator(m.action_generator.get(), 0);
    if (a) {
      m.RecordChoice(*a);
      return a;
    }
    if (!Is(a.error(), ErrorCode::kNoAction)) return a;
  }
  return std::unexpected(NoActionError());
}

}  // namespace marrowtide::verifier
