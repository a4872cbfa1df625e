// The state object a step publishes to the spec as the global `state`:
// snapshots, the accessibility queries over this step's tree, the last
// action, the time since the run started, device logs and app exceptions.
#include "base/text.h"
#include "verifier/names.h"
#include "verifier/verifier_impl.h"

namespace marrowtide::verifier {
namespace {

using js::Call;

// Builds each property of a new plain object in order; the first failed
// write is kept and reported once at the end.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(JSContextRef ctx) : ctx_(ctx), obj_(JSObjectMake(ctx, nullptr, nullptr)) {}
  ObjectBuilder& Set(JSStringRef name, JSValueRef v) {
    if (!failure_) {
      if (auto st = js::Set(ctx_, obj_, name, v); !st) failure_ = st.error();
    }
    return *this;
  }
  ObjectBuilder& Str(JSStringRef name, std::string_view s) { return Set(name, js::MakeString(ctx_, s)); }
  ObjectBuilder& Int(JSStringRef name, int64_t v) { return Set(name, js::MakeInt(ctx_, v)); }
  ObjectBuilder& Bool(JSStringRef name, bool v) { return Set(name, JSValueMakeBoolean(ctx_, v)); }
  JSObjectRef obj() const { return obj_; }
  JSValueRef failure() const { return failure_; }

 private:
  JSContextRef ctx_;
  JSObjectRef obj_;
  JSValueRef failure_ = nullptr;
};

JSObjectRef Point(JSContextRef ctx, int64_t x, int64_t y) {
  return ObjectBuilder(ctx).Int(N().x, x).Int(N().y, y).obj();
}

// The element's own selector, for elements that were not found through one
// (ax.all): by id, else text, else description; "" when it has none.
std::string OwnSelector(const hierarchy::Element& e) {
  if (!e.resource_id.empty()) return "id:" + e.resource_id;
  if (!e.text.empty()) return "text:" + e.text;
  if (!e.description.empty()) return "desc:" + e.description;
  return "";
}

// An element of the step's tree: its fields, the selector it was found
// with, and (hidden) its index in the tree and the tree's number, so that
// an action on it reaches that element and no other match.
js::JsResult<JSObjectRef> ElementObject(JSContextRef ctx, const hierarchy::Element& e,
                                        JSValueRef selector, size_t index, int64_t tree) {
  hierarchy::Point c = e.bounds.Center();
  ObjectBuilder bounds(ctx);
  bounds.Int(N().left, e.bounds.left).Int(N().top, e.bounds.top)
      .Int(N().right, e.bounds.right).Int(N().bottom, e.bounds.bottom);
  ObjectBuilder b(ctx);
  b.Str(N().id, e.resource_id).Str(N().text, e.text).Str(N().desc, e.description)
      .Str(N().class_, e.class_name)
      .Bool(N().clickable, e.clickable).Bool(N().enabled, e.enabled).Bool(N().checked, e.checked)
      .Bool(N().focused, e.focused).Bool(N().selected, e.selected)
      .Str(N().value, e.value).Bool(N().visible, e.visible)
      .Int(N().x, c.x).Int(N().y, c.y)
      .Set(N().selector, selector)
      .Int(N().element_index, static_cast<int64_t>(index)).Int(N().element_tree, tree)
      .Set(N().bounds, bounds.obj());
  if (b.failure()) return std::unexpected(b.failure());
  return b.obj();
}

const hierarchy::Tree* TreeOf(const Call& call) {
  return static_cast<const hierarchy::Tree*>(call.extra.get());
}

// The tree's elements that `selector` matches (every element without one),
// as new element objects in tree order; at most `limit`.
JSValueRef ElementList(const Call& call, const std::optional<std::string>& selector,
                       size_t limit, JSValueRef* exception) {
  JSContextRef ctx = call.ctx;
  JSObjectRef out = JSObjectMakeArray(ctx, 0, nullptr, exception);
  if (*exception) return JSValueMakeUndefined(ctx);
  const hierarchy::Tree* tree = TreeOf(call);
  if (!tree) return out;
  std::optional<hierarchy::Selector> parsed;
  if (selector) {
    parsed = hierarchy::ParseSelector(*selector);
    if (!parsed) return out;  // a malformed selector matches nothing
  }
  JSValueRef selector_value = selector ? js::MakeString(ctx, *selector) : nullptr;
  const auto& elements = tree->elements();
  uint64_t n = 0;
  for (size_t i = 0; i < elements.size() && n < limit; ++i) {
    const hierarchy::Element& e = *elements[i];
    if (parsed && !hierarchy::Matches(e, *parsed)) continue;
    JSValueRef sel = selector_value ? selector_value : js::MakeString(ctx, OwnSelector(e));
    auto obj = ElementObject(ctx, e, sel, i, call.data);
    if (!obj) {
      *exception = obj.error();
      return JSValueMakeUndefined(ctx);
    }
    if (auto st = js::SetIndex(ctx, out, n++, *obj); !st) {
      *exception = st.error();
      return JSValueMakeUndefined(ctx);
    }
  }
  return out;
}

// ax.find(selector): the first match as a new element object, or undefined.
JSValueRef AxFind(const Call& call, JSValueRef* exception) {
  JSContextRef ctx = call.ctx;
  auto selector = js::ToString(ctx, call.arg(0));
  if (!selector) {
    *exception = selector.error();
    return JSValueMakeUndefined(ctx);
  }
  JSValueRef list = ElementList(call, *selector, 1, exception);
  if (*exception) return JSValueMakeUndefined(ctx);
  auto first = js::GetIndex(ctx, const_cast<JSObjectRef>(list), 0);
  if (!first) {
    *exception = first.error();
    return JSValueMakeUndefined(ctx);
  }
  return *first;
}

// ax.findAll(selector): every match, in tree order, as new element objects.
JSValueRef AxFindAll(const Call& call, JSValueRef* exception) {
  JSContextRef ctx = call.ctx;
  auto selector = js::ToString(ctx, call.arg(0));
  if (!selector) {
    *exception = selector.error();
    return JSValueMakeUndefined(ctx);
  }
  return ElementList(call, *selector, SIZE_MAX, exception);
}

// ax.all(): every element of the tree, in tree order.
JSValueRef AxAll(const Call& call, JSValueRef* exception) {
  return ElementList(call, std::nullopt, SIZE_MAX, exception);
}

JSValueRef LastActionObject(JSContextRef ctx, const std::optional<Action>& a, JSValueRef* failure) {
  if (!a) return JSValueMakeNull(ctx);
  ObjectBuilder b(ctx);
  b.Str(N().kind, a->kind);
  if (!a->on.empty()) b.Str(N().on, a->on);
  if (!a->text.empty()) b.Str(N().text, a->text);
  if (a->kind == kSwipe) {
    b.Set(N().from, Point(ctx, a->from_x, a->from_y)).Set(N().to, Point(ctx, a->to_x, a->to_y));
    if (a->duration_millis > 0) b.Int(N().duration_millis, a->duration_millis);
  } else if (a->kind == kWait) {
    b.Int(N().duration_millis, a->duration_millis);
  } else if (a->kind == kPressKey) {
    b.Str(N().key, a->key);
  }
  if (a->hit) {
    ObjectBuilder hit(ctx);
    hit.Str(N().id, a->hit->id).Str(N().text, a->hit->text).Str(N().desc, a->hit->desc)
        .Str(N().class_, a->hit->class_name).Int(N().x, a->hit->x).Int(N().y, a->hit->y)
        .Bool(N().scrolled, a->hit->scrolled);
    if (hit.failure()) {
      *failure = hit.failure();
      return b.obj();
    }
    b.Set(N().hit, hit.obj());
  }
  *failure = b.failure();
  return b.obj();
}

}  // namespace

Result<JSObjectRef> Verifier::Impl::BuildState(const Snapshots& snapshots) {
  JSContextRef c = ctx();
  auto fail = [&](JSValueRef thrown) -> Result<JSObjectRef> { return std::unexpected(JsError(thrown)); };

  // Snapshot names are the app's texts: each is defined as an own property,
  // since assigning "__proto__" would replace the object's prototype instead.
  JSObjectRef snaps = JSObjectMake(c, nullptr, nullptr);
  for (const auto& [name, raw] : snapshots) {
    js::String key(name);
    JSValueRef value = JSValueMakeUndefined(c);
    if (!raw.empty()) {
      auto decoded = DecodeSnapshot(name, raw);
      if (!decoded) {
        return Wrap(Error::Wrapped("decode JSON", decoded.error()), "snapshot {}", Quote(name));
      }
      value = *decoded;
    }
    if (auto st = engine->DefineOwn(snaps, key.get(), value); !st) return fail(st.error());
  }

  std::shared_ptr<const void> tree = last_tree;
  JSObjectRef ax =
      ObjectBuilder(c)
          .Set(N().find, engine->MakeFunction(AxFind, this, tree_number, tree))
          .Set(N().find_all, engine->MakeFunction(AxFindAll, this, tree_number, tree))
          .Set(N().all, engine->MakeFunction(AxAll, this, tree_number, tree))
          .obj();

  JSValueRef failure = nullptr;
  JSValueRef last = LastActionObject(c, last_action, &failure);
  if (failure) return fail(failure);

  int64_t time_ms = 0;
  if (step_time != ltl::Instant{} && run_start != ltl::Instant{}) {
    time_ms = (step_time - run_start).count() / 1'000'000;
  }

  JSValueRef exc = nullptr;
  JSObjectRef logs = JSObjectMakeArray(c, 0, nullptr, &exc);
  if (exc) return fail(exc);
  for (size_t i = 0; i < last_logs.size(); ++i) {
    const LogEntry& l = last_logs[i];
    ObjectBuilder b(c);
    b.Int(N().unix_millis, l.unix_millis).Str(N().level, l.level).Str(N().tag, l.tag)
        .Str(N().message, l.message);
    if (b.failure()) return fail(b.failure());
    if (auto st = js::SetIndex(c, logs, i, b.obj()); !st) return fail(st.error());
  }

  JSObjectRef exceptions = JSObjectMakeArray(c, 0, nullptr, &exc);
  if (exc) return fail(exc);
  for (size_t i = 0; i < last_exceptions.size(); ++i) {
    const Exception& e = last_exceptions[i];
    ObjectBuilder b(c);
    b.Str(N().class_, e.class_name).Str(N().message, e.message).Str(N().stack_trace, e.stack_trace);
    if (e.unix_millis > 0) b.Int(N().unix_millis, e.unix_millis);
    if (b.failure()) return fail(b.failure());
    if (auto st = js::SetIndex(c, exceptions, i, b.obj()); !st) return fail(st.error());
  }

  ObjectBuilder state(c);
  state.Set(N().snapshots, snaps).Set(N().ax, ax).Set(N().last_action, last)
      .Int(N().time, time_ms).Set(N().logs, logs).Set(N().exceptions, exceptions);
  if (state.failure()) return fail(state.failure());
  return state.obj();
}

Status Verifier::PushSnapshot(Observation observation) {
  Impl& m = *impl_;
  JSContextRef ctx = m.ctx();
  m.last_tree = std::move(observation.tree);
  ++m.tree_number;
  m.last_action = std::move(observation.last_action);
  m.last_logs = std::move(observation.logs);
  m.last_exceptions = std::move(observation.exceptions);
  m.step_time = observation.step_time;
  if (m.run_start == ltl::Instant{}) m.run_start = observation.run_start;
  m.EnterState(observation.state_key);

  auto state = m.BuildState(observation.snapshots);
  if (!state) return Wrap(state.error(), "build state");
  if (auto st = js::Set(ctx, m.engine->global(), N().state, *state); !st) {
    return Wrap(m.JsError(st.error()), "set state");
  }

  size_t count = m.extractors.size();
  for (size_t i = 0; i < count; ++i) {
    JSObjectRef handle = m.extractors[i].handle.object();
    JSObjectRef getter = m.extractors[i].getter.object();
    auto current = js::Get(ctx, handle, N().current);
    if (!current) return Wrap(m.JsError(current.error()), "extractor {}", i);
    if (auto st = js::Set(ctx, handle, N().previous, *current); !st) {
      return Wrap(m.JsError(st.error()), "extractor {}", i);
    }
    JSValueRef arg = *state;
    auto value = m.engine->CallFunction(getter, nullptr, 1, &arg);
    if (!value) return Wrap(m.JsError(value.error()), "extractor {}", i);
    if (auto st = js::Set(ctx, handle, N().current, *value); !st) {
      return Wrap(m.JsError(st.error()), "extractor {}", i);
    }
  }
  return Ok();
}

}  // namespace marrowtide::verifier
