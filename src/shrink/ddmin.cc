#include "shrink/ddmin.h"

#include <algorithm>
#include <map>

namespace marrowtide::shrink {
namespace {

// The n chunks of current, as even as they come (the first ones one longer).
std::vector<Positions> Chunks(const Positions& current, size_t n) {
  std::vector<Positions> out(n);
  size_t base = current.size() / n, extra = current.size() % n, at = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t len = base + (i < extra ? 1 : 0);
    out[i].assign(current.begin() + at, current.begin() + at + len);
    at += len;
  }
  return out;
}

Positions Without(const Positions& current, const Positions& chunk) {
  Positions out;
  std::set_difference(current.begin(), current.end(), chunk.begin(), chunk.end(),
                      std::back_inserter(out));
  return out;
}

// The candidates of one round, in the order they are judged: the chunks,
// then (from three chunks on; with two they are the chunks again) their
// complements. A list of one item has the empty list as its only one.
std::vector<Positions> RoundCandidates(const Positions& current, size_t n) {
  if (current.size() == 1) return {Positions{}};
  std::vector<Positions> chunks = Chunks(current, n);
  std::vector<Positions> out = chunks;
  if (n > 2) {
    for (const auto& c : chunks) out.push_back(Without(current, c));
  }
  return out;
}

class Reducer {
 public:
  Reducer(const Context& ctx, int batch, const BatchTest& test)
      : ctx_(ctx), batch_(static_cast<size_t>(std::max(batch, 1))), test_(test) {}

  Result<DdminResult> Run(size_t size) {
    DdminResult r;
    for (size_t i = 0; i < size; ++i) r.kept.push_back(i);
    known_[r.kept] = true;
    size_t n = 2;
    while (!r.kept.empty()) {
      n = std::min(n, r.kept.size());
      std::vector<Positions> cands = RoundCandidates(r.kept, n);
      auto first = FirstFailing(cands);
      if (!first) {
        if (ctx_.Done()) break;
        return std::unexpected(first.error());
      }
      if (*first) {
        size_t i = **first;
        bool was_chunk = i < n && r.kept.size() > 1;
        r.kept = cands[i];
        n = was_chunk ? 2 : std::max<size_t>(n - 1, 2);
        continue;
      }
      if (n >= r.kept.size()) {
        r.complete = true;
        break;
      }
      n = std::min(n * 2, r.kept.size());
    }
    if (r.kept.empty()) r.complete = true;
    r.candidates = tested_;
    return r;
  }

 private:
  // The index of the first candidate that fails, nullopt when none does,
  // or an error (also when ctx ran out before all were judged).
  Result<std::optional<size_t>> FirstFailing(const std::vector<Positions>& cands) {
    size_t judged = 0;
    while (judged < cands.size()) {
      std::vector<Positions> batch;
      size_t end = judged;
      for (; end < cands.size() && batch.size() < batch_; ++end) {
        if (!known_.contains(cands[end])) batch.push_back(cands[end]);
      }
      if (!batch.empty()) {
        if (ctx_.Done()) return std::unexpected(ctx_.Err().value_or(CancelledError()));
        auto answers = test_(batch);
        if (!answers) return std::unexpected(answers.error());
        if (answers->size() != batch.size()) {
          return Errorf("shrink: {} answers for {} candidates", answers->size(), batch.size());
        }
        for (size_t k = 0; k < batch.size(); ++k) known_[batch[k]] = (*answers)[k];
        tested_ += static_cast<int64_t>(batch.size());
      }
      for (; judged < end; ++judged) {
        if (known_.at(cands[judged])) return std::optional<size_t>(judged);
      }
    }
    return std::optional<size_t>();
  }

  const Context& ctx_;
  size_t batch_;
  const BatchTest& test_;
  std::map<Positions, bool> known_;
  int64_t tested_ = 0;
};

}  // namespace

Result<DdminResult> Ddmin(const Context& ctx, size_t size, int batch, const BatchTest& test) {
  return Reducer(ctx, batch, test).Run(size);
}

}  // namespace marrowtide::shrink
