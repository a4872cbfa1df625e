/*
 * Runs the trace writer against real files in a temporary directory and checks what is left on
 * disk. Times come from fixed RFC 3339 strings, so directory names and file contents can be
 * compared exactly. Steps and metadata are written through the writer, read back as raw text or
 * lines, and decoded again to compare with what went in. Failures are provoked with ordinary
 * system means: a file where a directory is needed, a directory where a file is needed, and a
 * lowered file size limit. That limit, the umask and the working directory belong to the whole
 * process, so these tests cannot share a process with others running in parallel.
 */
#include "trace/writer.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "trace/testing/golden_run.h"

namespace marrowtide::trace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A string that does not parse marks the test as failed but still yields a default time, so an
// empty result is not dereferenced and the test can run on.
WallTime At(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : WallTime{};
}

// A read failure comes back as text starting with "error: ". A missing file therefore does not
// compare equal to "", and the cause shows up in the failed comparison.
std::string Slurp(const fs::path& p) {
  auto data = ReadFile(p);
  return data ? *data : "error: " + data.error().message();
}

// Splits at line feeds and leaves them out. For "a\nb\n" start moves 0, 2, 4 and ends at the size,
// giving a and b. For "a\nb" it stops at 2 while the size is 3: b is not returned and the check
// after the loop fails.
std::vector<std::string> Lines(const fs::path& p) {
  std::vector<std::string> out;
  std::string data = Slurp(p);
  size_t start = 0;
  for (size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(data.substr(start, nl - start));
  }
  EXPECT_EQ(start, data.size()) << "trailing bytes without a line feed";
  return out;
}

// The mask drops the file type but keeps setuid, setgid and sticky along with the nine permission
// bits, so an unexpected special bit fails the comparison too.
int Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return static_cast<int>(st.st_mode & 07777);
}

// Describes a run still in progress: ended_at stays unset, and tests that need a finished run fill
// it in themselves.
Meta TestMeta() {
  return Meta{.seed = 7,
              .spec_path = "spec.ts",
              .bundle_sha256 = std::string(64, 'a'),
              .platform = "android",
              .bundle_id = "com.example",
              .started_at = ZonedTime::Utc(At("2024-05-01T12:00:00Z")),
              .marrowtide_version = "0.0.1"};
}

// The leading :: is needed. Inside marrowtide the plain name testing finds the project's own
// namespace, the one TempDir comes from, before GoogleTest's.
class WriterTest : public ::testing::Test {
 protected:

  // Returns null after recording the failure, so callers check the pointer with ASSERT_TRUE before
  // using it. The error is read only when the expectation fails, since GoogleTest evaluates the
  // streamed message only then.
  std::unique_ptr<Writer> Open(const fs::path& dir) {
    auto w = NewWriter(dir);
    EXPECT_TRUE(w) << w.error().message();
    return w ? std::move(*w) : nullptr;
  }

  // Must stay declared before tmp_, which is initialised from its path; members are initialised in
  // declaration order. GoogleTest builds a new fixture for each test, so no test sees another's
  // files.
  marrowtide::testing::TempDir temp_{"trace-test-"};
  const fs::path tmp_ = temp_.path();
};

// --- run directory names ---------------------------------------------------------

TEST(RunName, UtcSecondsZeroPadded) {
  // The fraction is cut off, not rounded: .999 stays in second 05.
  EXPECT_EQ(RunName(At("2024-01-02T03:04:05.999Z")), "20240102-030405");
  // 03:04:05 at five hours ahead of UTC is 22:04:05 UTC on the day before, so the date changes as
  // well as the hour.
  EXPECT_EQ(RunName(At("2024-01-02T03:04:05+05:00")), "20240101-220405");
  EXPECT_EQ(RunName(At("1999-12-31T23:59:59Z")), "19991231-235959");
  EXPECT_EQ(RunName(At("2024-05-01T12:00:00Z")).size(), 15u);
}

TEST(ScreenshotName, FiveDigitsAtLeast) {
  EXPECT_EQ(ScreenshotName(7), "step-00007.png");
  // 99999 is the last number that fits the padding. One digit more widens the name instead of
  // being cut, so names stay distinct, but sorting them as text no longer follows step order.
  EXPECT_EQ(ScreenshotName(99999), "step-99999.png");
  EXPECT_EQ(ScreenshotName(123456), "step-123456.png");
  EXPECT_EQ(ScreenshotAfterName(7), "step-00007-after.png");
  EXPECT_EQ(ScreenshotAfterName(123456), "step-123456-after.png");
}

TEST_F(WriterTest, RunsStartedInTheSameSecondGetTheirOwnDirectories) {
  // One fixed time is used for all three calls, so each asks for the same name and the clock
  // cannot move on between them.
  const WallTime t = At("2024-05-01T12:00:00.25Z");
  const fs::path output = tmp_ / "a" / "runs";  // made with its parents
  std::vector<fs::path> dirs;
  for (int i = 0; i < 3; ++i) {
    auto dir = CreateRunDirectory(output, t);
    ASSERT_TRUE(dir) << dir.error().message();
    dirs.push_back(*dir);
  }
  EXPECT_EQ(dirs[0], output / "20240501-120000");
  // The second run gets -2; there is no -1, as the run without a suffix counts as the first.
  EXPECT_EQ(dirs[1], output / "20240501-120000-2");
  EXPECT_EQ(dirs[2], output / "20240501-120000-3");
  for (const auto& d : dirs) EXPECT_TRUE(fs::is_directory(d)) << d;
  // A later second starts over without a suffix.
  auto later = CreateRunDirectory(output, t + 1s);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->filename(), "20240501-120001");
}

TEST_F(WriterTest, RunDirectoryPathIsCleaned) {
  fs::path cwd = fs::current_path();
  // Relative outputs resolve against the working directory, so it is moved into the temporary
  // directory for the two calls. It is put back before the assertions, because a failing ASSERT_
  // returns from the test at once.
  fs::current_path(tmp_);
  auto dir = CreateRunDirectory("./runs", At("2024-05-01T12:00:00Z"));
  // Starts one second later so that both calls yield a name without a suffix, which leaves the
  // cleaning of the path as the only thing compared.
  auto dotted = CreateRunDirectory("runs/../runs/", At("2024-05-01T12:00:01Z"));
  fs::current_path(cwd);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(dir->string(), "runs/20240501-120000");
  ASSERT_TRUE(dotted) << dotted.error().message();
  EXPECT_EQ(dotted->string(), "runs/20240501-120001");
}

TEST_F(WriterTest, RunDirectoryUnderAFileFails) {
  ASSERT_TRUE(WriteFile(tmp_ / "file", "x"));
  auto dir = CreateRunDirectory(tmp_ / "file" / "runs", At("2024-05-01T12:00:00Z"));
  ASSERT_FALSE(dir);
  // The first "mkdir: " is the prefix of CreateRunDirectory, the second belongs to the error it
  // wraps. The path named is the file in the way, not the deeper directory that was asked for.
  EXPECT_EQ(dir.error().message(),
            "mkdir: mkdir " + (tmp_ / "file").string() + ": not a directory");
}

// --- the writer ---------------------------------------------------------------

TEST_F(WriterTest, RunEndingBeforeItsFirstStep) {
  fs::path dir = tmp_ / "run";
  auto w = Open(dir);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Directory(), dir);
  Meta meta = TestMeta();
  ASSERT_TRUE(w->WriteMeta(meta));
  // The second write differs from the first only in ended_at, so the comparison after reading back
  // shows that the later Meta won.
  meta.ended_at = ZonedTime::Utc(meta.started_at.instant + 3s);
  ASSERT_TRUE(w->WriteMeta(meta));
  ASSERT_TRUE(w->Close());

  // The trace file exists from the moment the writer opens, even without steps. Were it missing,
  // Slurp would return error text instead of "".
  EXPECT_EQ(Slurp(dir / "trace.jsonl"), "");
  EXPECT_FALSE(fs::exists(dir / "screenshots"));
  auto back = DecodeMeta(Slurp(dir / "meta.json"));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, meta);
  // Nothing but the two files: the meta rewrite leaves no temporary behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(WriterTest, StepsAreAppendedOneLineEachAndReadBack) {
  fs::path dir = tmp_ / "run";
  auto w = Open(dir);
  ASSERT_TRUE(w);
  std::vector<Step> steps;
  for (int i = 1; i <= 3; ++i) {
    // The snapshot value carries its own quotes because it is JSON text already: for i = 1 it is
    // S1 in double quotes, while screen is the bare S1.
    steps.push_back(Step{.index = i,
                         .timestamp = ZonedTime::Local(At("2024-05-01T12:00:00Z") + i * 1s),
                         .screen = "S" + std::to_string(i),
                         .snapshots = {{"screen", "\"S" + std::to_string(i) + "\""}},
                         .violations = {"p"}});
    ASSERT_TRUE(w->WriteStep(steps.back()));
  }
  ASSERT_TRUE(w->Close());
  auto lines = Lines(dir / "trace.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    auto back = DecodeStep(lines[i]);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, steps[i]);
  }
  // A writer on an existing directory appends to its trace.
  auto again = Open(dir);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->WriteStep(Step{.index = 4, .timestamp = ZonedTime::Local(At("2024-05-01T12:00:09Z"))}));
  ASSERT_TRUE(again->Close());
  EXPECT_EQ(Lines(dir / "trace.jsonl").size(), 4u);
}

TEST_F(WriterTest, AStepThatCannotBeEncodedWritesNothing) {
  auto w = Open(tmp_ / "run");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->WriteStep(Step{.index = 1, .timestamp = ZonedTime::Local(At("2024-05-01T12:00:00Z"))}));
  std::string before = Slurp(tmp_ / "run" / "trace.jsonl");
  // NaN has no form in JSON, so encoding must fail. The screen text is valid by itself and would
  // show up in the file if parts of the record were written before the whole was encoded.
  auto st = w->WriteStep(Step{.index = 2,
                              .timestamp = ZonedTime::Local(At("2024-05-01T12:00:01Z")),
                              .screen = "partial?",
                              .metrics = Metrics{.cpu_percent = std::nan("")}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "json: unsupported value: NaN");
  EXPECT_EQ(Slurp(tmp_ / "run" / "trace.jsonl"), before);
}

// A file size limit stands in for a disk that fills up in the middle of a
// line: the line is written in part, then the write fails.
TEST_F(WriterTest, ALineCutShortByAFullDiskIsTakenBackWhole) {
  auto w = Open(tmp_ / "run");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->WriteStep(Step{.index = 1, .timestamp = ZonedTime::Local(At("2024-05-01T12:00:00Z"))}));
  std::string before = Slurp(tmp_ / "run" / "trace.jsonl");

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
  // the write fails with an error the writer can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  // Leaves room for ten more bytes. The next line holds a screen of 100 characters, so its start
  // fits and the rest does not. Only the soft limit is lowered, which lets the process raise it
  // again without privileges.
  tight.rlim_cur = before.size() + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto st = w->WriteStep(Step{.index = 2, .timestamp = ZonedTime::Local(At("2024-05-01T12:00:01Z")),
                              .screen = std::string(100, 'x')});
  // Limit and handler are restored before anything is asserted: a failing ASSERT_ returns at once,
  // and the write further down needs the room.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "write " + (tmp_ / "run" / "trace.jsonl").string() + ": file too large");
  EXPECT_EQ(Slurp(tmp_ / "run" / "trace.jsonl"), before);
  // The next line starts where the last whole one ended.
  ASSERT_TRUE(w->WriteStep(Step{.index = 3, .timestamp = ZonedTime::Local(At("2024-05-01T12:00:02Z"))}));
  // Steps 1 and 3 make two lines. Lines also fails on bytes after the last line feed, and a
  // leftover piece of step 2 would have spoilt the exact comparison above.
  EXPECT_EQ(Lines(tmp_ / "run" / "trace.jsonl").size(), 2u);
}

// Former bug: a picture cut short by a full disk (or by a kill) stayed
// under its step's name, empty or half written. It appears whole or not at
// all, and nothing else is left beside the pictures.
TEST_F(WriterTest, APictureCutShortByAFullDiskLeavesNothing) {
  fs::path dir = tmp_ / "run";
  auto w = Open(dir);
  ASSERT_TRUE(w);
  // Written before the limit is lowered, so that the failing replacement further down has an
  // earlier picture it could damage.
  ASSERT_TRUE(w->WriteScreenshot(1, "old picture"));
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  // The limit applies to each file by itself, not to their sum, so a picture of 1000 bytes fails
  // whatever else the run directory holds.
  tight.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  // Two cases: step 2 has no picture yet and must not gain one, while step 1 has one and must keep
  // it.
  auto fresh = w->WriteScreenshot(2, std::string(1000, 'p'));
  auto replaced = w->WriteScreenshot(1, std::string(1000, 'q'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(fresh);
  EXPECT_NE(fresh.error().message().find("file too large"), std::string::npos)
      << fresh.error().message();
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(fs::exists(dir / "screenshots" / "step-00002.png"));
  EXPECT_EQ(Slurp(dir / "screenshots" / "step-00001.png"), "old picture");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "screenshots")) names.push_back(e.path().filename().string());
  // Compares the whole listing, so a temporary file left behind by either failed write would be
  // noticed under whatever name it has.
  EXPECT_EQ(names, std::vector<std::string>{"step-00001.png"});
}

TEST_F(WriterTest, WritingAfterCloseFailsAndClosingTwiceIsHarmless) {
  auto w = Open(tmp_ / "run");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->Close());
  EXPECT_TRUE(w->Close());
  auto st = w->WriteStep(Step{.index = 1});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "trace: writer is closed");
}

TEST_F(WriterTest, ConcurrentStepWritesNeverInterleave) {
  fs::path dir = tmp_ / "run";
  auto w = Open(dir);
  ASSERT_TRUE(w);
  // 8 threads with 200 steps each give 1600 lines of more than 20000 bytes.
  constexpr int kThreads = 8, kEach = 200;
  // Lines long enough that an unguarded write could be split.
  const std::string big(20000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread t writes the indexes t * 200 + 1 to t * 200 + 200: thread 0 has 1 to 200, thread
        // 7 has 1401 to 1600. No index is used twice.
        Step s{.index = t * kEach + i + 1, .timestamp = ZonedTime::Local(At("2024-05-01T12:00:00Z")),
               .screen = big};
        // EXPECT_ rather than ASSERT_, since a failing ASSERT_ would return from this lambda only
        // and not end the test.
        EXPECT_TRUE(w->WriteStep(s));
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(w->Close());
  auto lines = Lines(dir / "trace.jsonl");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  // Slot 0 stays unused because step indexes start at 1. With exactly 1600 lines, 1600 marked
  // slots mean that each step is there once, with none lost or doubled.
  std::vector<bool> seen(kThreads * kEach + 1);
  for (const auto& line : lines) {
    auto s = DecodeStep(line);
    ASSERT_TRUE(s) << line.substr(0, 80);
    ASSERT_EQ(s->screen, big);
    seen[s->index] = true;
  }
  EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), kThreads * kEach);
}

TEST_F(WriterTest, ScreenshotsAreNamedByStep) {
  fs::path dir = tmp_ / "run";
  auto w = Open(dir);
  ASSERT_TRUE(w);
  // Empty bytes: nothing written, not even the directory.
  ASSERT_TRUE(w->WriteScreenshot(1, ""));
  EXPECT_FALSE(fs::exists(dir / "screenshots"));

  ASSERT_TRUE(w->WriteScreenshot(7, "png7"));
  ASSERT_TRUE(w->WriteScreenshotAfter(7, "after7"));
  ASSERT_TRUE(w->WriteScreenshot(123456, "big"));
  ASSERT_TRUE(w->WriteScreenshot(7, "again"));  // replaces
  EXPECT_EQ(Slurp(dir / "screenshots" / "step-00007.png"), "again");
  EXPECT_EQ(Slurp(dir / "screenshots" / "step-00007-after.png"), "after7");
  EXPECT_EQ(Slurp(dir / "screenshots" / "step-123456.png"), "big");
}

TEST_F(WriterTest, PermissionBits) {
  // With a usual umask of 022 a directory requested with 0777 would also end up as 0755 and pass.
  // Clearing the mask shows the mode that was really asked for.
  mode_t old = umask(0);
  fs::path dir = tmp_ / "out" / "run";
  auto w = Open(dir);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->WriteMeta(TestMeta()));
  ASSERT_TRUE(w->WriteScreenshot(1, "png"));
  auto made = CreateRunDirectory(tmp_ / "runs", At("2024-05-01T12:00:00Z"));
  umask(old);
  ASSERT_TRUE(made);
  // The parent made along the way is checked too: it must get the same mode as the directory that
  // was named.
  EXPECT_EQ(Mode(tmp_ / "out"), 0755);
  EXPECT_EQ(Mode(dir), 0755);
  EXPECT_EQ(Mode(tmp_ / "runs"), 0755);
  EXPECT_EQ(Mode(*made), 0755);
  EXPECT_EQ(Mode(dir / "screenshots"), 0755);
  EXPECT_EQ(Mode(dir / "trace.jsonl"), 0644);
  EXPECT_EQ(Mode(dir / "meta.json"), 0644);
  EXPECT_EQ(Mode(dir / "screenshots" / "step-00001.png"), 0644);
}

TEST_F(WriterTest, OpenAndWriteErrorsNameThePath) {
  ASSERT_TRUE(WriteFile(tmp_ / "file", "x"));
  auto w = NewWriter(tmp_ / "file" / "run");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "mkdir: mkdir " + (tmp_ / "file").string() + ": not a directory");

  // A directory called trace.jsonl lets the mkdir part of NewWriter succeed, so the failure comes
  // from the open and carries that prefix.
  ASSERT_TRUE(MakeDirs(tmp_ / "run" / "trace.jsonl"));
  w = NewWriter(tmp_ / "run");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "open trace.jsonl: open " + (tmp_ / "run" / "trace.jsonl").string() +
                                     ": is a directory");

  auto ok = Open(tmp_ / "run2");
  ASSERT_TRUE(ok);
  // The blocking file is put there after the writer has opened. That works because the screenshots
  // directory is made by the first picture, not by NewWriter.
  ASSERT_TRUE(WriteFile(tmp_ / "run2" / "screenshots", "a file in the way"));
  auto st = ok->WriteScreenshot(1, "png");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir screenshots: mkdir " +
                                      (tmp_ / "run2" / "screenshots").string() +
                                      ": not a directory");
}

// The golden run directory is the contract with the inspector, which reads
// the same files back (inspect/runs_test.cc).
TEST_F(WriterTest, WritesTheGoldenRunByteForByte) {
  fs::path dir = tmp_ / "golden";
  auto w = Open(dir);
  ASSERT_TRUE(w);
  Meta meta = testing::GoldenMeta();
  // Follows a real run: the metadata is written without an end time first and again in full after
  // the steps. Only the second version may remain in meta.json.
  Meta running = meta;
  running.ended_at.reset();
  ASSERT_TRUE(w->WriteMeta(running));
  for (const Step& step : testing::GoldenSteps()) {
    auto st = w->WriteStep(step);
    ASSERT_TRUE(st) << step.index << ": " << st.error().message();
  }
  ASSERT_TRUE(w->WriteMeta(meta));
  ASSERT_TRUE(w->Close());
  const fs::path golden = MT_GOLDEN_RUN_DIR;
  EXPECT_EQ(Slurp(dir / "meta.json"), Slurp(golden / "meta.json"));
  EXPECT_EQ(Slurp(dir / "trace.jsonl"), Slurp(golden / "trace.jsonl"));
}

}  // namespace
}  // namespace marrowtide::trace
