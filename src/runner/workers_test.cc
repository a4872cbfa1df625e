#include "runner/workers.h"

#include <atomic>
#include <chrono>
#include <latch>

#include <gtest/gtest.h>

namespace marrowtide::runner {
namespace {

using namespace std::chrono_literals;

// Three tasks that each wait for the other two can only finish when they
// run at the same time.
TEST(WorkersTest, TasksRunTogetherAndWaitSeesTheirResults) {
  Workers workers(3);
  for (int round = 0; round < 50; ++round) {
    std::latch all_started(3);
    int results[3] = {0, 0, 0};
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < 3; ++i) {
      tasks.push_back([&, i] {
        all_started.count_down();
        // Bounded: a worker that never came would fail the test, not hang it.
        auto until = std::chrono::steady_clock::now() + 5s;
        while (!all_started.try_wait() && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
        results[i] = all_started.try_wait() ? round + i : -1;
      });
    }
    workers.Start(std::move(tasks));
    workers.Wait();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(results[i], round + i) << round;
  }
}

TEST(WorkersTest, MoreTasksThanThreadsAndDestructorWaits) {
  std::atomic<int> done = 0;
  {
    Workers workers(2);
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < 7; ++i) {
      tasks.push_back([&] {
        std::this_thread::sleep_for(1ms);
        ++done;
      });
    }
    workers.Start(std::move(tasks));
  }
  EXPECT_EQ(done.load(), 7);
  Workers idle(1);
  idle.Wait();  // nothing started: returns at once
}

}  // namespace
}  // namespace marrowtide::runner
