// Candidates replayed on a pool of sessions (one browser each on web), one
// thread per session, so N candidates take about as long as one. A
// candidate fails when its replay violates the property in at least one of
// `tries` replays; each replay ends at the first violating step and takes
// no pictures.
//
//   auto pool = SessionPool::Open(ctx, target, bundle, 4, {.property = "p", .tries = 1});
//   Shrink(ctx, list, **pool);
//
// TryAll is for one thread at a time; it starts and joins its own threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "replay/session.h"
#include "shrink/shrink.h"

namespace marrowtide::shrink {

struct PoolOptions {
  std::string property;  // the property a candidate must violate
  int64_t tries = 1;     // replays per candidate, until one violates it
  int64_t seed = 0;      // recorded in the candidates' meta.json
};

class SessionPool : public CandidateRunner {
 public:
  // Opens `size` sessions at once. The bundle must outlive the pool.
  [[nodiscard]] static Result<std::unique_ptr<SessionPool>> Open(
      const Context& ctx, const replay::Target& target, const bundler::BundleResult& bundle,
      int size, PoolOptions options);

  int Parallelism() const override { return static_cast<int>(sessions_.size()); }
  // The first error of any candidate, once all have ended.
  Result<std::vector<bool>> TryAll(const Context& ctx, const std::vector<ActionList>& lists) override;

  // Replays one list on the first session (used to show that the whole
  // list fails before shrinking it).
  [[nodiscard]] Result<bool> Fails(const Context& ctx, const ActionList& list);

 private:
  SessionPool(std::vector<std::unique_ptr<replay::Session>> sessions, PoolOptions options)
      : sessions_(std::move(sessions)), opts_(std::move(options)) {}
  Result<bool> FailsOn(replay::Session& session, const Context& ctx, const ActionList& list);

  std::vector<std::unique_ptr<replay::Session>> sessions_;
  PoolOptions opts_;
};

}  // namespace marrowtide::shrink
