// The runs-directory watcher and its subscriber queues.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "inspect/testing/fixtures.h"
#include "inspect/watcher.h"

namespace marrowtide::inspect {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Closing does not discard what is pending: four offers fit, the fifth is refused, and after Close
// four waits still give kSignal before the next one gives kClosed.
TEST(SignalQueue, HoldsAtMostCapacityAndDrainsBeforeClosing) {
  SignalQueue q(4);
  for (int i = 0; i < 4; i++) EXPECT_TRUE(q.Offer());
  EXPECT_FALSE(q.Offer()) << "a full queue drops the signal instead of waiting";
  q.Close();
  for (int i = 0; i < 4; i++) {
    // The deadline has already come when the wait begins, so this also shows that a pending signal
    // is taken without any waiting.
    EXPECT_EQ(q.WaitUntil(Clock::now()), SignalQueue::WaitResult::kSignal);
  }
  EXPECT_EQ(q.WaitUntil(Clock::now() + 1s), SignalQueue::WaitResult::kClosed);
  SignalQueue empty(4);
  // An open queue with nothing pending reports kTimeout, which keeps a quiet stream distinct from
  // an ended one.
  EXPECT_EQ(empty.WaitUntil(Clock::now() + 10ms), SignalQueue::WaitResult::kTimeout);
}

TEST(Watcher, SubscribeUnsubscribeAndShutdown) {
  TempDir tmp;
  Watcher w(tmp.path());
  auto a = w.Subscribe();
  auto b = w.Subscribe();
  w.Unsubscribe(a);
  // The repeated call must leave b alone, so the count below stays at 1.
  w.Unsubscribe(a);  // unknown now: ignored
  EXPECT_EQ(w.subscriber_count(), 1u);
  Context ctx = Context::Background().WithCancel();
  std::thread run([&] { EXPECT_TRUE(w.Run(ctx)); });
  // Cancelling may come before or after Run has placed its watch. Either way Run has to return
  // success and close the queues still subscribed.
  ctx.Cancel();
  // Once Run has returned, b has been closed and the watcher counts as stopped, which the checks
  // below rely on.
  run.join();
  EXPECT_EQ(b->WaitUntil(Clock::now() + 1s), SignalQueue::WaitResult::kClosed);
  EXPECT_EQ(w.Subscribe()->WaitUntil(Clock::now() + 1s), SignalQueue::WaitResult::kClosed)
      << "a stream opened after the watcher stopped ends at once";
  // a was taken off the list before the shutdown, so closing the subscribers did not reach it.
  EXPECT_NE(a->WaitUntil(Clock::now()), SignalQueue::WaitResult::kClosed)
      << "Unsubscribe does not close the queue";
}

// Counts the signals that arrive within `window`.
int SignalsWithin(SignalQueue& q, Duration window) {
  int n = 0;
  // The end is fixed once, so signals that arrive do not lengthen the window. The loop stops at
  // any other result, so on a queue that takes run changes a waiting run id would end the count
  // early; the tests pass plain queues only.
  auto end = Clock::now() + window;
  while (q.WaitUntil(end) == SignalQueue::WaitResult::kSignal) n++;
  return n;
}

TEST(Watcher, BurstGivesOneSignalAndFileWritesNone) {
  TempDir tmp;
  // Made before the watch on a directory that is already there, so it gives no signal of its own.
  fs::create_directories(tmp.path() / "existing");
  Watcher w(tmp.path());
  auto q = w.Subscribe();
  Context ctx = Context::Background().WithCancel();
  std::thread run([&] { (void)w.Run(ctx); });
  // A directory made before the watch is placed would not be announced, and the counts below would
  // then be wrong.
  std::this_thread::sleep_for(100ms);  // let the watch be placed

  testing::WriteText(tmp.path() / "existing" / "trace.jsonl", "{}\n");
  EXPECT_EQ(SignalsWithin(*q, 400ms), 0) << "writes inside a run are not announced";

  // Taken before the first directory is made, so the time measured below covers the whole
  // debounce.
  auto start = Clock::now();
  for (const char* name : {"a", "b", "c"}) fs::create_directory(tmp.path() / name);
  EXPECT_EQ(q->WaitUntil(start + 2s), SignalQueue::WaitResult::kSignal);
  // The default debounce is 200 ms; 10 ms of slack is allowed.
  EXPECT_GE(Clock::now() - start, 190ms) << "announced after the debounce";
  // All three directories belong to one burst, so nothing may follow the first signal.
  EXPECT_EQ(SignalsWithin(*q, 400ms), 0);

  fs::rename(tmp.path() / "a", tmp.path() / "a2");
  // inotify reports a rename inside a watched directory as two events, one for each name; the
  // debounce joins them into one signal.
  EXPECT_EQ(SignalsWithin(*q, 500ms), 1);
  fs::remove(tmp.path() / "b");
  EXPECT_EQ(SignalsWithin(*q, 500ms), 1);
  ctx.Cancel();
  run.join();
}

// The run ids announced to a queue that takes run changes within `window`,
// with the time of the first announcement.
struct RunChanges {
  std::set<std::string> ids;
  // Stays at the clock's epoch when no run change arrives, so it means something only when ids is
  // not empty.
  Clock::time_point first{};
};
RunChanges ChangedRunsWithin(SignalQueue& q, Duration window) {
  RunChanges got;
  auto end = Clock::now() + window;
  // List signals are skipped and ids from several announcements are merged, so the result does not
  // tell how often a run was announced.
  for (SignalQueue::WaitResult r; (r = q.WaitUntil(end)) != SignalQueue::WaitResult::kTimeout;) {
    // Without this a closed queue would keep the loop turning, as kClosed is not kTimeout.
    if (r == SignalQueue::WaitResult::kClosed) break;
    if (r != SignalQueue::WaitResult::kRunChanged) continue;
    if (got.ids.empty()) got.first = Clock::now();
    // Taking the ids also empties the queue's set; otherwise the next wait would report
    // kRunChanged again for the same ids.
    for (std::string& id : q.TakeChangedRuns()) got.ids.insert(std::move(id));
  }
  return got;
}

TEST(SignalQueue, RunChangesAreKeptOnceEachAndOnlyWhereAskedFor) {
  SignalQueue plain(4);
  EXPECT_FALSE(plain.OfferRunChange("r1"));
  EXPECT_EQ(plain.WaitUntil(Clock::now() + 10ms), SignalQueue::WaitResult::kTimeout);

  SignalQueue q(4, /*run_changes=*/true);
  EXPECT_TRUE(q.OfferRunChange("r2"));
  EXPECT_TRUE(q.OfferRunChange("r1"));
  // Returns true although the id is already waiting: true means the change will be reported, not
  // that an entry was added.
  EXPECT_TRUE(q.OfferRunChange("r2"));
  EXPECT_TRUE(q.Offer());
  // The signal was offered last, yet it is taken before the run ids.
  EXPECT_EQ(q.WaitUntil(Clock::now()), SignalQueue::WaitResult::kSignal) << "signals first";
  EXPECT_EQ(q.WaitUntil(Clock::now()), SignalQueue::WaitResult::kRunChanged);
  // Offered as r2, r1, r2, taken as r1, r2: sorted, and each id once.
  EXPECT_EQ(q.TakeChangedRuns(), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(q.WaitUntil(Clock::now() + 10ms), SignalQueue::WaitResult::kTimeout);

  // Fills the set with r0 to r255, which is exactly the limit of 256 distinct ids.
  for (size_t i = 0; i < SignalQueue::kMaxChangedRuns; i++) {
    EXPECT_TRUE(q.OfferRunChange(fmt::format("r{}", i)));
  }
  EXPECT_FALSE(q.OfferRunChange("one-too-many")) << "a stream that reads nothing holds a bounded set";
  EXPECT_TRUE(q.OfferRunChange("r7")) << "an id already waiting is still taken";
  q.Close();
  // Ids that were waiting when the queue closed can still be taken.
  EXPECT_EQ(q.TakeChangedRuns().size(), SignalQueue::kMaxChangedRuns);
  // The set was emptied just above, so this refusal comes from the closed state and not from the
  // limit.
  EXPECT_FALSE(q.OfferRunChange("r1"));
}

// Writes inside runs reach the queues that ask for them, for runs that were
// there when the watch began and runs made later, under their current name;
// the list's own signal stays as it was.
TEST(Watcher, WritesInsideRunsReachQueuesThatAskForThem) {
  using Ids = std::set<std::string>;
  TempDir tmp;
  fs::create_directories(tmp.path() / "old");
  Watcher w(tmp.path());
  auto plain = w.Subscribe();
  auto q = w.Subscribe(/*run_changes=*/true);
  Context ctx = Context::Background().WithCancel();
  std::thread run([&] { (void)w.Run(ctx); });
  // Once a new run is announced, every watch is in place.
  bool watching = false;
  // A probe made before the watch is in place is never announced, so each turn makes a new one,
  // for at most 50 waits of 200 ms. The debounce is 200 ms too, so a probe's signal may come only
  // in a later turn.
  for (int i = 0; i < 50 && !watching; i++) {
    fs::create_directory(tmp.path() / fmt::format("probe{}", i));
    watching = plain->WaitUntil(Clock::now() + 200ms) == SignalQueue::WaitResult::kSignal;
  }
  ASSERT_TRUE(watching);
  // A quiet 500 ms outlasts the 200 ms debounce, so no probe's signal can be mistaken for one from
  // the steps below.
  while (SignalsWithin(*plain, 500ms) > 0) {
  }  // the rest of the probes

  auto start = Clock::now();
  for (int i = 1; i <= 3; i++) {
    testing::AppendText(tmp.path() / "old" / "trace.jsonl", testing::StepLine(i));
  }
  RunChanges got = ChangedRunsWithin(*q, 1s);
  // The probe directories hold no files, so their ids must not appear.
  EXPECT_EQ(got.ids, Ids{"old"});
  EXPECT_GE(got.first - start, 190ms) << "announced after the debounce";
  // The call above has already waited a full second, so a wrong signal would be pending by now and
  // 10 ms is enough.
  EXPECT_EQ(SignalsWithin(*plain, 10ms), 0) << "writes inside a run are no list change";

  fs::create_directory(tmp.path() / "new");
  EXPECT_EQ(plain->WaitUntil(Clock::now() + 5s), SignalQueue::WaitResult::kSignal);
  testing::WriteText(tmp.path() / "new" / "meta.json", "{}");
  testing::WriteText(tmp.path() / "old" / "meta.json", "{}");
  EXPECT_EQ(ChangedRunsWithin(*q, 1s).ids, (Ids{"new", "old"}));

  // Renamed: announced under its new name only.
  fs::rename(tmp.path() / "new", tmp.path() / "renamed");
  EXPECT_EQ(plain->WaitUntil(Clock::now() + 5s), SignalQueue::WaitResult::kSignal);
  testing::AppendText(tmp.path() / "renamed" / "trace.jsonl", testing::StepLine(1));
  EXPECT_EQ(ChangedRunsWithin(*q, 1s).ids, Ids{"renamed"});
  ctx.Cancel();
  run.join();
}

TEST(Watcher, WaitsForMissingDirectory) {
  TempDir tmp;
  fs::path runs = tmp.path() / "runs";
  // A debounce of 50 ms and a retry of 100 ms keep the test short.
  Watcher w(runs, 50ms, 100ms);
  auto q = w.Subscribe();
  Context ctx = Context::Background().WithCancel();
  std::thread run([&] { EXPECT_TRUE(w.Run(ctx)); });
  // Long enough for the first attempt and a retry to find the directory missing.
  std::this_thread::sleep_for(150ms);
  // A test run makes the runs directory and its run directory at once,
  // before the next retry places the watch.
  fs::create_directories(runs / "r1");
  EXPECT_EQ(SignalsWithin(*q, 500ms), 1) << "the run made before the watch was placed";
  fs::create_directory(runs / "r2");
  // From here on the watch is in place, so r2 is announced as an ordinary change.
  EXPECT_EQ(SignalsWithin(*q, 500ms), 1);

  // Removed and made again: watched again, and what it holds announced.
  fs::remove_all(runs);
  // The removals of r1, r2 and the directory itself may fall into one burst or several, so only a
  // minimum is checked.
  EXPECT_GE(SignalsWithin(*q, 300ms), 1);
  fs::create_directories(runs / "r3");
  EXPECT_EQ(SignalsWithin(*q, 500ms), 1);
  fs::create_directory(runs / "r4");
  EXPECT_EQ(SignalsWithin(*q, 500ms), 1);
  ctx.Cancel();
  run.join();
}

TEST(Watcher, CancelWhileWaitingForDirectoryEndsRun) {
  TempDir tmp;
  Watcher w(tmp.path() / "never");
  // The context ends by timeout rather than Cancel; Run must count that as success too.
  Context ctx = Context::Background().WithTimeout(100ms);
  auto start = Clock::now();
  EXPECT_TRUE(w.Run(ctx));
  // The limit leaves room for one full retry wait of a second, the default.
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(Watcher, NonDirectoryFails) {
  TempDir tmp;
  testing::WriteText(tmp.path() / "file", "x");
  Watcher w(tmp.path() / "file");
  // A file in place of the directory must fail at once instead of being retried like a missing
  // one. If Run kept waiting, the timeout would end it with success and the assertion below would
  // catch that.
  auto st = w.Run(Context::Background().WithTimeout(2s));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("watch ")) << st.error().message();
}

}  // namespace
}  // namespace marrowtide::inspect
