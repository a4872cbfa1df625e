// Test-only access to a Verifier's engine and random source, plus the
// helpers the verifier tests share. Not part of the module's API.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "hierarchy/tree.h"
#include "verifier/names.h"
#include "verifier/verifier.h"
#include "verifier/verifier_impl.h"

namespace marrowtide::verifier {

class VerifierTestPeer {
 public:
  // Runs script in the spec's engine; the JSON text of its result
  // ("undefined" for undefined), or "throw: <text>".
  static std::string Eval(Verifier& v, std::string_view script) {
    auto& m = *v.impl_;
    std::string wrapped = "(function(){ const r = (" + std::string(script) +
                          "); return r === undefined ? 'undefined' : JSON.stringify(r); })()";
    auto r = m.engine->Evaluate(wrapped);
    if (!r) return "throw: " + m.JsError(r.error()).message();
    auto s = js::ToString(m.ctx(), *r);
    return s ? *s : "unprintable";
  }
  static Pcg& Rng(Verifier& v) { return v.impl_->rng; }
  static size_t SpecCount(Verifier& v) { return v.impl_->specs.size(); }
  static size_t LazyArrays(Verifier& v) { return v.impl_->lazy_arrays_made; }
};

// A loaded Verifier, or a test failure naming the load error.
inline std::unique_ptr<Verifier> MustLoad(std::string_view program, std::vector<Option> options = {}) {
  auto v = Verifier::New(std::move(options));
  EXPECT_TRUE(v) << v.error().message();
  if (!v) return nullptr;
  auto st = (*v)->Load(program);
  EXPECT_TRUE(st) << st.error().message();
  return std::move(*v);
}

// The Load error text ("" when it loaded).
inline std::string LoadError(std::string_view program) {
  auto v = Verifier::New();
  if (!v) return "new: " + v.error().message();
  auto st = (*v)->Load(program);
  return st ? "" : st.error().message();
}

inline std::shared_ptr<const hierarchy::Tree> MustParseTree(std::string_view json) {
  auto t = hierarchy::Parse(json);
  EXPECT_TRUE(t) << t.error().message();
  if (!t) return nullptr;
  return std::make_shared<const hierarchy::Tree>(std::move(*t));
}

inline ltl::Instant At(int64_t millis) {
  return ltl::Instant(std::chrono::milliseconds(1'700'000'000'000 + millis));
}

// Pushes an otherwise empty step at At(millis), with the run starting at At(0).
inline Status PushAt(Verifier& v, int64_t millis, const Snapshots& snapshots = {},
                     std::shared_ptr<const hierarchy::Tree> tree = nullptr,
                     const std::optional<Action>& last = std::nullopt) {
  return v.PushSnapshot({.snapshots = snapshots,
                         .tree = std::move(tree),
                         .last_action = last,
                         .step_time = At(millis),
                         .run_start = At(0)});
}

}  // namespace marrowtide::verifier
