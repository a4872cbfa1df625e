// A thin RAII layer over the JavaScriptCore C API: an Engine (one context
// group and one global context, with a bounded execution time per call into
// the engine), protected values that survive garbage collection while they
// live on the C++ heap, host functions bound to an owner pointer, and the
// ECMAScript conversions the spec engine relies on.
//
// Calls that run JavaScript return JsResult<T>: the value, or the thrown
// JavaScript value. Inside a host function the thrown value is handed back to
// the engine unchanged (so the spec may catch it); at the host API boundary
// Engine::Describe turns it into an error text.
//
// Raw JSValueRef/JSObjectRef are only safe while they are on the C stack
// (the collector scans it conservatively). Anything kept on the heap must be
// a js::Value.
//
// Not thread-safe: an Engine and all its values belong to the thread that
// created it.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "verifier/watchdog.h"

namespace marrowtide::verifier::js {

template <typename T>
using JsResult = std::expected<T, JSValueRef>;

// An owned engine string.
class String {
 public:
  explicit String(std::string_view utf8);
  // Takes over a string returned by a Copy/Create call.
  static String Adopt(JSStringRef s);
  String(String&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
  String& operator=(String&& other) noexcept;
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  ~String();

  JSStringRef get() const { return s_; }
  std::string Utf8() const;

 private:
  String() = default;
  JSStringRef s_ = nullptr;
};

// UTF-8 text of an engine string (which is not released).
std::string Utf8(JSStringRef s);

// A value protected from garbage collection for as long as this object
// lives. It must not outlive the Engine whose context made it.
class Value {
 public:
  Value() = default;
  Value(JSContextRef ctx, JSValueRef v);
  Value(const Value& other) : Value(other.ctx_, other.v_) {}
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept : ctx_(other.ctx_), v_(other.v_) { other.v_ = nullptr; }
  Value& operator=(Value&& other) noexcept;
  ~Value();

  JSValueRef get() const { return v_; }
  // The value as an object; only valid when it is one.
  JSObjectRef object() const { return const_cast<JSObjectRef>(v_); }
  bool empty() const { return v_ == nullptr; }

 private:
  void Release();
  JSContextRef ctx_ = nullptr;
  JSValueRef v_ = nullptr;
};

// ---- ECMAScript conversions -------------------------------------------

bool IsNullish(JSContextRef ctx, JSValueRef v);  // undefined or null (or a null ref)
bool Truthy(JSContextRef ctx, JSValueRef v);     // ToBoolean
JsResult<JSObjectRef> ToObject(JSContextRef ctx, JSValueRef v);  // throws for undefined/null
JsResult<std::string> ToString(JSContextRef ctx, JSValueRef v);
JsResult<double> ToNumber(JSContextRef ctx, JSValueRef v);
// ToNumber, then truncation toward zero; NaN gives 0 and values beyond the
// signed 64-bit range (infinities included) give the nearest limit.
JsResult<int64_t> ToInt64(JSContextRef ctx, JSValueRef v);
int64_t ClampToInt64(double d);

// ---- properties ---------------------------------------------------------

bool Has(JSContextRef ctx, JSObjectRef obj, JSStringRef name);  // own or inherited
JsResult<JSValueRef> Get(JSContextRef ctx, JSObjectRef obj, JSStringRef name);
JsResult<JSValueRef> GetIndex(JSContextRef ctx, JSObjectRef obj, uint64_t index);
JsResult<void> Set(JSContextRef ctx, JSObjectRef obj, JSStringRef name, JSValueRef v);
JsResult<void> SetIndex(JSContextRef ctx, JSObjectRef obj, uint64_t index, JSValueRef v);

JSValueRef MakeString(JSContextRef ctx, std::string_view utf8);
JSValueRef MakeNumber(JSContextRef ctx, double d);
JSValueRef MakeInt(JSContextRef ctx, int64_t v);  // as a double, like every JS number

// ---- host functions -----------------------------------------------------

// One call of a host function.
struct Call {
  JSContextRef ctx;
  JSObjectRef function;  // the function object being called
  JSObjectRef self;      // the `this` of the call
  size_t argc;
  const JSValueRef* argv;
  void* owner;   // the pointer given to MakeFunction
  int64_t data;  // the integer given to MakeFunction
  const std::shared_ptr<const void>& extra;  // the shared value given to MakeFunction

  JSValueRef arg(size_t i) const;  // undefined when absent
};

// A host function returns its result, or sets *exception and returns any
// value (conventionally undefined).
using HostFunction = JSValueRef (*)(const Call& call, JSValueRef* exception);

class Engine {
 public:
  // An engine with the standard built-ins only. Every call into JavaScript
  // made through Evaluate or CallFunction (and everything it calls) is
  // stopped once it has run for time_limit (0: never), or once the
  // program's memory is past memory_limit bytes while the spec's
  // JavaScript runs (0: no limit; see watchdog.h). After a memory stop
  // every later call fails at once, with the same text.
  static Result<std::unique_ptr<Engine>> Create(std::chrono::milliseconds time_limit,
                                                uint64_t memory_limit = 0);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  JSGlobalContextRef ctx() const { return ctx_; }
  JSObjectRef global() const;

  // Runs a script with an empty name.
  JsResult<JSValueRef> Evaluate(std::string_view script);
  // Calls fn with the given this (nullptr: undefined).
  JsResult<JSValueRef> CallFunction(JSObjectRef fn, JSObjectRef self, size_t argc,
                                    const JSValueRef* argv);

  // A function object that calls fn with owner, data and extra. It has
  // Function.prototype, so call/apply/bind work on it.
  JSObjectRef MakeFunction(HostFunction fn, void* owner, int64_t data = 0,
                           std::shared_ptr<const void> extra = nullptr);

  // Sets *exception to a new TypeError with the message; returns undefined.
  JSValueRef ThrowTypeError(std::string_view message, JSValueRef* exception);

  // The own enumerable string keys of obj, in the engine's property order
  // (what Object.keys gives).
  JsResult<std::vector<std::string>> OwnKeys(JSObjectRef obj);

  // Decodes JSON text; on failure the parser's message.
  Result<JSValueRef> ParseJson(std::string_view json);

  // Makes name an ordinary own data property of obj (writable, enumerable,
  // configurable), as Object.defineProperty does. Unlike an assignment it
  // never runs a setter: "__proto__" becomes a property, not the prototype.
  JsResult<void> DefineOwn(JSObjectRef obj, JSStringRef name, JSValueRef v);

  // The text of a thrown value: its string conversion, with the line and
  // column when the engine recorded them, or a note that the time or the
  // memory limit stopped the script.
  // With a locator set, a recorded line and column are followed by " at "
  // and the locator's text for them, when it gives one.
  std::string Describe(JSValueRef thrown);

  // Names a (line, column) of the program in its own sources ("spec.ts:3:7"),
  // or "" when it cannot.
  using Locator = std::function<std::string(int64_t line, int64_t column)>;
  void SetLocator(Locator locator) { locator_ = std::move(locator); }

  std::chrono::milliseconds time_limit() const { return watchdog_->time_limit(); }
  // Once the memory limit stopped a script, the text that says so.
  const std::optional<std::string>& MemoryStop() const { return watchdog_->MemoryStop(); }

 private:
  Engine() = default;
  class Entry;

  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef ctx_ = nullptr;
  JSClassRef function_class_ = nullptr;
  std::optional<Watchdog> watchdog_;  // made with the context group
  Value function_prototype_;
  Value function_call_;  // Function.prototype.call
  Value object_keys_;
  Value define_property_;  // Object.defineProperty
  Value type_error_;
  Value json_parse_;
  Locator locator_;
};

}  // namespace marrowtide::verifier::js
