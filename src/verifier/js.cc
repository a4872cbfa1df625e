/*
 * Wraps the JavaScriptCore C API so that the verifier can run specs without handling raw
 * references and exception out-parameters. String and Value own their references, and the free
 * functions turn a thrown exception into the error of a JsResult. Engine holds the context group,
 * the watchdog, the context and the built-ins it took from the fresh global object. Scripts enter
 * through Evaluate and CallFunction, both of which register with the watchdog first, and script
 * calls back into C++ through CallBound. An error value goes to Describe, which asks the watchdog
 * for a stop before it reads the value.
 */
#include "verifier/js.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <simdjson.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "verifier/names.h"

namespace marrowtide::verifier {

// Returns one shared table of property names, built on the first call and then reused, so lookups
// need not create a string each time. Callers borrow the references and must not release them.
const Names& N() {
  static const Names names = [] {
    Names n;
// Expands once for each pair in MT_JS_NAMES, so a name added to that list is created here without
// further changes.
#define MT_MAKE_NAME(field, text) n.field = JSStringCreateWithUTF8CString(text);
    MT_JS_NAMES(MT_MAKE_NAME)
#undef MT_MAKE_NAME
    return n;
  }();
  return names;
}

namespace js {

// ---- String ---------------------------------------------------------------

namespace {

// UTF-16 of a text that is not valid UTF-8 (or holds NUL bytes, which the
// engine's UTF-8 entry point would stop at): each byte of an invalid
// sequence becomes U+FFFD, as the rest of the program decodes such text.
std::u16string WidenLossy(std::string_view s) {
  std::u16string out;
  // The byte count is enough: no sequence yields more UTF-16 units than it has bytes, and an
  // invalid byte yields one.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The first byte gives the length of the sequence, and 0 marks a byte that cannot start one: a
    // continuation byte, 0xC0 or 0xC1, which could only begin overlong forms, or anything above
    // 0xF4.
    size_t n = b0 < 0x80 ? 1 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3
               : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // from reading past the end.
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x02 to 0x82 to
      // 0x20AC, the euro sign.
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are invalid too.
    if (ok && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (!ok) {
      out.push_back(u'\uFFFD');
      // Moves on by a single byte, not by n, so that a valid character right after a broken
      // sequence survives: E2 82 41 becomes U+FFFD, U+FFFD, 'A'.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Values beyond 16 bits need a surrogate pair. U+1F600 leaves 0xF600 here, whose upper ten
      // bits give 0xD83D and lower ten 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// UTF-16 of s when every byte is below 0x80 (NUL included: widening keeps
// it, as the lossy path above does), else nullopt. Sixteen bytes at a time
// where the machine has SSE2: snapshots are tens of kilobytes.
std::optional<std::u16string> WidenAscii(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= s.size(); i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // The mask collects the top bit of each of the 16 bytes, so it is nonzero as soon as one of
    // them is 0x80 or more. The partly filled output is then dropped and the caller takes another
    // path.
    if (_mm_movemask_epi8(bytes) != 0) return std::nullopt;
    // Interleaving with zero bytes puts a zero after each character, which in little-endian order
    // is its 16-bit form: 0x41 becomes 0x0041. The low eight bytes go here and the high eight into
    // the next store.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i + 8),
                     _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  // Handles what is left after the last full block, or the whole text without SSE2. A text of 20
  // bytes takes one block and four turns of this loop.
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) return std::nullopt;
    out[i] = c;
  }
  return out;
}

}  // namespace

String::String(std::string_view utf8) {
  // ASCII, the common case, widens byte for byte. The engine's own UTF-8
  // entry point converts through a slow per-character loop, which cost
  // more than parsing a 50 KB snapshot's JSON.
  if (auto wide = WidenAscii(utf8)) {
    s_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(wide->data()), wide->size());
    return;
  }
  // Only text with a byte of 0x80 or more gets this far. Valid text that also holds a NUL goes on
  // to WidenLossy, which decodes its good sequences correctly and takes the length from the view.
  if (utf8.find('\0') == std::string_view::npos &&
      simdjson::validate_utf8(utf8.data(), utf8.size())) {
    std::string copy(utf8);  // the API wants a NUL-terminated text
    s_ = JSStringCreateWithUTF8CString(copy.c_str());
    return;
  }
  std::u16string wide = WidenLossy(utf8);
  s_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(wide.data()), wide.size());
}

// Takes over the reference the caller already owns, without retaining it, so the caller must not
// release it as well. This fits API calls that return a new string, such as the copy in ToString.
String String::Adopt(JSStringRef s) {
  String out;
  out.s_ = s;
  return out;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    if (s_) JSStringRelease(s_);
    s_ = other.s_;
    // Leaves the source empty, so that its destructor does not release the same reference again.
    other.s_ = nullptr;
  }
  return *this;
}

String::~String() {
  if (s_) JSStringRelease(s_);
}

std::string String::Utf8() const { return js::Utf8(s_); }

std::string Utf8(JSStringRef s) {
  if (!s) return {};
  size_t cap = JSStringGetMaximumUTF8CStringSize(s);
  std::string out(cap, '\0');
  size_t n = JSStringGetUTF8CString(s, out.data(), cap);  // counts the NUL
  // The size comes from the count the API returns, not from a search for the NUL, so a NUL inside
  // the text does not cut it short. For "abc" n is 4 and the result has 3 bytes; 0 means that
  // nothing was converted.
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

// ---- Value ----------------------------------------------------------------

Value::Value(JSContextRef ctx, JSValueRef v) : ctx_(ctx), v_(v) {
  // The collector does not look into C++ heap memory, so a value stored there must be protected to
  // stay alive. Protection is counted, and each copy holds one count of its own.
  if (v_) JSValueProtect(ctx_, v_);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    if (other.v_) JSValueProtect(other.ctx_, other.v_);
    Release();
    ctx_ = other.ctx_;
    v_ = other.v_;
  }
  return *this;
}

// Takes over the other's protection instead of adding one, and clears its pointer so that the
// count is given back only once.
Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Release();
    ctx_ = other.ctx_;
    v_ = other.v_;
    other.v_ = nullptr;
  }
  return *this;
}

Value::~Value() { Release(); }

// Needs a context that is still alive, which is why Engine's destructor clears its Values before
// it releases the context. Clearing v_ makes a second call harmless.
void Value::Release() {
  if (v_) JSValueUnprotect(ctx_, v_);
  v_ = nullptr;
}

// ---- conversions ----------------------------------------------------------

bool IsNullish(JSContextRef ctx, JSValueRef v) {
  return v == nullptr || JSValueIsUndefined(ctx, v) || JSValueIsNull(ctx, v);
}

bool Truthy(JSContextRef ctx, JSValueRef v) { return v && JSValueToBoolean(ctx, v); }

// A null reference is read as undefined, which JavaScript refuses to convert, so it ends as an
// error. Numbers and strings do convert, to wrapper objects. The error is never a null reference:
// undefined stands in when the engine gave no exception.
JsResult<JSObjectRef> ToObject(JSContextRef ctx, JSValueRef v) {
  if (v == nullptr) v = JSValueMakeUndefined(ctx);
  JSValueRef exc = nullptr;
  JSObjectRef obj = JSValueToObject(ctx, v, &exc);
  if (exc || !obj) return std::unexpected(exc ? exc : JSValueMakeUndefined(ctx));
  return obj;
}

// Converting an object can run its own toString or valueOf, so this may execute script and may
// throw.
JsResult<std::string> ToString(JSContextRef ctx, JSValueRef v) {
  if (v == nullptr) v = JSValueMakeUndefined(ctx);
  JSValueRef exc = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, v, &exc);
  if (exc || !s) return std::unexpected(exc ? exc : JSValueMakeUndefined(ctx));
  return String::Adopt(s).Utf8();
}

JsResult<double> ToNumber(JSContextRef ctx, JSValueRef v) {
  if (v == nullptr) v = JSValueMakeUndefined(ctx);
  JSValueRef exc = nullptr;
  double d = JSValueToNumber(ctx, v, &exc);
  // Only the exception marks a failure. NaN is an ordinary result here, for example for the text
  // 'abc'.
  if (exc) return std::unexpected(exc);
  return d;
}

// Casting a double outside the range of int64_t is undefined behaviour in C++, so NaN and both
// ends are handled before the cast. NaN gives 0, -Infinity gives the minimum, 150.9 gives 150 and
// -2.5 gives -2.
int64_t ClampToInt64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; every double at or beyond it is out of range.
  constexpr double kLimit = 9223372036854775808.0;
  if (d >= kLimit) return std::numeric_limits<int64_t>::max();
  if (d <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(d));
}

JsResult<int64_t> ToInt64(JSContextRef ctx, JSValueRef v) {
  auto d = ToNumber(ctx, v);
  if (!d) return std::unexpected(d.error());
  return ClampToInt64(*d);
}

// ---- properties -----------------------------------------------------------

bool Has(JSContextRef ctx, JSObjectRef obj, JSStringRef name) {
  return JSObjectHasProperty(ctx, obj, name);
}

// A missing property is not an error but yields undefined. An error means that something threw
// during the read, such as a getter.
JsResult<JSValueRef> Get(JSContextRef ctx, JSObjectRef obj, JSStringRef name) {
  JSValueRef exc = nullptr;
  JSValueRef v = JSObjectGetProperty(ctx, obj, name, &exc);
  if (exc) return std::unexpected(exc);
  return v;
}

JsResult<JSValueRef> GetIndex(JSContextRef ctx, JSObjectRef obj, uint64_t index) {
  JSValueRef exc = nullptr;
  JSValueRef v;
  // The C API takes the index as unsigned, so larger ones are looked up by their decimal name,
  // which is the same property in JavaScript. The largest unsigned value goes that way too, since
  // 4294967295 is not an array index in the language.
  if (index < std::numeric_limits<unsigned>::max()) {
    v = JSObjectGetPropertyAtIndex(ctx, obj, static_cast<unsigned>(index), &exc);
  } else {
    String name(std::to_string(index));
    v = JSObjectGetProperty(ctx, obj, name.get(), &exc);
  }
  if (exc) return std::unexpected(exc);
  return v;
}

JsResult<void> Set(JSContextRef ctx, JSObjectRef obj, JSStringRef name, JSValueRef v) {
  JSValueRef exc = nullptr;
  JSObjectSetProperty(ctx, obj, name, v, kJSPropertyAttributeNone, &exc);
  if (exc) return std::unexpected(exc);
  return {};
}

JsResult<void> SetIndex(JSContextRef ctx, JSObjectRef obj, uint64_t index, JSValueRef v) {
  JSValueRef exc = nullptr;
  if (index < std::numeric_limits<unsigned>::max()) {
    JSObjectSetPropertyAtIndex(ctx, obj, static_cast<unsigned>(index), v, &exc);
  } else {
    String name(std::to_string(index));
    JSObjectSetProperty(ctx, obj, name.get(), v, kJSPropertyAttributeNone, &exc);
  }
  if (exc) return std::unexpected(exc);
  return {};
}

// The result is not protected. A caller that keeps it beyond its own stack frame has to put it in
// a Value.
JSValueRef MakeString(JSContextRef ctx, std::string_view utf8) {
  String s(utf8);
  return JSValueMakeString(ctx, s.get());
}

JSValueRef MakeNumber(JSContextRef ctx, double d) { return JSValueMakeNumber(ctx, d); }

// JavaScript numbers are doubles, so integers beyond 2^53 may be rounded: 2^53 + 1 becomes 2^53.
JSValueRef MakeInt(JSContextRef ctx, int64_t v) {
  return JSValueMakeNumber(ctx, static_cast<double>(v));
}

// Reads an argument that was not passed as undefined, as a JavaScript function would, so host
// functions need not check argc first.
JSValueRef Call::arg(size_t i) const {
  return i < argc ? argv[i] : JSValueMakeUndefined(ctx);
}

// ---- host functions -------------------------------------------------------

namespace {

// Private data of a host function object; freed with the object.
struct Bound {
  HostFunction fn;
  void* owner;
  int64_t data;
  std::shared_ptr<const void> extra;
};

// The single entry point for all host functions: the object's private data says which C++ function
// to run and with what. A null result becomes undefined, so a host function may return nullptr,
// for instance after setting the exception.
JSValueRef CallBound(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t argc,
                     const JSValueRef argv[], JSValueRef* exception) {
  auto* b = static_cast<Bound*>(JSObjectGetPrivate(function));
  if (!b) return JSValueMakeUndefined(ctx);
  Call call{ctx, function, self, argc, argv, b->owner, b->data, b->extra};
  JSValueRef out = b->fn(call, exception);
  return out ? out : JSValueMakeUndefined(ctx);
}

// Runs when the collector destroys the function object, so it must not call back into JavaScript.
// Deleting the Bound also drops its share of extra.
void FinalizeBound(JSObjectRef object) { delete static_cast<Bound*>(JSObjectGetPrivate(object)); }

}  // namespace

// Builds the parts in the order they depend on each other: group, watchdog on the group, context
// in the group. An early return destroys the half-built Engine, whose destructor therefore checks
// each handle before releasing it.
Result<std::unique_ptr<Engine>> Engine::Create(std::chrono::milliseconds time_limit,
                                               uint64_t memory_limit) {
  std::unique_ptr<Engine> e(new Engine());
  e->group_ = JSContextGroupCreate();
  if (!e->group_) return MakeError("create JavaScript context group");
  e->watchdog_.emplace(e->group_, time_limit, memory_limit);
  e->ctx_ = JSGlobalContextCreateInGroup(e->group_, nullptr);
  if (!e->ctx_) return MakeError("create JavaScript context");

  JSClassDefinition def = kJSClassDefinitionEmpty;
  def.className = "Function";
  def.callAsFunction = CallBound;
  def.finalize = FinalizeBound;
  e->function_class_ = JSClassCreate(&def);

  JSContextRef ctx = e->ctx_;
  JSObjectRef global = e->global();
  // Gives nullptr when the read throws or the value is not an object, so the chained lookups below
  // can stop at the first gap.
  auto lookup = [&](JSObjectRef obj, JSStringRef name) -> JSObjectRef {
    auto v = Get(ctx, obj, name);
    if (!v || !JSValueIsObject(ctx, *v)) return nullptr;
    return const_cast<JSObjectRef>(*v);
  };
  JSObjectRef function_ctor = lookup(global, N().function_ctor);
  JSObjectRef proto = function_ctor ? lookup(function_ctor, N().prototype) : nullptr;
  JSObjectRef object_ctor = lookup(global, N().object_ctor);
  JSObjectRef keys = object_ctor ? lookup(object_ctor, N().keys) : nullptr;
  JSObjectRef type_error = lookup(global, N().type_error);
  JSObjectRef json = lookup(global, N().json);
  JSObjectRef parse = json ? lookup(json, N().parse) : nullptr;
  JSObjectRef call = proto ? lookup(proto, N().call) : nullptr;
  JSObjectRef define = object_ctor ? lookup(object_ctor, N().define_property) : nullptr;
  // The constructors and JSON itself need no test of their own, because a missing one leaves the
  // member looked up through it null.
  if (!proto || !call || !keys || !define || !type_error || !parse) {
    return MakeError("JavaScript built-ins are missing");
  }
  // These are taken before any spec runs and hold the functions themselves, so a script that later
  // replaces Object.keys or JSON.parse does not change what the Engine calls.
  e->define_property_ = Value(ctx, define);
  e->function_call_ = Value(ctx, call);
  e->object_keys_ = Value(ctx, keys);
  e->function_prototype_ = Value(ctx, proto);
  e->type_error_ = Value(ctx, type_error);
  e->json_parse_ = Value(ctx, parse);

  // The engine adds two globals that are not ECMAScript built-ins; a spec
  // sees the standard built-ins only (and its output would otherwise reach
  // the program's own console).
  for (const char* extra : {"console", "WebAssembly"}) {
    String name(extra);
    JSObjectDeleteProperty(ctx, global, name.get(), nullptr);
  }

  return e;
}

// The Values are emptied by hand because members are destroyed only after this body, when the
// context they must be unprotected in would already be released. The group goes last, after the
// context created in it.
Engine::~Engine() {
  function_prototype_ = Value();
  function_call_ = Value();
  object_keys_ = Value();
  define_property_ = Value();
  type_error_ = Value();
  json_parse_ = Value();
  if (ctx_) JSGlobalContextRelease(ctx_);
  if (function_class_) JSClassRelease(function_class_);
  if (group_) JSContextGroupRelease(group_);
}

JSObjectRef Engine::global() const { return JSContextGetGlobalObject(ctx_); }

// Goes through Object.defineProperty instead of a plain assignment, which could run an inherited
// setter: a key named __proto__ would then change the prototype instead of becoming a property.
// The three flags make the result look like an ordinarily assigned property.
JsResult<void> Engine::DefineOwn(JSObjectRef obj, JSStringRef name, JSValueRef v) {
  JSObjectRef desc = JSObjectMake(ctx_, nullptr, nullptr);
  JSValueRef yes = JSValueMakeBoolean(ctx_, true);
  for (auto [key, value] : {std::pair{N().value, v}, std::pair{N().writable, yes},
                            std::pair{N().enumerable, yes}, std::pair{N().configurable, yes}}) {
    if (auto st = Set(ctx_, desc, key, value); !st) return st;
  }
  JSValueRef args[] = {obj, JSValueMakeString(ctx_, name), desc};
  auto r = CallFunction(define_property_.object(), nullptr, 3, args);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Marks a call from the host into JavaScript for the watchdog.
class Engine::Entry {
 public:
  explicit Entry(Watchdog& w) : w_(w), entered_(w.Enter()) {}
  ~Entry() {
    // Exit must pair with a successful Enter only, so a refused entry leaves the watchdog's state
    // alone. Copying is disabled below so that one entry cannot be closed twice.
    if (entered_) w_.Exit();
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  // False: the call must not run (see Watchdog::Enter).
  bool entered() const { return entered_; }

 private:
  Watchdog& w_;
  bool entered_;
};

JsResult<JSValueRef> Engine::Evaluate(std::string_view script) {
  Entry entry(*watchdog_);
  // A refused call has thrown nothing, so undefined serves as the error value; it carries no
  // reason itself.
  if (!entry.entered()) return std::unexpected(JSValueMakeUndefined(ctx_));
  String text(script);
  JSValueRef exc = nullptr;
  JSValueRef v = JSEvaluateScript(ctx_, text.get(), nullptr, nullptr, 1, &exc);
  if (exc) return std::unexpected(exc);
  if (!v) return std::unexpected(JSValueMakeUndefined(ctx_));
  return v;
}

// Calls fn with self as this, or with undefined when self is null. Callers get either a non-null
// value or an error, never a null result.
JsResult<JSValueRef> Engine::CallFunction(JSObjectRef fn, JSObjectRef self, size_t argc,
                                          const JSValueRef* argv) {
  Entry entry(*watchdog_);
  if (!entry.entered()) return std::unexpected(JSValueMakeUndefined(ctx_));
  JSValueRef exc = nullptr;
  JSValueRef v = nullptr;
  if (self != nullptr) {
    v = JSObjectCallAsFunction(ctx_, fn, self, argc, argv, &exc);
  } else {
    // The C API turns a null this into the global object, which a strict
    // function would see; going through Function.prototype.call gives it
    // undefined, as the spec's callbacks are promised.
    std::vector<JSValueRef> args;
    args.reserve(argc + 1);
    args.push_back(JSValueMakeUndefined(ctx_));
    args.insert(args.end(), argv, argv + argc);
    // Here call is the function being run and fn is its this. Arguments a and b are passed as
    // undefined, a, b, the first of which becomes fn's own this.
    v = JSObjectCallAsFunction(ctx_, function_call_.object(), fn, args.size(), args.data(), &exc);
  }
  if (exc) return std::unexpected(exc);
  if (!v) return std::unexpected(JSValueMakeUndefined(ctx_));
  return v;
}

// Lists the object's own enumerable string keys in the order Object.keys gives, leaving out
// inherited ones. An exception at any point, such as one from a proxy, discards the keys gathered
// so far.
JsResult<std::vector<std::string>> Engine::OwnKeys(JSObjectRef obj) {
  JSValueRef arg = obj;
  auto keys = CallFunction(object_keys_.object(), nullptr, 1, &arg);
  if (!keys) return std::unexpected(keys.error());
  auto array = ToObject(ctx_, *keys);
  if (!array) return std::unexpected(array.error());
  auto length = Get(ctx_, *array, N().length);
  if (!length) return std::unexpected(length.error());
  auto n = ToInt64(ctx_, *length);
  if (!n) return std::unexpected(n.error());
  std::vector<std::string> out;
  for (int64_t i = 0; i < *n; ++i) {
    auto key = GetIndex(ctx_, *array, static_cast<uint64_t>(i));
    if (!key) return std::unexpected(key.error());
    auto text = ToString(ctx_, *key);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

JSObjectRef Engine::MakeFunction(HostFunction fn, void* owner, int64_t data,
                                 std::shared_ptr<const void> extra) {
  // Ownership passes to the function object on the next line, and FinalizeBound deletes it.
  auto* bound = new Bound{fn, owner, data, std::move(extra)};
  JSObjectRef f = JSObjectMake(ctx_, function_class_, bound);
  // An object made from a custom class does not inherit from Function.prototype by itself; without
  // this, script could not use call, apply or bind on a host function.
  JSObjectSetPrototype(ctx_, f, function_prototype_.get());
  return f;
}

// Stores the error through exception and returns undefined, so a host function can end with a
// return of this call. If building the TypeError throws, that exception is reported in its place.
JSValueRef Engine::ThrowTypeError(std::string_view message, JSValueRef* exception) {
  JSValueRef arg = MakeString(ctx_, message);
  JSValueRef exc = nullptr;
  JSObjectRef err = JSObjectCallAsConstructor(ctx_, type_error_.object(), 1, &arg, &exc);
  *exception = exc ? exc : err;
  return JSValueMakeUndefined(ctx_);
}

Result<JSValueRef> Engine::ParseJson(std::string_view json) {
  String text(json);
  JSValueRef v = JSValueMakeFromJSONString(ctx_, text.get());
  if (v) return v;
  // The fast path gives no reason; JSON.parse of the same text says why.
  JSValueRef arg = JSValueMakeString(ctx_, text.get());
  JSValueRef exc = nullptr;
  // Run only for the exception it leaves behind; the parsed result is ignored. If no readable
  // message comes out, the general text below stays.
  JSObjectCallAsFunction(ctx_, json_parse_.object(), nullptr, 1, &arg, &exc);
  std::string reason = "invalid JSON";
  if (exc && JSValueIsObject(ctx_, exc)) {
    auto msg = Get(ctx_, const_cast<JSObjectRef>(exc), N().message);
    if (msg && JSValueIsString(ctx_, *msg)) {
      if (auto s = ToString(ctx_, *msg)) reason = *s;
    }
  }
  return MakeError(reason);
}

std::string Engine::Describe(JSValueRef thrown) {
  // A stop is reported once: a later, ordinary exception is described as
  // itself.
  switch (watchdog_->TakeStop()) {
    case Watchdog::Stop::kTime:
      return fmt::format("script stopped after running for more than {}",
                         FormatDuration(watchdog_->time_limit()));
    case Watchdog::Stop::kMemory:
      return *watchdog_->MemoryStop();
    case Watchdog::Stop::kNone:
      break;
  }
  auto text = ToString(ctx_, thrown);
  std::string out = text ? *text : "exception (its text could not be read)";
  if (thrown && JSValueIsObject(ctx_, thrown)) {
    JSObjectRef obj = const_cast<JSObjectRef>(thrown);
    auto line = Get(ctx_, obj, N().line);
    auto column = Get(ctx_, obj, N().column);
    // Any value can be thrown, and a script may set line to anything, so the position is added
    // only when it is a number. The column is optional within it and is passed to the locator as 0
    // when absent.
    if (line && JSValueIsNumber(ctx_, *line)) {
      int64_t l = ClampToInt64(JSValueToNumber(ctx_, *line, nullptr));
      int64_t c = 0;
      out += fmt::format(" (line {}", l);
      if (column && JSValueIsNumber(ctx_, *column)) {
        c = ClampToInt64(JSValueToNumber(ctx_, *column, nullptr));
        out += fmt::format(", column {}", c);
      }
      out += ")";
      if (locator_) {
        // An empty answer means that the locator knows no place for this position, and the text
        // then ends after the bracket.
        if (std::string place = locator_(l, c); !place.empty()) out += " at " + place;
      }
    }
  }
  return out;
}

}  // namespace js
}  // namespace marrowtide::verifier
