// Explanations of violated properties: which predicates decided the
// violation, the extractors' values at that step, the obligation that
// failed and where it began, or the predicate's error.
#include <set>

#include "verifier/names.h"
#include "verifier/verifier_impl.h"

namespace marrowtide::verifier {
namespace {

// Bounds that keep one explanation small whatever the spec holds.
constexpr size_t kMaxSourceBytes = 1000;
constexpr size_t kMaxValueBytes = 500;
constexpr size_t kMaxErrorBytes = 1000;
constexpr size_t kMaxObligationBytes = 2000;
constexpr size_t kMaxPredicates = 8;
constexpr size_t kMaxExtractors = 8;
// Formulas are walked no deeper than this; deeper parts are left out.
constexpr int kMaxWalkDepth = 200;

// Function.prototype.toString of fn, cut.
std::string SourceText(JSContextRef ctx, JSValueRef fn) {
  auto text = js::ToString(ctx, fn);
  return trace::CutText(text ? *text : "", kMaxSourceBytes);
}

// The JSON text of a value, "" for undefined; values JSON cannot hold
// (a cycle, a BigInt) by their string form in angle brackets.
std::string ValueText(JSContextRef ctx, JSValueRef v) {
  if (v == nullptr || JSValueIsUndefined(ctx, v)) return "";
  JSValueRef exc = nullptr;
  JSStringRef json = JSValueCreateJSONString(ctx, v, 0, &exc);
  if (json != nullptr && exc == nullptr) {
    return trace::CutText(js::String::Adopt(json).Utf8(), kMaxValueBytes);
  }
  if (json != nullptr) JSStringRelease(json);
  auto text = js::ToString(ctx, v);
  return trace::CutText("<" + (text ? *text : std::string("unprintable")) + ">", kMaxValueBytes);
}

bool HasBoundedEventually(const ltl::Formula& f, int depth) {
  if (f.empty() || depth > kMaxWalkDepth) return false;
  if (const auto* e = f.As<ltl::EventuallyFormula>()) {
    if (e->has_step_bound || e->duration.count() > 0 || e->has_deadline) return true;
    return HasBoundedEventually(e->inner, depth + 1);
  }
  bool found = false;
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (requires { kind.inner; }) {
          found = HasBoundedEventually(kind.inner, depth + 1);
        } else if constexpr (std::is_same_v<K, ltl::ImpliesFormula>) {
          found = HasBoundedEventually(kind.antecedent, depth + 1) ||
                  HasBoundedEventually(kind.consequent, depth + 1);
        } else if constexpr (requires { kind.left; }) {
          found = HasBoundedEventually(kind.left, depth + 1) ||
                  HasBoundedEventually(kind.right, depth + 1);
        }
      },
      f.node()->kind);
  return found;
}

}  // namespace

std::optional<trace::Explanation> Verifier::Explain(std::string_view property) {
  Impl& m = *impl_;
  auto ev = m.evaluators.find(std::string(property));
  if (ev == m.evaluators.end() || !ev->second.violated() || !ev->second.failure()) {
    return std::nullopt;
  }
  const ltl::Failure& failure = *ev->second.failure();
  JSContextRef ctx = m.ctx();
  trace::Explanation out;

  // The predicates of the failed obligation that were called at this
  // observation with the value that counts against the property: false,
  // or true where it is negated (not, the "if" part of implies).
  std::set<size_t> seen;
  auto walk = [&](auto&& self, const ltl::Formula& f, bool positive, int depth) -> void {
    if (f.empty() || depth > kMaxWalkDepth || out.predicates.size() >= kMaxPredicates) return;
    if (f.As<ltl::ThunkFormula>()) {
      auto it = m.thunk_predicates.find(f.node());
      if (it == m.thunk_predicates.end() || !seen.insert(it->second).second) return;
      const FormulaState& st = m.formulas[it->second];
      if (st.last_observation != m.observation) return;
      if (!st.last_threw && st.last_value == positive) return;
      trace::PredicateRecord rec{.source = SourceText(ctx, st.predicate.get()),
                                 .value = st.last_value};
      if (st.last_threw && st.err) rec.error = trace::CutText(st.err->message(), kMaxErrorBytes);
      out.predicates.push_back(std::move(rec));
      return;
    }
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, ltl::NotFormula>) {
            self(self, kind.inner, !positive, depth + 1);
          } else if constexpr (std::is_same_v<K, ltl::ImpliesFormula>) {
            self(self, kind.antecedent, !positive, depth + 1);
            self(self, kind.consequent, positive, depth + 1);
          } else if constexpr (requires { kind.inner; }) {
            self(self, kind.inner, positive, depth + 1);
          } else if constexpr (requires { kind.left; }) {
            self(self, kind.left, positive, depth + 1);
            self(self, kind.right, positive, depth + 1);
          }
        },
        f.node()->kind);
  };
  walk(walk, failure.obligation, true, 0);

  for (const ExtractorState& x : m.extractors) {
    if (out.extractors.size() >= kMaxExtractors) break;
    trace::ExtractorRecord rec{.source = SourceText(ctx, x.getter.get())};
    if (auto cur = js::Get(ctx, x.handle.object(), N().current)) rec.current = ValueText(ctx, *cur);
    if (auto prev = js::Get(ctx, x.handle.object(), N().previous)) rec.previous = ValueText(ctx, *prev);
    out.extractors.push_back(std::move(rec));
  }

  bool older = failure.began_at < failure.failed_at;
  if (auto err = PredicateError(property)) {
    out.kind = "error";
    out.error = trace::CutText(err->message(), kMaxErrorBytes);
  } else if (HasBoundedEventually(failure.obligation, 0)) {
    out.kind = "within";
  } else {
    out.kind = "predicate";
  }
  if (out.kind == "within" || older) {
    out.obligation = trace::CutText(ltl::MarshalJson(failure.obligation), kMaxObligationBytes);
    out.began_at_step = failure.began_at;
  }
  return out;
}

}  // namespace marrowtide::verifier
