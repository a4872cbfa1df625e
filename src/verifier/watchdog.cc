/*
 * Engines share one process-wide sum of memory limits, while each Watchdog keeps the time, depth
 * and stop state of its own calls. The outermost Enter starts a fresh call and may read memory;
 * while the script runs, the library's callback goes through OnCheck to Check, which stops the
 * script or arms the next callback. A stop is recorded in stop_ until TakeStop collects it or the
 * next outermost Enter clears it, so the caller has to ask before then.
 */
#include "verifier/watchdog.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <utility>

#include <fmt/format.h>

// The watchdog entry point is exported by the library but missing from its
// public headers.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback,
                                                   void* context);
}

namespace marrowtide::verifier::js {
namespace {

// The memory limits of the engines alive, summed, and how many they are.
std::atomic<uint64_t> program_bound{0};
std::atomic<int> limited_engines{0};

int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

uint64_t ResidentBytes() {
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return 0;
  // "size resident shared ...", in pages.
  const char* p = buf;
  // The buffer has no terminating zero, so both the scan and the parse are bounded by end.
  const char* end = buf + n;
  while (p < end && *p != ' ') ++p;
  uint64_t pages = 0;
  if (p == end || std::from_chars(p + 1, end, pages).ec != std::errc()) return 0;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

Watchdog::Watchdog(JSContextGroupRef group, std::chrono::milliseconds time_limit,
                   uint64_t memory_limit)
    : group_(group), time_limit_(time_limit), memory_limit_(memory_limit) {
  if (memory_limit_ > 0) {
    program_bound += memory_limit_;
    ++limited_engines;
    // The shorter value wins so that a time limit under the check period is still met: 5 ms gives
    // 5 ms, 1000 ms gives 20 ms. With no memory limit there is nothing to poll, and one period
    // spans the whole time limit.
    period_ = time_limit_.count() > 0 ? std::min(kCheckPeriod, time_limit_) : kCheckPeriod;
  } else {
    period_ = time_limit_;
  }
  if (period_.count() > 0) Arm();
}

Watchdog::~Watchdog() {
  if (memory_limit_ > 0) {
    program_bound -= memory_limit_;
    --limited_engines;
  }
}

void Watchdog::Arm() {
  JSContextGroupSetExecutionTimeLimit(group_, std::chrono::duration<double>(period_).count(),
                                      &Watchdog::OnCheck, this);
}

bool Watchdog::OnCheck(JSContextRef, void* self) { return static_cast<Watchdog*>(self)->Check(); }

bool Watchdog::Check() {
  // Memory goes first, so a script past both limits is reported as kMemory.
  if (MemoryOver()) return true;
  if (time_limit_.count() > 0) {
    int64_t now = ThreadCpuNs();
    // The library starts its clock as the host enters: the first callback
    // of a call comes a period of its CPU time in.
    if (!started_cpu_ns_) started_cpu_ns_ = now - std::chrono::nanoseconds(period_).count();
    // With a 50 ms limit and 20 ms periods, callbacks near 20 and 40 ms pass and the one near 60
    // ms stops the script. When the period equals the limit, the first callback already stops it.
    if (now - *started_cpu_ns_ >= std::chrono::nanoseconds(time_limit_).count()) {
      stop_ = Stop::kTime;
      return true;
    }
  }
  Arm();  // the library calls back only once per arming
  return false;
}

bool Watchdog::MemoryOver() {
  if (memory_limit_ == 0) return false;
  if (memory_stop_) {
    stop_ = Stop::kMemory;
    return true;
  }
  last_memory_read_ = std::chrono::steady_clock::now();
  uint64_t resident = ResidentBytes();
  uint64_t bound = program_bound.load();
  // An unreadable size comes back as 0 and so never stops a script.
  if (resident <= bound) return false;
  int engines = limited_engines.load();
  std::string limit =
      engines <= 1 ? fmt::format("the limit of {} MiB", memory_limit_ >> 20)
                   : fmt::format("the limits of its {} spec engines together, {} MiB", engines,
                                 bound >> 20);
  memory_stop_ = fmt::format("script stopped: the program's memory reached {} MiB, past {} "
                             "(--spec-memory-limit)",
                             resident >> 20, limit);
  stop_ = Stop::kMemory;
  return true;
}

bool Watchdog::Enter() {
  if (depth_++ > 0) return true;
  stop_ = Stop::kNone;
  started_cpu_ns_.reset();
  if (memory_limit_ > 0 &&
      (memory_stop_ || std::chrono::steady_clock::now() - last_memory_read_ >= period_)) {
    if (MemoryOver()) {
      // A refused call is not counted, so Exit must be called only after Enter answered true.
      --depth_;
      return false;
    }
  }
  return true;
}

void Watchdog::Exit() {
  if (--depth_ == 0) started_cpu_ns_.reset();
}

Watchdog::Stop Watchdog::TakeStop() { return std::exchange(stop_, Stop::kNone); }

}  // namespace marrowtide::verifier::js
