// Candidates per minute while shrinking on the todo demo (examples/todo in
// headless Chromium, with its spec), with a pool of 1 and of 4 workers in
// the same run. Both pools replay the same fixed candidates: action lists
// of the kind ddmin tries on a demo run (typing, Enter, toggles, filters),
// each replay from a clean page, ending at its first violation of
// counter_matches_list, without pictures. The last line is the ratio of
// the 4-worker rate over the 1-worker rate (4.00 would be perfect scaling).
#include <cstdio>
#include <filesystem>
#include <random>

#include "replay/session.h"
#include "shrink/pool.h"

namespace {

using namespace marrowtide;
using namespace std::chrono_literals;

constexpr int kCandidates = 24;
constexpr int kLength = 14;
constexpr auto kBudget = 10min;

int Fail(std::string_view what, const Error& err) {
  std::fprintf(stderr, "shrink_bench: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               err.message().c_str());
  return 1;
}

std::vector<shrink::ActionList> Candidates() {
  const std::vector<verifier::Action> kinds = {
      {.kind = "InputText", .on = "id:new-todo", .text = "buy milk"},
      {.kind = "InputText", .on = "id:new-todo", .text = "tea #"},
      {.kind = "PressKey", .key = "enter"},
      {.kind = "Tap", .on = "descPrefix:Toggle "},
      {.kind = "Tap", .on = "descPrefix:Remove "},
      {.kind = "Tap", .on = "id:filter-active"},
      {.kind = "Tap", .on = "id:filter-all"},
  };
  std::mt19937 rng(7);
  std::vector<shrink::ActionList> out(kCandidates);
  for (auto& list : out) {
    for (int i = 0; i < kLength; ++i) list.push_back(kinds[rng() % kinds.size()]);
  }
  return out;
}

// Candidates per minute of a pool of `workers`.
Result<double> Rate(const Context& ctx, const replay::Target& target,
                    const bundler::BundleResult& bundle, int workers,
                    const std::vector<shrink::ActionList>& candidates) {
  auto pool = shrink::SessionPool::Open(ctx, target, bundle, workers,
                                        {.property = "counter_matches_list"});
  if (!pool) return std::unexpected(pool.error());
  // One warm-up replay per session, so browser start-up is not counted.
  std::vector<shrink::ActionList> warm(workers, shrink::ActionList{});
  if (auto r = (*pool)->TryAll(ctx, warm); !r) return std::unexpected(r.error());
  auto start = Clock::now();
  for (size_t at = 0; at < candidates.size(); at += workers) {
    std::vector<shrink::ActionList> batch(
        candidates.begin() + at, candidates.begin() + std::min(candidates.size(), at + workers));
    if (auto r = (*pool)->TryAll(ctx, batch); !r) return std::unexpected(r.error());
  }
  double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
  return candidates.size() / minutes;
}

}  // namespace

int main() {
  auto root = std::filesystem::path(MT_SOURCE_ROOT);
  replay::Target target{.spec = (root / "examples/todo/spec.ts").string(),
                        .bundle_id = "file://" + (root / "examples/todo/index.html").string(),
                        .platform = "web"};
  auto ctx = Context::Background().WithTimeout(kBudget);
  auto bundle = replay::BundleSpec(ctx, target.spec, nullptr);
  if (!bundle) return Fail("bundle", bundle.error());
  auto candidates = Candidates();
  auto one = Rate(ctx, target, *bundle, 1, candidates);
  if (!one) return Fail("1 worker", one.error());
  std::printf("  %-58s %.1f\n", "candidates per minute, 1 worker", *one);
  auto four = Rate(ctx, target, *bundle, 4, candidates);
  if (!four) return Fail("4 workers", four.error());
  std::printf("  %-58s %.1f\n", "candidates per minute, 4 workers", *four);
  std::printf("  %-58s %.2f\n", "4 workers over 1 worker", *four / *one);
  return 0;
}
