// Creating a Verifier, loading a spec into evaluators, and the per-step
// evaluation of properties with their residuals and predicate errors.
#include "verifier/verifier.h"

#include "base/text.h"
#include "verifier/names.h"
#include "verifier/verifier_impl.h"

namespace marrowtide::verifier {

namespace {
// Deeper formula trees would exhaust the C++ stack while they are built.
constexpr int kMaxFormulaDepth = 1000;
}  // namespace

Error NoActionError() { return Error("verifier: no action available", ErrorCode::kNoAction); }

Option WithRand(Pcg rng) {
  // The generator is captured by value, so every Verifier this option is applied to starts the
  // same sequence with a copy of its own.
  return [rng](Verifier& v) { v.impl_->rng = rng; };
}

Option WithTimeLimit(std::chrono::milliseconds limit) {
  // Only stored here; New reads it once when it creates the engine, so changing the field later
  // does not alter a running engine.
  return [limit](Verifier& v) { v.impl_->time_limit = limit; };
}

Option WithMemoryLimit(uint64_t bytes) {
  return [bytes](Verifier& v) { v.impl_->memory_limit = bytes; };
}

Status CheckMemoryLimitMib(int64_t mib) {
  // Both ends are accepted: 0 and 1073741824 (2^30) pass, while -1 and 1073741825 are refused.
  if (mib < 0 || mib > kMaxMemoryLimitMib) {
    return Errorf("--spec-memory-limit must be between 0 (no limit) and {} MiB (got {})",
                  kMaxMemoryLimitMib, mib);
  }
  return Ok();
}

Option WithSourceLocator(std::function<std::string(int64_t line, int64_t column)> locator) {
  // Copied out of the closure, not moved, because an Option can be applied more than once and must
  // keep its locator.
  return [locator = std::move(locator)](Verifier& v) { v.impl_->locator = locator; };
}

// The engine is still null after this, so an option may set plain fields of Impl but must not call
// ctx().
Verifier::Verifier() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because the unique_ptr has to delete it.
Verifier::~Verifier() = default;

Result<std::unique_ptr<Verifier>> Verifier::New(std::vector<Option> options) {
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<Verifier> v(new Verifier());
  for (const Option& opt : options) opt(*v);
  // The engine is made after the options because the time limit is a
  // property of the engine itself.
  auto engine = js::Engine::Create(v->impl_->time_limit, v->impl_->memory_limit);
  if (!engine) return std::unexpected(engine.error());
  v->impl_->engine = std::move(*engine);
  if (v->impl_->locator) v->impl_->engine->SetLocator(v->impl_->locator);
  if (auto st = v->impl_->InstallBindings(); !st) return std::unexpected(st.error());
  return v;
}

// The program runs first, because it fills the spec tables and sets the globals read afterwards.
// The first failure returns at once and leaves the properties entered so far in place, so a
// Verifier whose Load failed may hold part of a spec.
Status Verifier::Load(std::string_view program) {
  Impl& m = *impl_;
  JSContextRef ctx = m.ctx();
  if (auto r = m.engine->Evaluate(program); !r) return Wrap(m.JsError(r.error()), "run spec");

  auto props = js::Get(ctx, m.engine->global(), N().properties);
  if (!props) return Wrap(m.JsError(props.error()), "read properties");
  if (!js::IsNullish(ctx, *props)) {
    // A number or a text would read as an object without keys: a run that
    // checks nothing though the spec meant it to check something.
    if (!JSValueIsObject(ctx, *props)) {
      auto shown = js::ToString(ctx, *props);
      if (!shown) return Wrap(m.JsError(shown.error()), "read properties");
      // Quoting tells a text from a number: the text 5 is shown as "5", the number as 5.
      return Errorf("properties must be an object of named formulas (got {})",
                    JSValueIsString(ctx, *props) ? Quote(*shown) : *shown);
    }
    auto obj = js::ToObject(ctx, *props);
    if (!obj) return Wrap(m.JsError(obj.error()), "read properties");
    auto names = m.engine->OwnKeys(*obj);
    if (!names) return Wrap(m.JsError(names.error()), "read properties");
    for (const std::string& name : *names) {
      js::String key(name);
      auto value = js::Get(ctx, *obj, key.get());
      if (!value) return Wrap(m.JsError(value.error()), "property {}", Quote(name));
      if (js::IsNullish(ctx, *value)) return Errorf("property {} is not an object", Quote(name));
      auto index = m.ExtractSpecIndex(*value);
      if (!index) return Wrap(m.JsError(index.error()), "property {}", Quote(name));
      // Two failures are kept apart: the outer result holds a thrown JavaScript value, the inner
      // optional is empty when the value is no formula handle.
      if (!*index) return Errorf("property {} was not produced by always()", Quote(name));
      auto root = m.BuildFormula(**index);
      if (!root) return Wrap(root.error(), "property {}", Quote(name));
      // Both maps are written only after the formula was built, so they hold the same names. The
      // index stays because PredicateError walks the spec table, not the built formula.
      m.properties[name] = **index;
      m.evaluators.insert_or_assign(name, ltl::Evaluator(std::move(*root)));
    }
  }

  auto actions = js::Get(ctx, m.engine->global(), N().actions);
  if (!actions) return Wrap(m.JsError(actions.error()), "read actions");
  if (!js::IsNullish(ctx, *actions)) m.action_generator = js::Value(ctx, *actions);

  auto setup = js::Get(ctx, m.engine->global(), N().setup);
  if (!setup) return Wrap(m.JsError(setup.error()), "read setup");
  if (!js::IsNullish(ctx, *setup)) {
    auto list = m.ReadSetup(*setup);
    if (!list) return std::unexpected(list.error());
    m.setup = std::move(*list);
  }
  return Ok();
}

// A root that is not already an always is wrapped in one, so a handle for next(p) is checked as
// always(next(p)), while always(p) is not doubled.
Result<ltl::Formula> Verifier::Impl::BuildFormula(int64_t index) {
  auto node = BuildFormulaNode(index, 0);
  if (!node) return node;
  if (node->As<ltl::AlwaysFormula>()) return node;
  return ltl::Always(std::move(*node));
}

// Builds depth first from the table. An entry referenced twice is built twice, so one predicate
// can stand behind several thunk nodes.
Result<ltl::Formula> Verifier::Impl::BuildFormulaNode(int64_t index, int depth) {
  if (index < 0 || index >= static_cast<int64_t>(specs.size())) {
    return Errorf("formula spec index {} out of range", index);
  }
  // Hand-made handles can point an entry at itself or a later entry; a
  // path longer than the table must then be going round in a cycle.
  if (depth > static_cast<int64_t>(specs.size())) {
    // With two entries pointing at each other, depths 0, 1 and 2 pass and depth 3 stops here. In a
    // table of more than 1000 entries the level limit below can be reached first, and a cycle is
    // then reported as nesting.
    return Errorf("formula spec index {} is part of a cycle", index);
  }
  if (depth > kMaxFormulaDepth) {
    return Errorf("formula spec index {}: nested deeper than {} levels", index, kMaxFormulaDepth);
  }
  const FormulaSpec spec = specs[static_cast<size_t>(index)];
  auto child = [&](int64_t i) { return BuildFormulaNode(i, depth + 1); };
  switch (spec.kind) {
    case kSpecPure:
      return ltl::Pure(spec.pure_value);
    case kSpecPredicate: {
      // The thunk keeps the Impl pointer and an index, not a reference to the entry, because
      // formulas may move its entries when it grows.
      Impl* self = this;
      size_t pred = static_cast<size_t>(spec.predicate_index);
      ltl::Formula thunk = ltl::Thunk([self, pred]() -> Result<bool> {
        JSObjectRef fn = self->formulas[pred].predicate.object();
        auto r = self->engine->CallFunction(fn, nullptr, 0, nullptr);
        // Looked up only after the call: the predicate runs spec code, which could register
        // another predicate and leave an earlier reference dangling.
        FormulaState& st = self->formulas[pred];
        st.last_observation = self->observation;
        if (!r) {
          // The failure becomes false, not an error of the thunk, so the rest of the formula and
          // the other properties are still evaluated. Later throws update last_threw but keep the
          // first text.
          if (!st.err) st.err = self->JsError(r.error());
          st.last_value = false;
          st.last_threw = true;
          return false;
        }
        st.last_value = js::Truthy(self->ctx(), *r);
        st.last_threw = false;
        return st.last_value;
      });
      thunk_predicates[thunk.node()] = pred;
      return thunk;
    }
    case kSpecNow:
    case kSpecNext:
    case kSpecNot:
    case kSpecAlways: {
      auto a = child(spec.child_a);
      if (!a) return a;
      if (spec.kind == kSpecNow) return ltl::Now(std::move(*a));
      if (spec.kind == kSpecNext) return ltl::Next(std::move(*a));
      if (spec.kind == kSpecNot) return ltl::Not(std::move(*a));
      return ltl::Always(std::move(*a));
    }
    case kSpecEventually: {
      auto a = child(spec.child_a);
      if (!a) return a;
      ltl::EventuallyFormula bounds;
      // The flag is needed because 0 is itself a possible step bound; for the duration, 0 or less
      // means none. Both bounds can apply together.
      if (spec.has_step_bound) {
        bounds.step_bound = spec.step_bound;
        bounds.has_step_bound = true;
      }
      if (spec.duration_ns > 0) bounds.duration = std::chrono::nanoseconds(spec.duration_ns);
      return ltl::Eventually(std::move(*a), bounds);
    }
    case kSpecImplies:
    case kSpecOr:
    case kSpecAnd: {
      auto a = child(spec.child_a);
      if (!a) return a;
      auto b = child(spec.child_b);
      if (!b) return b;
      if (spec.kind == kSpecImplies) return ltl::Implies(std::move(*a), std::move(*b));
      if (spec.kind == kSpecOr) return ltl::Or(std::move(*a), std::move(*b));
      return ltl::And(std::move(*a), std::move(*b));
    }
    default:
      return Errorf("unknown formula spec kind {}", spec.kind);
  }
}

// First means first in the formula, left to right, not in time: if the right side of an and threw
// at observation 2 and the left at 5, the left one's error is returned from then on. A bad index
// or too deep a path gives nullopt.
std::optional<Error> Verifier::Impl::FirstThunkError(int64_t index, int depth) const {
  if (index < 0 || index >= static_cast<int64_t>(specs.size())) return std::nullopt;
  if (depth > static_cast<int64_t>(specs.size()) || depth > kMaxFormulaDepth) return std::nullopt;
  const FormulaSpec& spec = specs[static_cast<size_t>(index)];
  switch (spec.kind) {
    case kSpecPredicate:
      return formulas[static_cast<size_t>(spec.predicate_index)].err;
    case kSpecNow:
    case kSpecNext:
    case kSpecEventually:
    case kSpecNot:
    case kSpecAlways:
      return FirstThunkError(spec.child_a, depth + 1);
    case kSpecImplies:
    case kSpecOr:
    case kSpecAnd:
      if (auto e = FirstThunkError(spec.child_a, depth + 1)) return e;
      return FirstThunkError(spec.child_b, depth + 1);
    default:
      return std::nullopt;
  }
}

Result<std::map<std::string, ltl::Verdict>> Verifier::EvaluateProperties() {
  Impl& m = *impl_;
  ltl::Instant now = m.step_time;
  if (now == ltl::Instant{}) {
    now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  // Raised before the evaluators run, since the thunks stamp their calls with it; the first call
  // is observation 1, leaving 0 for never called.
  ++m.observation;
  std::map<std::string, ltl::Verdict> out;
  for (auto& [name, evaluator] : m.evaluators) {
    auto verdict = evaluator.ObserveAt(now);
    // Properties are advanced in name order, so those after the failing one have not seen this
    // observation.
    if (!verdict) return Wrap(verdict.error(), "property {}", Quote(name));
    // A predicate's error only violates its property; memory that ran out
    // ends the run.
    if (const auto& stop = m.engine->MemoryStop()) {
      // By now the thunk has turned the stopped call into false, so without this exit the verdict
      // could pass for a real violation.
      return Errorf("property {}: {}", Quote(name), *stop);
    }
    out.emplace(name, *verdict);
  }
  return out;
}

std::map<std::string, ltl::Formula> Verifier::Residuals() const {
  std::map<std::string, ltl::Formula> out;
  for (const auto& [name, evaluator] : impl_->evaluators) {
    // The error is asked for first and hides the evaluator's own residual, even when later calls
    // of the predicate succeeded.
    if (auto err = PredicateError(name)) {
      out.emplace(name, ltl::ErrorFormula{err->message()});
    } else {
      out.emplace(name, evaluator.Residual());
    }
  }
  return out;
}

std::optional<Error> Verifier::PredicateError(std::string_view property) const {
  auto it = impl_->properties.find(std::string(property));
  if (it == impl_->properties.end()) return std::nullopt;
  // The walk starts at the handle's own entry. An always added by BuildFormula is not in the
  // table, but it has no predicate of its own, so no error is missed.
  return impl_->FirstThunkError(it->second, 0);
}

bool Verifier::HasActionGenerator() const { return !impl_->action_generator.empty(); }

std::vector<std::string> Verifier::PropertyNames() const {
  std::vector<std::string> names;
  for (const auto& [name, index] : impl_->properties) names.push_back(name);
  return names;
}

}  // namespace marrowtide::verifier
