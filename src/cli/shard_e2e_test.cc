// The real program as four shards of one job, started at once and writing
// into one runs directory (as four machines sharing a volume would), with
// the inspector serving that directory all along: it must list four runs
// with distinct ids and seeds.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include "base/files.h"
#include "base/process.h"
#include "inspect/server.h"

extern char** environ;

namespace marrowtide::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ShardRun, FourShardsIntoOneDirectoryListFourDistinctRuns) {
  auto tmp = MakeTempDir("mt-shards-");
  ASSERT_TRUE(tmp);
  const fs::path runs = *tmp / "runs";
  const fs::path src(std::getenv("MT_SOURCE_DIR"));
  const std::string url = "file://" + (src / "examples/todo/index.html").string();

  // The inspector starts before any shard, when the runs directory has not been created yet.
  auto server = inspect::Server::New({.runs_directory = runs});
  ASSERT_TRUE(server);
  // Port 0 lets the system pick a free port; the one it picked is used for the request below.
  auto port = (*server)->Listen(0);
  ASSERT_TRUE(port);
  Context watch = Context().WithCancel();
  std::thread serving([&] { (void)(*server)->Serve(); });
  std::thread watching([&] { (void)(*server)->watcher().Run(watch); });

  // Shards 1-3 by flag; shard 4 the way a Kubernetes Indexed Job names it.
  std::vector<std::optional<Result<ProcessOutput>>> done(4);
  // Each thread writes only its own element of done, which already has its full size, so no lock
  // is needed. The index is captured by value because the loop goes on changing it.
  std::vector<std::thread> shards;
  for (int i = 0; i < 4; ++i) {
    shards.emplace_back([&, i] {
      std::vector<std::string> env;
      for (char** e = environ; *e; ++e) env.emplace_back(*e);
      std::string shard = fmt::format("{}/4", i + 1);
      if (i == 3) {
        // The job index counts from 0 and shards from 1, so index 3 with a count of "4" is the
        // same shard as "4/4".
        env.push_back("JOB_COMPLETION_INDEX=3");
        shard = "4";
      }
      done[i] = RunProcess(
          Context().WithTimeout(3min),
          {.argv = {MT_PROGRAM, "test", "--platform", "web", "--spec",
                    (src / "examples/todo/spec.ts").string(), "--bundle-id", url, "--duration",
                    "3s", "--seed", "11", "--shard", shard, "--output", runs.string()},
           .env = env,
           .dir = src.string()});
    });
  }
  for (auto& t : shards) t.join();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(*done[i]) << done[i]->error().message();
    EXPECT_EQ((*done[i])->status.code, 0) << (*done[i])->out << (*done[i])->err;
  }

  // Every shard has exited by now, so no run may still be listed as in progress.
  auto res = httplib::Client("127.0.0.1", *port).Get("/api/runs");
  (*server)->Stop();
  // Ends the watcher's Run, as Stop ends Serve, so that both joins can return.
  watch.Cancel();
  serving.join();
  watching.join();
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  simdjson::dom::parser parser;
  simdjson::dom::array list;
  ASSERT_EQ(parser.parse(res->body).get(list), simdjson::SUCCESS) << res->body;
  std::set<std::string> ids, shard_names;
  std::set<int64_t> seeds;
  for (simdjson::dom::element run : list) {
    std::string id{std::string_view(run["id"])};
    ids.insert(id);
    seeds.insert(int64_t(run["seed"]));
    // Skips the dash, so an id with "-shard1of4" at its end gives "shard1of4". An id without the
    // mark would be kept whole (npos + 1 is 0) and fail the comparison below.
    shard_names.insert(id.substr(id.find("-shard") + 1));
    EXPECT_FALSE(bool(run["in_progress"])) << id;
    EXPECT_GT(int64_t(run["step_count"]), 0) << id;
  }
  EXPECT_EQ(ids.size(), 4u) << res->body;
  // Each shard adds its index, counted from 0, to the given seed: 11 + 0 up to 11 + 3.
  EXPECT_EQ(seeds, (std::set<int64_t>{11, 12, 13, 14}));
  EXPECT_EQ(shard_names, (std::set<std::string>{"shard1of4", "shard2of4", "shard3of4",
                                                "shard4of4"}));
  std::error_code ec;
  fs::remove_all(*tmp, ec);
}

}  // namespace
}  // namespace marrowtide::cli
