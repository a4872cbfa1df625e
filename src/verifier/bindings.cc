// The __marrowtide__ API: extractors, temporal formulas and their handles,
// action constructors and generators. Every function is a host function
// bound to the Verifier's state; bad use throws a TypeError with a fixed
// message, which the spec may catch.
#include <cmath>
#include <limits>
#include <string>

#include "verifier/names.h"
#include "verifier/verifier_impl.h"

namespace marrowtide::verifier {
namespace {

using js::Call;
using js::JsResult;

// The cast is unchecked. It holds because each MakeFunction call here passes the Impl as the
// owner; a function bound to another object would read foreign memory. The Impl must also outlive
// the functions that scripts can still call.
Verifier::Impl& Self(const Call& call) { return *static_cast<Verifier::Impl*>(call.owner); }

// Reports the error through exception and hands back a value to return, so callers write "return
// Throw(...)" and must not go on after it.
JSValueRef Throw(const Call& call, std::string_view message, JSValueRef* exception) {
  return Self(call).engine->ThrowTypeError(message, exception);
}

// The object test has to come before the cast, as JSObjectIsFunction takes an object reference. A
// null pointer counts as not callable.
bool IsCallable(JSContextRef ctx, JSValueRef v) {
  return v && JSValueIsObject(ctx, v) && JSObjectIsFunction(ctx, const_cast<JSObjectRef>(v));
}

// Sets a property of a freshly made plain object. Such writes cannot fail
// for the objects made here, but a failure is still passed on.
#define MT_SET_OR_THROW(ctx, obj, name, value)                     \
  do {                                                             \
    if (auto st_ = js::Set(ctx, obj, name, value); !st_) {         \
      *exception = st_.error();                                    \
      return JSValueMakeUndefined(ctx);                            \
    }                                                              \
  } while (0)

// ---- extractors -----------------------------------------------------------

JSValueRef Extract(const Call& call, JSValueRef* exception) {
  auto& self = Self(call);
  JSContextRef ctx = call.ctx;
  if (call.argc != 1) return Throw(call, "extract requires exactly one argument", exception);
  if (!IsCallable(ctx, call.argv[0])) return Throw(call, "extract argument must be a function", exception);
  // The spec receives the same object that is stored in extractors, so whatever is later set on
  // the stored handle is visible to the spec. Both properties exist as undefined from the start.
  JSObjectRef handle = JSObjectMake(ctx, nullptr, nullptr);
  MT_SET_OR_THROW(ctx, handle, N().current, JSValueMakeUndefined(ctx));
  MT_SET_OR_THROW(ctx, handle, N().previous, JSValueMakeUndefined(ctx));
  // Function and handle are stored as a pair, in the order of the extract calls. They are wrapped
  // in js::Value because a bare JSValueRef on the C++ heap does not keep its value from being
  // collected.
  self.extractors.push_back({js::Value(ctx, call.argv[0]), js::Value(ctx, handle)});
  return handle;
}

// ---- formulas ---------------------------------------------------------------

JSValueRef Handle(const Call& call, const FormulaSpec& spec, JSValueRef* exception) {
  // Turns the result style used inside Impl into the convention of a host function: on failure the
  // script exception goes to the out parameter and undefined is returned.
  auto h = Self(call).MakeHandle(spec);
  if (!h) {
    *exception = h.error();
    return JSValueMakeUndefined(call.ctx);
  }
  return *h;
}

JSValueRef Always(const Call& call, JSValueRef* exception) {
  // Takes a function or a formula handle. A function first gets a predicate spec of its own: with
  // specs empty, always(f) puts the predicate at 0 and the always spec at 1 with child_a 0. For a
  // handle, child_a is the index the handle already carries.
  auto& self = Self(call);
  if (call.argc != 1) return Throw(call, "always requires exactly one argument", exception);
  JSValueRef x = call.argv[0];
  // Functions are recognised before anything else, so the lookup of a formula index is reached
  // only for values that cannot be called.
  if (IsCallable(call.ctx, x)) {
    int64_t pred = self.RegisterPredicate(const_cast<JSObjectRef>(x));
    return Handle(call, {.kind = kSpecAlways, .child_a = pred}, exception);
  }
  // Three outcomes: an error is an exception raised while the value was read and is passed on; an
  // empty optional means the value is not a formula; otherwise it holds the index. Hence the
  // double dereference at the end.
  auto index = self.ExtractSpecIndex(x);
  if (!index) {
    *exception = index.error();
    return JSValueMakeUndefined(call.ctx);
  }
  if (!*index) return Throw(call, "always argument must be a predicate or formula", exception);
  return Handle(call, {.kind = kSpecAlways, .child_a = **index}, exception);
}

// now, next and eventually; call.data is the kind.
JSValueRef Unary(const Call& call, JSValueRef* exception) {
  auto& self = Self(call);
  // The name serves the messages only; the spec's kind is call.data itself. InstallBindings binds
  // this function to just the three kinds told apart here.
  std::string_view name = call.data == kSpecNow ? "now" : call.data == kSpecNext ? "next" : "eventually";
  if (call.argc != 1) return Throw(call, std::string(name) + " requires exactly one argument", exception);
  // Stricter than always: a formula handle is refused here, since handles are plain objects and
  // cannot be called.
  if (!IsCallable(call.ctx, call.argv[0])) {
    return Throw(call, std::string(name) + " argument must be a function", exception);
  }
  int64_t pred = self.RegisterPredicate(const_cast<JSObjectRef>(call.argv[0]));
  return Handle(call, {.kind = call.data, .child_a = pred}, exception);
}

// implies, or, and of the handle whose index is call.data.
template <int64_t kKind>
JSValueRef Binary(const Call& call, JSValueRef* exception) {
  auto& self = Self(call);
  if (call.argc != 1) return Throw(call, "operator requires exactly one argument", exception);
  // The left operand needs no check, as its index was bound when MakeHandle made the method. The
  // order matters for implies: a.implies(b) stores a as child_a and b as child_b.
  auto other = self.ExtractSpecIndex(call.argv[0]);
  if (!other) {
    *exception = other.error();
    return JSValueMakeUndefined(call.ctx);
  }
  if (!*other) return Throw(call, "operator argument must be a formula", exception);
  return Handle(call, {.kind = kKind, .child_a = call.data, .child_b = **other}, exception);
}

JSValueRef Not(const Call& call, JSValueRef* exception) {
  // The operand is the index bound to the method; arguments passed by the spec are ignored.
  return Handle(call, {.kind = kSpecNot, .child_a = call.data}, exception);
}

// amount * unit in nanoseconds. Bounds too large to add to the clock's
// instants (about 146 years) saturate there, so that a huge bound means "no
// time limit in practice" rather than overflowing into the past.
int64_t ScaleSaturating(int64_t amount, int64_t unit) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 2;
  int64_t out;
  // The overflow test has to come first, because out holds a wrapped value after an overflow. In
  // seconds, 5 gives 5000000000; 5000000000 gives 5e18, which fits 64 bits but is above kMax
  // (about 4.6e18) and is capped; 10000000000 overflows and is capped as well.
  if (__builtin_mul_overflow(amount, unit, &out) || out > kMax || out < -kMax) {
    // The sign of amount alone decides the end of the range, which is right only for a positive
    // unit; both callers pass one.
    return amount < 0 ? -kMax : kMax;
  }
  return out;
}

JSValueRef Within(const Call& call, JSValueRef* exception) {
  auto& self = Self(call);
  JSContextRef ctx = call.ctx;
  if (call.argc != 2) return Throw(call, "within requires (amount, unit)", exception);
  // The arguments are converted before the kind and the unit are looked at, so an exception from a
  // conversion takes precedence over the messages below.
  auto amount = js::ToInt64(ctx, call.argv[0]);
  if (!amount) {
    *exception = amount.error();
    return JSValueMakeUndefined(ctx);
  }
  auto unit = js::ToString(ctx, call.argv[1]);
  if (!unit) {
    *exception = unit.error();
    return JSValueMakeUndefined(ctx);
  }
  // Works on a copy, so the handle it was called on keeps its own bounds. The result is again an
  // eventually handle with a within of its own: within(5, "seconds") followed by within(3,
  // "steps") carries both bounds, while a second call with a time unit replaces the earlier
  // duration.
  FormulaSpec copy = self.specs.at(static_cast<size_t>(call.data));
  if (copy.kind != kSpecEventually) return Throw(call, "within only applies to eventually", exception);
  if (*unit == "steps") {
    // Steps and time are kept in separate fields. Both time units end up in duration_ns, so 2
    // seconds and 2000 milliseconds give the same spec.
    copy.step_bound = *amount;
    copy.has_step_bound = true;
  } else if (*unit == "seconds") {
    copy.duration_ns = ScaleSaturating(*amount, 1'000'000'000);
  } else if (*unit == "milliseconds") {
    copy.duration_ns = ScaleSaturating(*amount, 1'000'000);
  } else {
    return Throw(call, "within unit must be 'milliseconds', 'seconds', or 'steps'", exception);
  }
  return Handle(call, copy, exception);
}

// ---- generators -------------------------------------------------------------

JSObjectRef GeneratorHandle(JSContextRef ctx, std::string_view kind) {
  // Makes a plain object marked as a generator and tagged with its kind. For taps, swipes,
  // waitOnce and pressKey the tag is all there is; actions, weighted and explore add their own
  // properties to the returned object.
  JSObjectRef h = JSObjectMake(ctx, nullptr, nullptr);
  js::Set(ctx, h, N().action_generator, JSValueMakeBoolean(ctx, true));
  js::Set(ctx, h, N().kind_tag, js::MakeString(ctx, kind));
  return h;
}

JSValueRef Actions(const Call& call, JSValueRef* exception) {
  JSContextRef ctx = call.ctx;
  if (call.argc != 1) return Throw(call, "actions requires a single generator argument", exception);
  if (!IsCallable(ctx, call.argv[0])) return Throw(call, "actions argument must be a function", exception);
  JSObjectRef h = GeneratorHandle(ctx, "actions");
  // The function is stored, not called, so errors inside it do not surface while the spec is
  // building its generators.
  MT_SET_OR_THROW(ctx, h, N().generate, call.argv[0]);
  return h;
}

JSValueRef Weighted(const Call& call, JSValueRef* exception) {
  JSContextRef ctx = call.ctx;
  JSObjectRef entries = JSObjectMakeArray(ctx, 0, nullptr, exception);
  if (*exception) return JSValueMakeUndefined(ctx);
  // Each argument goes to the same position in entries. Only null and undefined are refused by
  // name; the weight and the generator inside a pair are not looked at here. A call without
  // arguments gives an empty list.
  for (size_t i = 0; i < call.argc; ++i) {
    // Tested before the conversion to an object, so that the message can name the position of the
    // bad entry, counted from 0.
    if (js::IsNullish(ctx, call.argv[i])) {
      return Throw(call, fmt::format("weighted entry {} must be a [number, generator] tuple", i),
                   exception);
    }
    auto pair = js::ToObject(ctx, call.argv[i]);
    if (!pair) {
      *exception = pair.error();
      return JSValueMakeUndefined(ctx);
    }
    // An array passed as a pair is stored itself, not copied, so a change the spec makes to it
    // later is visible through entries.
    if (auto st = js::SetIndex(ctx, entries, i, *pair); !st) {
      *exception = st.error();
      return JSValueMakeUndefined(ctx);
    }
  }
  JSObjectRef h = GeneratorHandle(ctx, "weighted");
  MT_SET_OR_THROW(ctx, h, N().entries, entries);
  return h;
}

// explore(gen?, {weight?}): gen defaults to taps (resolved when used).
JSValueRef Explore(const Call& call, JSValueRef* exception) {
  JSContextRef ctx = call.ctx;
  JSValueRef gen = call.argc > 0 ? call.argv[0] : JSValueMakeUndefined(ctx);
  // A missing argument and an explicit undefined both mean the default. Null is neither undefined
  // nor an object and is therefore refused.
  if (!JSValueIsUndefined(ctx, gen) && !JSValueIsObject(ctx, gen)) {
    return Throw(call, "explore argument must be a generator", exception);
  }
  JSObjectRef h = GeneratorHandle(ctx, "explore");
  // Without a generator the property is left off altogether, which keeps the default
  // distinguishable from a given one.
  if (!JSValueIsUndefined(ctx, gen)) MT_SET_OR_THROW(ctx, h, N().generator, gen);
  if (call.argc > 1 && !js::IsNullish(ctx, call.argv[1])) {
    auto options = js::ToObject(ctx, call.argv[1]);
    if (!options) {
      *exception = options.error();
      return JSValueMakeUndefined(ctx);
    }
    auto weight = js::Get(ctx, *options, N().weight);
    if (!weight) {
      *exception = weight.error();
      return JSValueMakeUndefined(ctx);
    }
    // An undefined weight counts as not given and leaves no property on the handle.
    if (!JSValueIsUndefined(ctx, *weight)) {
      auto w = js::ToNumber(ctx, *weight);
      if (!w) {
        *exception = w.error();
        return JSValueMakeUndefined(ctx);
      }
      // isfinite is needed besides the sign test: NaN < 0 is false, so NaN would otherwise pass,
      // and so would positive infinity. A weight of 0 is accepted.
      if (!std::isfinite(*w) || *w < 0) {
        return Throw(call, "explore weight must be a finite number of at least 0", exception);
      }
      // Stores the converted number rather than the value given, so what was checked is exactly
      // what is kept, and later readers need no conversion.
      MT_SET_OR_THROW(ctx, h, N().weight, JSValueMakeNumber(ctx, *w));
    }
  }
  return h;
}

// A list picker's generate; call.data is the length read by `from`.
JSValueRef PickerGenerate(const Call& call, JSValueRef* exception) {
  auto& self = Self(call);
  JSContextRef ctx = call.ctx;
  // A negative length picks nothing, like an empty list.
  if (call.data <= 0) return JSValueMakeUndefined(ctx);
  // The list hangs on the function object itself, under the private symbol, so one host function
  // serves every picker and the list lives as long as its function.
  JSValueRef list = JSObjectGetPropertyForKey(ctx, call.function, self.list_key.get(), exception);
  if (*exception) return JSValueMakeUndefined(ctx);
  // Draws from the one generator of random numbers that belongs to the verifier, so a pick
  // influences the draws after it. An empty list has already returned and takes no draw.
  uint64_t k = self.rng.Below(static_cast<uint64_t>(call.data));
  auto list_obj = js::ToObject(ctx, list);
  if (!list_obj) {
    *exception = list_obj.error();
    return JSValueMakeUndefined(ctx);
  }
  // The item is read at the time of the pick, so elements replaced after the call to from are
  // seen. The range of k is still the length read back then.
  auto item = js::GetIndex(ctx, *list_obj, k);
  if (!item) {
    *exception = item.error();
    return JSValueMakeUndefined(ctx);
  }
  return *item;
}

JSValueRef From(const Call& call, JSValueRef* exception) {
  auto& self = Self(call);
  JSContextRef ctx = call.ctx;
  if (call.argc != 1) return Throw(call, "from requires an array argument", exception);
  // Null and undefined are caught first so that they get the fixed message rather than the
  // engine's own conversion error.
  if (js::IsNullish(ctx, call.argv[0])) return Throw(call, "from argument must be an array", exception);
  auto list = js::ToObject(ctx, call.argv[0]);
  if (!list) {
    *exception = list.error();
    return JSValueMakeUndefined(ctx);
  }
  // Anything with a length passes, not just arrays. An object without one is refused here, as its
  // length would otherwise read as undefined and look like a value to convert.
  if (!js::Has(ctx, *list, N().length)) return Throw(call, "from argument must be array-like", exception);
  auto length_value = js::Get(ctx, *list, N().length);
  if (!length_value) {
    *exception = length_value.error();
    return JSValueMakeUndefined(ctx);
  }
  auto length = js::ToInt64(ctx, *length_value);
  if (!length) {
    *exception = length.error();
    return JSValueMakeUndefined(ctx);
  }
  // The length is converted once and bound to the function as its data; PickerGenerate uses it
  // without reading the list's length again.
  JSObjectRef generate = self.engine->MakeFunction(PickerGenerate, &self, *length);
  // The attributes stop scripts from overwriting or deleting the list and keep it out of
  // enumeration. The key has to be the same symbol that PickerGenerate reads.
  JSObjectSetPropertyForKey(ctx, generate, self.list_key.get(), *list,
                            kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum |
                                kJSPropertyAttributeDontDelete,
                            exception);
  if (*exception) return JSValueMakeUndefined(ctx);
  // The picker carries generate but neither the generator mark nor a kind, unlike the objects from
  // GeneratorHandle.
  JSObjectRef picker = JSObjectMake(ctx, nullptr, nullptr);
  MT_SET_OR_THROW(ctx, picker, N().generate, generate);
  return picker;
}

// ---- action constructors ----------------------------------------------------

struct Constructor {
  std::string_view kind;
  // Thrown when the argument is null or undefined; a single missing field does not cause it.
  std::string_view message;
  // Names copied from the argument to the descriptor, in this order. The references are neither
  // retained nor released here, and the table holding them is static, so the names must stay valid
  // as long as it is used.
  std::vector<JSStringRef> fields;
};

const Constructor& ConstructorFor(int64_t which) {
  static const Constructor kConstructors[] = {
      {kTap, "Tap requires {on}", {N().on}},
      {kInputText, "InputText requires {into, text}", {N().into, N().text}},
      {kSwipe, "Swipe requires {from, to}", {N().from, N().to}},
      {kPressKey, "PressKey requires {key}", {N().key}},
      {kWait, "Wait requires {durationMillis}", {N().duration_millis}},
  };
  // The index is not checked. It must be 0 to 4, and the order of the table has to match the
  // numbers InstallBindings binds to tap, inputText, swipe, pressKey and wait.
  return kConstructors[which];
}

// tap, inputText, swipe, pressKey, wait; call.data selects the constructor.
JSValueRef MakeDescriptor(const Call& call, JSValueRef* exception) {
  JSContextRef ctx = call.ctx;
  const Constructor& c = ConstructorFor(call.data);
  JSValueRef param = call.arg(0);
  if (js::IsNullish(ctx, param)) return Throw(call, c.message, exception);
  auto obj = js::ToObject(ctx, param);
  if (!obj) {
    *exception = obj.error();
    return JSValueMakeUndefined(ctx);
  }
  JSObjectRef d = JSObjectMake(ctx, nullptr, nullptr);
  MT_SET_OR_THROW(ctx, d, N().kind, js::MakeString(ctx, c.kind));
  for (JSStringRef field : c.fields) {
    // A field missing from the argument becomes null instead of raising an error, so a descriptor
    // has all fields of its kind: tap({}) gives kind "Tap" with on set to null. A field that is
    // present is copied as it is, without a check of its type.
    JSValueRef v = JSValueMakeNull(ctx);
    if (js::Has(ctx, *obj, field)) {
      auto got = js::Get(ctx, *obj, field);
      if (!got) {
        *exception = got.error();
        return JSValueMakeUndefined(ctx);
      }
      v = *got;
    }
    MT_SET_OR_THROW(ctx, d, field, v);
  }
  // Optional fields, kept only when given.
  JSStringRef optional = c.kind == kSwipe       ? N().duration_millis
                         : c.kind == kInputText ? N().replace
                                                : nullptr;
  // Differs from the loop above: an optional field that is missing or undefined leaves no property
  // at all, not a null one.
  if (optional != nullptr && js::Has(ctx, *obj, optional)) {
    auto got = js::Get(ctx, *obj, optional);
    if (!got) {
      *exception = got.error();
      return JSValueMakeUndefined(ctx);
    }
    if (!JSValueIsUndefined(ctx, *got)) MT_SET_OR_THROW(ctx, d, optional, *got);
  }
  return d;
}

}  // namespace

// ---- Impl -------------------------------------------------------------------

int64_t Verifier::Impl::RegisterPredicate(JSObjectRef fn) {
  // Fills two tables. The function goes into formulas, and a predicate spec pointing to it goes
  // into specs; the index returned is the one in specs, which is what child_a and child_b hold.
  // With 1 formula and 3 specs present, predicate_index is 1 and the result is 3. Registering the
  // same function twice makes two entries.
  int64_t pred = static_cast<int64_t>(formulas.size());
  formulas.push_back({js::Value(ctx(), fn), std::nullopt});
  int64_t index = static_cast<int64_t>(specs.size());
  specs.push_back({.kind = kSpecPredicate, .predicate_index = pred});
  return index;
}

js::JsResult<JSObjectRef> Verifier::Impl::MakeHandle(const FormulaSpec& spec) {
  JSContextRef c = ctx();
  // Taken before the push, so it is the position the spec is about to get. Handles refer to specs
  // by position, so entries must not be removed or reordered while a handle exists.
  int64_t index = static_cast<int64_t>(specs.size());
  specs.push_back(spec);
  JSObjectRef h = JSObjectMake(c, nullptr, nullptr);
  struct Member {
    JSStringRef name;
    JSValueRef value;
  };
  // The methods carry the index as bound data and do not look at this, so they still work when a
  // spec takes them off the handle. ExtractSpecIndex recognises a handle by formula_spec.
  const Member members[] = {
      {N().formula, JSValueMakeBoolean(c, true)},
      {N().formula_spec, js::MakeInt(c, index)},
      {N().index, js::MakeInt(c, index)},
      {N().implies, engine->MakeFunction(Binary<kSpecImplies>, this, index)},
      {N().or_, engine->MakeFunction(Binary<kSpecOr>, this, index)},
      {N().and_, engine->MakeFunction(Binary<kSpecAnd>, this, index)},
      {N().not_, engine->MakeFunction(Not, this, index)},
  };
  for (const Member& m : members) {
    if (auto st = js::Set(c, h, m.name, m.value); !st) return std::unexpected(st.error());
  }
  // The other kinds have no within property at all, so calling it on them fails in the script
  // itself.
  if (spec.kind == kSpecEventually) {
    if (auto st = js::Set(c, h, N().within, engine->MakeFunction(Within, this, index)); !st) {
      return std::unexpected(st.error());
    }
  }
  return h;
}

// Separates "not a formula" from "reading it failed": null, undefined and values without the
// formula_spec property give an empty optional, while an exception thrown during the reading is
// returned as the error. This lets each caller choose its own message for the first case.
js::JsResult<std::optional<int64_t>> Verifier::Impl::ExtractSpecIndex(JSValueRef v) {
  JSContextRef c = ctx();
  if (js::IsNullish(c, v)) return std::optional<int64_t>();
  // A primitive such as a number is wrapped in an object here, has no formula_spec and so ends up
  // as not a formula.
  auto obj = js::ToObject(c, v);
  if (!obj) return std::unexpected(obj.error());
  auto spec = js::Get(c, *obj, N().formula_spec);
  if (!spec) return std::unexpected(spec.error());
  if (JSValueIsUndefined(c, *spec)) return std::optional<int64_t>();
  auto index = js::ToInt64(c, *spec);
  if (!index) return std::unexpected(index.error());
  return std::optional<int64_t>(*index);
}

Status Verifier::Impl::InstallBindings() {
  JSContextRef c = ctx();
  js::String key_name("marrowtide list");
  // A symbol is unique even if another has the same description, so no property of a spec can
  // clash with it. It has to exist before the spec runs, since from and its pickers both use it.
  list_key = js::Value(c, JSValueMakeSymbol(c, key_name.get()));

  struct Member {
    const char* name;
    JSValueRef value;
  };
  // The order is part of the API: specs may enumerate __marrowtide__.
  const Member members[] = {
      {"extract", engine->MakeFunction(Extract, this)},
      {"always", engine->MakeFunction(Always, this)},
      {"now", engine->MakeFunction(Unary, this, kSpecNow)},
      {"next", engine->MakeFunction(Unary, this, kSpecNext)},
      {"eventually", engine->MakeFunction(Unary, this, kSpecEventually)},
      {"actions", engine->MakeFunction(Actions, this)},
      {"weighted", engine->MakeFunction(Weighted, this)},
      {"from", engine->MakeFunction(From, this)},
      {"tap", engine->MakeFunction(MakeDescriptor, this, 0)},
      {"inputText", engine->MakeFunction(MakeDescriptor, this, 1)},
      {"swipe", engine->MakeFunction(MakeDescriptor, this, 2)},
      {"pressKey", engine->MakeFunction(MakeDescriptor, this, 3)},
      {"wait", engine->MakeFunction(MakeDescriptor, this, 4)},
      {"taps", GeneratorHandle(c, "taps")},
      {"swipes", GeneratorHandle(c, "swipes")},
      {"waitOnce", GeneratorHandle(c, "waitOnce")},
      {"pressKeys", GeneratorHandle(c, "pressKey")},
      {"explore", engine->MakeFunction(Explore, this)},
  };
  JSObjectRef api = JSObjectMake(c, nullptr, nullptr);
  for (const Member& m : members) {
    // Kept on the side because explore without an argument stands for taps and is resolved later,
    // when the spec may have changed the property on the API object.
    if (std::string_view(m.name) == "taps") taps_handle = js::Value(c, m.value);
    js::String name(m.name);
    if (auto st = js::Set(c, api, name.get(), m.value); !st) {
      return Wrap(JsError(st.error()), "install bindings");
    }
  }
  // The object becomes global only after all its members are set, so a failure in the loop leaves
  // no half-filled API behind.
  if (auto st = js::Set(c, engine->global(), N().marrowtide_api, api); !st) {
    return Wrap(JsError(st.error()), "install bindings");
  }
  if (auto st = InstallLazyArrays(); !st) return Wrap(st.error(), "install bindings");
  return Ok();
}

}  // namespace marrowtide::verifier
