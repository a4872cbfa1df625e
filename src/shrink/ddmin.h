// Delta debugging (ddmin): reduces a failing list to a subset that still
// fails and from which no single item can be removed without losing the
// failure (1-minimal), testing candidates in batches so that a pool of
// devices can try several at once.
//
//   auto r = Ddmin(ctx, list.size(), /*batch=*/4, [&](const std::vector<Positions>& cs) {
//     return TryOnPool(cs);   // for each candidate: does it still fail?
//   });
//   // r->kept: positions into the original list, ascending.
//
// The order in which candidates are judged is fixed (subsets first, then
// complements, each in position order) and the first failing candidate of
// a batch wins, so the result does not depend on how many candidates a
// batch holds, only on the answers.
//
// A candidate is never tested twice: answers are remembered by the
// positions they kept.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace marrowtide::shrink {

// A candidate: the positions (ascending) of the items it keeps.
using Positions = std::vector<size_t>;

// Tests a batch of candidates and answers, for each in order, whether it
// still fails. An error ends the reduction with that error, unless the
// context is done by then (the budget ran out while a candidate ran).
using BatchTest = std::function<Result<std::vector<bool>>(const std::vector<Positions>&)>;

struct DdminResult {
  Positions kept;         // a failing subset of the positions
  bool complete = false;  // every single removal was tried: kept is 1-minimal
  int64_t candidates = 0;  // candidates tested (answers remembered do not count)
};

// Reduces the list 0..size-1, whose whole is known to fail. Stops early,
// with complete false, once ctx is done. batch (>= 1) is how many
// candidates one call of test may be given.
[[nodiscard]] Result<DdminResult> Ddmin(const Context& ctx, size_t size, int batch,
                                        const BatchTest& test);

}  // namespace marrowtide::shrink
