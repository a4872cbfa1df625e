// Several explorations from one command, and this process's share of a
// job spread over machines:
//
//   --workers N   N independent runs of the same app at once, each with its
//                 own browser (or device session), listener, spec engine and
//                 run directory, seeds seed, seed+1, ..., seed+N-1.
//   --shard I/N   shard I (1..N) of a job that N processes run, on one
//                 machine or many (a CI matrix, a Kubernetes Indexed Job):
//                 its workers take seeds no other shard takes, and its run
//                 directories carry the shard in their name, so many
//                 machines can write into one shared runs directory.
//
//   auto shard = ParseShard("2/4", std::getenv("JOB_COMPLETION_INDEX"));
//   auto runs = ExecuteFleet(ctx, settings, {.workers = 4, .shard = *shard}, out);
//   PrintFleetSummary(runs, *out);
//
// Thread safety: ExecuteFleet runs each worker on a thread of its own and
// returns once every one has finished and cleaned up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/testrun.h"

namespace marrowtide::testrun {

struct Shard {
  int64_t index = 1;  // 1..count
  int64_t count = 1;
  bool operator==(const Shard&) const = default;
};

// "I/N" (1 <= I <= N), or "N" alone with the shard taken from a Kubernetes
// Indexed Job's completion index (0-based: index 0 is shard 1). An explicit
// I wins over the index. Errors name the text: `--shard "x": ...`.
Result<Shard> ParseShard(std::string_view text, const char* completion_index);

struct Fleet {
  int64_t workers = 1;
  std::optional<Shard> shard;  // nullopt: not sharded
};

// The seeds of this shard's workers: base + (index-1)*workers + k for k in
// 0..workers-1. base is the seed when one was given; a clock reading is
// first rounded down to a multiple of count*workers, so shards that pick
// their own clock seeds still never meet.
std::vector<int64_t> WorkerSeeds(int64_t seed, int64_t clock, const Fleet& fleet);

// "shard2of4", "w3", "shard2of4-w3", or "" for a plain run.
std::string RunTag(const Fleet& fleet, int64_t worker);

struct WorkerResult {
  int64_t worker = 1;  // 1-based
  int64_t seed = 0;
  std::optional<RunReport> report;  // set when the run succeeded
  std::optional<Error> error;       // set when it failed
};

// Runs the fleet's workers at once and waits for all of them. With one
// worker the run's output is the plain command's; with more, every line
// carries its worker ("[w2] ..."). A worker's failure does not stop the
// others.
std::vector<WorkerResult> ExecuteFleet(const Context& ctx, const Settings& settings,
                                       const Fleet& fleet, std::shared_ptr<OutputWriter> out);

// One line per worker, then the union of the violated properties.
void PrintFleetSummary(const std::vector<WorkerResult>& results, OutputWriter& out);

// The first failure as "worker <k>: <cause>" (with how many failed), or Ok.
Status FleetStatus(const std::vector<WorkerResult>& results);

}  // namespace marrowtide::testrun
