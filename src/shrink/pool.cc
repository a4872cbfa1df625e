/*
 * Replays candidate action lists on several open sessions in parallel and reports which ones still
 * violate one property. Open starts the sessions and hands them to the pool, which owns them.
 * TryAll deals lists out to one thread per session, while Fails uses the first session on the
 * calling thread. Both go through FailsOn, so a candidate is judged by the same rule either way.
 */
#include "shrink/pool.h"

#include <optional>
#include <thread>

namespace marrowtide::shrink {

Result<std::unique_ptr<SessionPool>> SessionPool::Open(const Context& ctx,
                                                       const replay::Target& target,
                                                       const bundler::BundleResult& bundle,
                                                       int size, PoolOptions options) {
  // A size of zero or less becomes one, so sessions_ is never empty and Fails can use its front
  // element.
  size = std::max(size, 1);
  // Browsers start in parallel: the pool is ready in about one start-up.
  std::vector<std::optional<Result<std::unique_ptr<replay::Session>>>> opened(size);
  {
    // Each thread writes its own slot, so no lock is needed. The jthreads join as this block ends,
    // which must come before the slots are read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < size; ++i) {
      threads.emplace_back([&, i] { opened[i] = replay::Session::Open(ctx, target, bundle, nullptr); });
    }
  }
  std::vector<std::unique_ptr<replay::Session>> sessions;
  for (int i = 0; i < size; ++i) {
    // The lowest-numbered failing worker is the one reported. Sessions that did open are released
    // with the vectors on this return.
    if (!*opened[i]) return Wrap(opened[i]->error(), "worker {}", i + 1);
    sessions.push_back(std::move(**opened[i]));
  }
  return std::unique_ptr<SessionPool>(new SessionPool(std::move(sessions), std::move(options)));
}

Result<bool> SessionPool::FailsOn(replay::Session& session, const Context& ctx,
                                  const ActionList& list) {
  // Zero or negative tries still give one replay. The loop stops at the first violation, so only a
  // list that passes costs the full number of tries.
  for (int64_t t = 0; t < std::max<int64_t>(opts_.tries, 1); ++t) {
    auto r = session.Replay(ctx, list,
                            {.seed = opts_.seed, .stop_on = opts_.property, .pictures = false});
    if (!r) return std::unexpected(r.error());
    if (r->first_violation.contains(opts_.property)) return true;
  }
  return false;
}

Result<bool> SessionPool::Fails(const Context& ctx, const ActionList& list) {
  return FailsOn(*sessions_.front(), ctx, list);
}

Result<std::vector<bool>> SessionPool::TryAll(const Context& ctx,
                                              const std::vector<ActionList>& lists) {
  const size_t n = sessions_.size();
  std::vector<std::optional<Result<bool>>> answers(lists.size());
  {
    // Session k takes lists k, k+n, k+2n, ... in turn.
    std::vector<std::jthread> threads;
    for (size_t k = 0; k < n && k < lists.size(); ++k) {
      threads.emplace_back([&, k] {
        // With 2 sessions and 5 lists, session 0 replays 0, 2 and 4 while session 1 replays 1 and
        // 3. A session is thus used by one thread.
        for (size_t i = k; i < lists.size(); i += n) {
          answers[i] = FailsOn(*sessions_[k], ctx, lists[i]);
          // After an error this thread leaves its later slots empty, while the other threads carry
          // on with their own lists.
          if (!*answers[i]) return;
        }
      });
    }
  }
  std::vector<bool> out;
  // Errors are looked for in a pass of their own, so the real cause is returned and not the
  // message about an empty slot.
  for (auto& a : answers) {
    if (a && !*a) return std::unexpected(a->error());
  }
  for (auto& a : answers) {
    if (!a) return MakeError("shrink: a candidate was not replayed");
    out.push_back(**a);
  }
  return out;
}

}  // namespace marrowtide::shrink
