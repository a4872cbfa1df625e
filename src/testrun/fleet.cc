/*
 * Turns one set of run settings into several parallel runs and folds what they return into one
 * summary and one status. The shard and the worker count decide the seeds, and with more than one
 * seed ExecuteFleet gives each its own thread and its own slot in the results. Those workers share
 * the caller's output through writers that buffer until a line is complete. The summary and the
 * status only read the results, so they come after ExecuteFleet has returned.
 */
#include "testrun/fleet.h"

#include <charconv>
#include <mutex>
#include <set>
#include <thread>

#include "base/text.h"

namespace marrowtide::testrun {
namespace {

Result<int64_t> PositiveInt(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it can't use, so the end check is what refuses "3x".
  // Empty text and overflow show up in ec, and zero or a negative number fails v < 1.
  if (ec != std::errc() || end != text.data() + text.size() || v < 1) {
    return Errorf("{} is not a positive integer", Quote(text));
  }
  return v;
}

// Prefixes every line with the worker's tag; whole lines only reach the
// shared writer, so workers' lines never mix.
class TaggedWriter : public OutputWriter {
 public:
  TaggedWriter(std::shared_ptr<OutputWriter> out, std::string tag)
      : out_(std::move(out)), tag_(std::move(tag)) {}
  // Sends a last line that never got its newline, and adds one so that the next writer's text
  // starts on a fresh line.
  ~TaggedWriter() override {
    if (!pending_.empty()) (void)out_->Write(tag_ + pending_ + "\n");
  }
  // Keeps the unfinished tail for the next call: with tag "[w1] ", writing "ab\ncd" passes on
  // "[w1] ab\n" and holds "cd". The mutex guards this worker's buffer only, so the shared writer
  // must itself cope with calls from several threads.
  Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    pending_ += data;
    std::string lines;
    size_t at = 0;
    for (size_t nl; (nl = pending_.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines += tag_;
      lines.append(pending_, at, nl + 1 - at);
    }
    pending_.erase(0, at);
    return lines.empty() ? Ok() : out_->Write(lines);
  }

 private:
  std::shared_ptr<OutputWriter> out_;
  std::string tag_;
  std::mutex mu_;
  std::string pending_;
};

}  // namespace

// Accepts "2/3" as shard 2 of 3, or a bare count whose index comes from completion_index. Null and
// empty completion_index both count as not set.
Result<Shard> ParseShard(std::string_view text, const char* completion_index) {
  auto fail = [&](const Error& e) { return Wrap(e, "--shard {}", Quote(text)); };
  size_t slash = text.find('/');
  Shard shard;
  if (slash == std::string_view::npos) {
    auto count = PositiveInt(text);
    if (!count) return fail(count.error());
    if (!completion_index || !*completion_index) {
      return fail(Error("give I/N, or N with JOB_COMPLETION_INDEX set"));
    }
    int64_t index = 0;
    std::string_view ci(completion_index);
    auto [end, ec] = std::from_chars(ci.data(), ci.data() + ci.size(), index);
    if (ec != std::errc() || end != ci.data() + ci.size() || index < 0) {
      return fail(Errorf("JOB_COMPLETION_INDEX {} is not an index", Quote(ci)).error());
    }
    // The completion index counts from 0 and shards from 1, so "3" with index "0" is shard 1 of 3.
    shard = {index + 1, *count};
  } else {
    auto index = PositiveInt(text.substr(0, slash));
    if (!index) return fail(index.error());
    auto count = PositiveInt(text.substr(slash + 1));
    if (!count) return fail(count.error());
    shard = {*index, *count};
  }
  // Checks both forms: "4/3" fails here, and so does "3" with completion index "3".
  if (shard.index > shard.count) {
    return fail(Errorf("shard {} of {} does not exist", shard.index, shard.count).error());
  }
  return shard;
}

std::vector<int64_t> WorkerSeeds(int64_t seed, int64_t clock, const Fleet& fleet) {
  const Shard shard = fleet.shard.value_or(Shard{});
  int64_t base = seed;
  if (seed == 0) {
    // Rounding the clock down to a multiple of the block keeps shards apart even when they start
    // at different moments, because each seed's remainder within the block is its own offset. With
    // 3 shards of 2 workers the block is 6: clock 100 gives base 96, and shard 2 takes 98 and 99.
    // The worker count must not be zero, as the block is a divisor.
    int64_t block = shard.count * fleet.workers;
    base = clock - clock % block;
  }
  std::vector<int64_t> seeds;
  for (int64_t k = 0; k < fleet.workers; ++k) {
    // Wrapping, as the seed's bits are all the random source takes: a seed
    // near the top of the range must not overflow.
    uint64_t offset = static_cast<uint64_t>((shard.index - 1) * fleet.workers + k);
    seeds.push_back(static_cast<int64_t>(static_cast<uint64_t>(base) + offset));
  }
  return seeds;
}

// Gives "shard2of3-w1" with both parts, and an empty tag for a lone worker without a shard.
std::string RunTag(const Fleet& fleet, int64_t worker) {
  std::string tag;
  if (fleet.shard) tag = fmt::format("shard{}of{}", fleet.shard->index, fleet.shard->count);
  if (fleet.workers > 1) tag += fmt::format("{}w{}", tag.empty() ? "" : "-", worker);
  return tag;
}

std::vector<WorkerResult> ExecuteFleet(const Context& ctx, const Settings& settings,
                                       const Fleet& fleet, std::shared_ptr<OutputWriter> out) {
  const int64_t clock = WallClock::now().time_since_epoch().count();
  const std::vector<int64_t> seeds = WorkerSeeds(settings.seed, clock, fleet);
  // Sized before any thread starts, so each worker writes its own element without a lock and no
  // element moves.
  std::vector<WorkerResult> results(seeds.size());
  auto run = [&](size_t i) {
    WorkerResult& r = results[i];
    r.worker = static_cast<int64_t>(i) + 1;
    r.seed = seeds[i];
    Settings s = settings;
    s.exact_seed = r.seed;
    s.run_tag = RunTag(fleet, r.worker);
    if (fleet.shard) s.shard = fmt::format("{}/{}", fleet.shard->index, fleet.shard->count);
    if (fleet.workers > 1) s.worker = r.worker;
    std::shared_ptr<OutputWriter> w = out;
    if (fleet.workers > 1) w = std::make_shared<TaggedWriter>(out, fmt::format("[w{}] ", r.worker));
    // Each run has a context of its own under the command's, so ending
    // the command ends every run while one run's end leaves the others.
    Context run_ctx = ctx.WithCancel();
    auto report = ExecuteRun(run_ctx, s, w);
    run_ctx.Cancel();
    if (report) {
      r.report = std::move(*report);
    } else {
      r.error = report.error();
      // A lone run's error is the command's own, printed by its caller.
      if (fleet.workers > 1) (void)w->Write(fmt::format("error: {}\n", report.error().message()));
    }
  };
  // A single run stays on the caller's thread and writes to the output untagged.
  if (seeds.size() == 1) {
    run(0);
    return results;
  }
  {
    // Each browser belongs to the thread that started it (it is killed
    // when that thread ends), so every worker keeps its thread to the end.
    std::vector<std::jthread> threads;
    // The jthreads join at the end of this scope, before the locals that run captures by reference
    // go away and the results are returned.
    for (size_t i = 0; i < seeds.size(); ++i) threads.emplace_back(run, i);
  }
  return results;
}

void PrintFleetSummary(const std::vector<WorkerResult>& results, OutputWriter& out) {
  int64_t steps = 0;
  std::set<std::string> violated;
  runner::Coverage all;  // the union of the workers' coverage
  std::string lines;
  for (const WorkerResult& r : results) {
    if (!r.report) {
      lines += fmt::format("  worker {} (seed {}): failed: {}\n", r.worker, r.seed,
                           r.error ? r.error->message() : "no result");
      continue;
    }
    const runner::Outcome& o = r.report->outcome;
    steps += o.step_count;
    // Sets of keys rather than summed counts, so a state that two workers both reached counts
    // once.
    all.state_keys.insert(o.coverage.state_keys.begin(), o.coverage.state_keys.end());
    all.pair_keys.insert(o.coverage.pair_keys.begin(), o.coverage.pair_keys.end());
    std::set<std::string> mine;
    // A property violated at several steps is named once per worker.
    for (const auto& v : o.violations) mine.insert(v.properties.begin(), v.properties.end());
    violated.insert(mine.begin(), mine.end());
    Duration took = o.ended ? *o.ended - o.started : Duration::zero();
    lines += fmt::format(
        "  worker {} (seed {}): {} steps in {}, {} ({})\n", r.worker, r.seed, o.step_count,
        SummaryDuration(took),
        mine.empty() ? "no violations"
                     : "violated " + FormatList(std::vector<std::string>(mine.begin(), mine.end())),
        r.report->directory.string());
  }
  std::string text = fmt::format("\nworkers complete: {} runs, {} steps\n", results.size(), steps);
  text += lines;
  text += fmt::format("coverage in all workers: {} distinct states, {} distinct (state, target) pairs\n",
                      all.state_keys.size(), all.pair_keys.size());
  if (violated.empty()) {
    text += "no violations in any worker.\n";
  } else {
    text += "violated in any worker: " +
            FormatList(std::vector<std::string>(violated.begin(), violated.end())) + "\n";
  }
  (void)out.Write(text);
}

// One failed worker is enough to fail the fleet. The error reported is that of the lowest-numbered
// failed worker, not the earliest in time, while a lone run's error passes through unchanged.
Status FleetStatus(const std::vector<WorkerResult>& results) {
  const WorkerResult* first = nullptr;
  int64_t failed = 0;
  for (const WorkerResult& r : results) {
    if (!r.error) continue;
    ++failed;
    if (!first) first = &r;
  }
  if (!first) return Ok();
  if (results.size() == 1) return std::unexpected(*first->error);
  return Wrap(*first->error, "{} of {} workers failed; worker {}", failed, results.size(),
              first->worker);
}

}  // namespace marrowtide::testrun
