/*
 * Searches for a short failing action list by alternating two passes over the best list so far:
 * Reduce drops actions through Ddmin, and Simplify swaps single actions for simpler ones. Both
 * send their candidates through Judge, which asks the runner only about lists with no remembered
 * answer and reports progress. The search ends when a full round changes nothing, or when the
 * context is done, in which case the best list so far is still returned. Other errors end it
 * without a result.
 */
#include "shrink/shrink.h"

#include <map>
#include <string>

#include <fmt/format.h>

#include "shrink/ddmin.h"

namespace marrowtide::shrink {
namespace {

// A text key of a list: every field of every action, lengths first so no
// two lists share one.
std::string Key(const ActionList& list) {
  std::string out;
  for (const auto& a : list) {
    for (const std::string* s : {&a.kind, &a.on, &a.text, &a.key}) {
      // The length prefix keeps neighbouring texts apart: "ab" then "c" gives "2:ab1:c", while "a"
      // then "bc" gives "1:a2:bc".
      fmt::format_to(std::back_inserter(out), "{}:{}", s->size(), *s);
    }
    fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{};", a.x, a.y, a.from_x, a.from_y,
                   a.to_x, a.to_y, a.duration_millis);
  }
  return out;
}

// The longest prefix of text of at most max_bytes that ends on a whole
// UTF-8 character.
std::string PrefixOfWholeCharacters(const std::string& text, size_t max_bytes) {
  size_t end = std::min(max_bytes, text.size());
  // Bytes of the form 10xxxxxx continue a character, so a cut in front of one would split it. For
  // "aé", 3 bytes long, a limit of 2 steps back to 1 and gives "a". A cut at the very end of the
  // text needs no step.
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

size_t FirstCharacterBytes(const std::string& text) {
  size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  // The count starts at 1, so the minimum is what turns an empty text into 0.
  return std::min(n, text.size());
}

// Holds the state of a single search. Context, runner and options are kept by reference and must
// outlive it.
class Search {
 public:
  Search(const Context& ctx, CandidateRunner& runner, const Options& opts)
      : ctx_(ctx), runner_(runner), opts_(opts), start_(Clock::now()) {}

  Result<Shrunk> Run(ActionList failing) {
    best_ = std::move(failing);
    // The caller vouches for this list, so its answer is stored as failing without a replay.
    known_[Key(best_)] = true;
    Shrunk out;
    for (;;) {
      auto dd = Reduce();
      if (!dd) return std::unexpected(dd.error());
      if (!*dd) break;  // the budget ran out
      auto simplified = Simplify();
      if (!simplified) return std::unexpected(simplified.error());
      if (!simplified->has_value()) break;  // the budget ran out
      // Nothing was simplified after a completed Reduce, so the list that Reduce left stands. Had
      // something changed, the loop would run Reduce again, because a simpler action can make
      // others removable.
      if (!**simplified) {
        out.one_minimal = true;
        break;
      }
    }
    out.budget_ran_out = !out.one_minimal;
    out.actions = best_;
    out.candidates = candidates_;
    out.took = Clock::now() - start_;
    return out;
  }

 private:
  // Replays the lists whose answers are not known yet, in batches the
  // runner likes, and answers for all of them.
  Result<std::vector<bool>> Judge(const std::vector<ActionList>& lists) {
    std::vector<ActionList> unknown;
    for (const auto& l : lists) {
      if (!known_.contains(Key(l))) unknown.push_back(l);
    }
    if (!unknown.empty()) {
      auto answers = runner_.TryAll(ctx_, unknown);
      if (!answers) return std::unexpected(answers.error());
      // The answers are matched to the lists by index, so a count that differs must be refused
      // before the loop below.
      if (answers->size() != unknown.size()) {
        return Errorf("shrink: {} answers for {} candidates", answers->size(), unknown.size());
      }
      candidates_ += static_cast<int64_t>(unknown.size());
      for (size_t i = 0; i < unknown.size(); ++i) {
        known_[Key(unknown[i])] = (*answers)[i];
        // Ddmin hands back its result only at the end, so shorter failing lists are noted here to
        // keep the reported best length current meanwhile.
        if ((*answers)[i]) best_length_seen_ = std::min(best_length_seen_, unknown[i].size());
      }
      Report(unknown.back().size());
    }
    std::vector<bool> out;
    // Each list was either known already or has just been stored, so at() finds it. Answers follow
    // the order of the input.
    for (const auto& l : lists) out.push_back(known_.at(Key(l)));
    return out;
  }

  void Report(size_t current_length) {
    if (!opts_.on_progress) return;
    opts_.on_progress({.candidates = candidates_,
                       .current_length = current_length,
                       .best_length = std::min(best_.size(), best_length_seen_),
                       .elapsed = Clock::now() - start_});
  }

  // ddmin over best_. True when it finished, false when the budget ran out
  // (best_ then holds the shortest failing list found so far).
  Result<bool> Reduce() {
    // Ddmin deals in positions, not actions. This copy is the fixed list those positions index,
    // for the candidates and for the final result alike.
    const ActionList base = best_;
    auto pick = [&](const Positions& p) {
      ActionList l;
      for (size_t i : p) l.push_back(base[i]);
      return l;
    };
    BatchTest test = [&](const std::vector<Positions>& cands) {
      std::vector<ActionList> lists;
      for (const auto& p : cands) lists.push_back(pick(p));
      return Judge(lists);
    };
    auto r = Ddmin(ctx_, base.size(), runner_.Parallelism(), test);
    if (!r) {
      // An error while the context is done counts as the budget running out, so Run can still
      // return its best list.
      if (ctx_.Done()) return false;
      return std::unexpected(r.error());
    }
    best_ = pick(r->kept);
    return r->complete;
  }

  // Replaces single actions by simpler forms while the list still fails.
  // Whether anything changed, or nullopt when the budget ran out.
  Result<std::optional<bool>> Simplify() {
    bool changed = false;
    for (;;) {
      std::vector<ActionList> cands;
      // Each candidate changes one action of best_. They are ordered by action, then simplest form
      // first, and FirstFailing keeps that preference.
      for (size_t i = 0; i < best_.size(); ++i) {
        for (auto& simpler : Simplifications(best_[i])) {
          ActionList l = best_;
          l[i] = std::move(simpler);
          cands.push_back(std::move(l));
        }
      }
      auto first = FirstFailing(cands);
      if (!first) {
        if (ctx_.Done()) return std::optional<bool>();
        return std::unexpected(first.error());
      }
      if (!*first) return std::optional<bool>(changed);
      // All candidates are built again from the new list. This comes to an end because each
      // accepted step shortens a text or a wait: 8 ms can go to 4, 2 and 1, and then has no
      // simpler form.
      best_ = cands[**first];
      changed = true;
    }
  }

  // The first failing list, judged in order a batch at a time.
  Result<std::optional<size_t>> FirstFailing(const std::vector<ActionList>& cands) {
    size_t batch = static_cast<size_t>(std::max(runner_.Parallelism(), 1));
    for (size_t at = 0; at < cands.size(); at += batch) {
      // Checked before each batch, so no new replays start once the budget is spent.
      if (ctx_.Done()) return std::unexpected(ctx_.Err().value_or(CancelledError()));
      size_t end = std::min(at + batch, cands.size());
      std::vector<ActionList> part(cands.begin() + static_cast<long>(at),
                                   cands.begin() + static_cast<long>(end));
      auto answers = Judge(part);
      if (!answers) return std::unexpected(answers.error());
      // The lowest index wins even when several lists in the batch fail. The other answers stay in
      // known_ for later rounds.
      for (size_t k = 0; k < answers->size(); ++k) {
        if ((*answers)[k]) return std::optional<size_t>(at + k);
      }
    }
    return std::optional<size_t>();
  }

  const Context& ctx_;
  CandidateRunner& runner_;
  const Options& opts_;
  Clock::time_point start_;
  ActionList best_;
  // Starts at the maximum so that the size of best_ decides until a candidate has failed.
  size_t best_length_seen_ = SIZE_MAX;
  std::map<std::string, bool> known_;
  int64_t candidates_ = 0;
};

}  // namespace

std::vector<verifier::Action> Simplifications(const verifier::Action& a) {
  std::vector<verifier::Action> out;
  if (a.kind == verifier::kInputText) {
    size_t first = FirstCharacterBytes(a.text);
    // A text of one character, or an empty one, has no simpler form.
    if (first < a.text.size()) {
      out.push_back(a);
      out.back().text = a.text.substr(0, first);
      std::string half = PrefixOfWholeCharacters(a.text, a.text.size() / 2);
      // The half is offered only when it is longer than the first character. "hello" gives "h" and
      // "he", but "abc" gives just "a", since its half is also one byte.
      if (half.size() > first) {
        out.push_back(a);
        out.back().text = std::move(half);
      }
    }
  } else if (a.kind == verifier::kWait && a.duration_millis > 1) {
    out.push_back(a);
    // Integer halving: 3 ms becomes 1 ms, and the condition above stops it from reaching zero.
    out.back().duration_millis = a.duration_millis / 2;
  }
  return out;
}

Result<Shrunk> Shrink(const Context& ctx, ActionList failing, CandidateRunner& runner,
                      const Options& options) {
  return Search(ctx, runner, options).Run(std::move(failing));
}

}  // namespace marrowtide::shrink
