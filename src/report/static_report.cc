#include "report/static_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "inspect/records.h"
#include "inspect/runs.h"
#include "inspect/runs_cache.h"

namespace marrowtide::report {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPictures = "pictures";

// The run directory as a parent and a name, without a trailing slash.
fs::path Normal(const fs::path& p) {
  fs::path n = fs::absolute(p).lexically_normal();
  if (n.filename().empty()) n = n.parent_path();
  return n;
}

Status CheckRunDirectory(const fs::path& dir) {
  std::error_code ec;
  auto st = fs::status(dir, ec);
  if (ec || !fs::exists(st)) return Errorf("run directory {}: no such directory", dir.string());
  if (!fs::is_directory(st)) return Errorf("run directory {}: not a directory", dir.string());
  if (!inspect::IsRunDirectory(dir)) {
    return Errorf("{} is not a run directory (no meta.json)", dir.string());
  }
  if (!fs::exists(dir / "trace.jsonl", ec)) {
    return Errorf("run {} has no trace ({} is missing)", dir.string(), (dir / "trace.jsonl").string());
  }
  if (!inspect::ValidRunId(dir.filename().string())) {
    return Errorf("run directory {}: its name may hold only A-Z a-z 0-9 - . _",
                  dir.filename().string());
  }
  return Ok();
}

// The steps whose records the report always carries: the first, and the
// stretch before each first violation with the step after it.
std::set<int64_t> LeadingSteps(const inspect::RunDetail& detail, const ReportLimits& limits) {
  std::set<int64_t> kept;
  if (!detail.steps.empty()) kept.insert(detail.steps.front().index);
  for (const auto& s : detail.steps) {
    if (s.first_violations.empty()) continue;
    for (int64_t i = s.index - limits.steps_before_violation; i <= s.index + 1; ++i) kept.insert(i);
  }
  return kept;
}

// Step number to its record's JSON: the leading steps, then the others of a
// short run while the records stay within the byte budget.
Result<std::map<int64_t, std::string>> StepRecords(inspect::Cache& cache, const inspect::Run& run,
                                                   const inspect::RunDetail& detail,
                                                   const ReportLimits& limits) {
  std::map<int64_t, std::string> records;
  int64_t bytes = 0;
  auto add = [&](int64_t index) -> Status {
    if (records.contains(index)) return Ok();
    auto step = cache.Step(run, index);
    if (!step) {
      if (Is(step.error(), ErrorCode::kNotExist)) return Ok();
      return Wrap(step.error(), "run {} step {}", run.directory.string(), index);
    }
    JsonWriter w;
    trace::WriteJson(w, *step);
    std::string json = w.Take();
    bytes += int64_t(json.size());
    records.emplace(index, std::move(json));
    return Ok();
  };
  for (int64_t index : LeadingSteps(detail, limits)) {
    if (auto st = add(index); !st) return std::unexpected(st.error());
  }
  if (int64_t(detail.steps.size()) > limits.all_steps_up_to) return records;
  for (const auto& s : detail.steps) {
    if (bytes >= limits.step_bytes) break;
    if (auto st = add(s.index); !st) return std::unexpected(st.error());
  }
  return records;
}

// The steps whose pictures the report carries: each first violation and
// the step before it, whose action led there.
std::set<int64_t> PicturedSteps(const inspect::RunDetail& detail) {
  std::set<int64_t> pictured;
  for (const auto& s : detail.steps) {
    if (s.first_violations.empty()) continue;
    pictured.insert(s.index);
    if (s.index > 1) pictured.insert(s.index - 1);
  }
  return pictured;
}

std::string PictureName(int64_t step, bool after) {
  return fmt::format("step-{:05}{}.png", step, after ? "-after" : "");
}

// The picture's bytes, reached without links below the run directory (a
// link in a run must not carry other files into a report that is shared);
// nullopt when the run has no such picture as a regular file.
Result<std::optional<std::string>> ReadPicture(const fs::path& run_dir, const std::string& name) {
  auto fd = OpenRegularFileBeneath(run_dir, fs::path("screenshots") / name);
  if (!fd) return std::optional<std::string>();
  std::string data;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(*fd);
      return std::unexpected(ErrnoError("read " + (run_dir / "screenshots" / name).string(), err));
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(*fd);
  return std::optional<std::string>(std::move(data));
}

Status WriteUi(const EmbeddedTree& ui, const fs::path& out_dir) {
  if (!ui.Find("index.html")) return MakeError("this build carries no report UI (no index.html)");
  for (const EmbeddedFile& f : ui.files()) {
    fs::path target = out_dir / fs::path(std::string(f.name));
    if (auto st = MakeDirs(target.parent_path()); !st) return st;
    if (auto st = WriteFile(target, f.data); !st) return st;
  }
  return Ok();
}

}  // namespace

Result<StaticReport> WriteStaticReport(const fs::path& run_dir_arg, const fs::path& out_dir_arg,
                                       const EmbeddedTree& ui, const ReportLimits& limits) {
  const fs::path run_dir = Normal(run_dir_arg);
  const fs::path out_dir = Normal(out_dir_arg);
  if (auto st = CheckRunDirectory(run_dir); !st) return std::unexpected(st.error());
  // The report must not write over the run it shows.
  if (out_dir == run_dir) {
    return Errorf("output directory {} is the run directory itself", out_dir.string());
  }

  const std::string id = run_dir.filename().string();
  inspect::Cache cache(run_dir.parent_path());
  auto run = cache.Open(id);
  if (!run) return Wrap(run.error(), "run {}", run_dir.string());
  auto detail = cache.Detail(id);
  if (!detail) return Wrap(detail.error(), "run {}", run_dir.string());
  if (detail->steps.empty()) return Errorf("run {} has no steps in its trace", run_dir.string());
  auto records = StepRecords(cache, **run, *detail, limits);
  if (!records) return std::unexpected(records.error());

  if (auto st = MakeDirs(out_dir / kPictures); !st) return Wrap(st.error(), "output directory {}", out_dir.string());
  if (auto st = WriteUi(ui, out_dir); !st) return std::unexpected(st.error());

  StaticReport result{.index = out_dir / "index.html"};
  JsonWriter w;
  w.BeginObject();
  w.Key("run");
  inspect::WriteJson(w, *detail);
  w.Key("steps").BeginObject();
  for (const auto& [index, json] : *records) {
    w.Key(std::to_string(index)).Raw(json);
    ++result.steps;
  }
  w.EndObject();
  w.Key("screenshots").BeginObject();
  for (int64_t index : PicturedSteps(*detail)) {
    for (bool after : {false, true}) {
      std::string name = PictureName(index, after);
      auto data = ReadPicture(run_dir, name);
      if (!data) return std::unexpected(data.error());
      if (!*data) continue;
      fs::path rel = fs::path(kPictures) / name;
      if (auto st = WriteFile(out_dir / rel, **data); !st) return std::unexpected(st.error());
      w.Key(fmt::format("/api/runs/{}/screenshots/{}", id, name)).String(rel.string());
      ++result.pictures;
    }
  }
  w.EndObject();
  w.EndObject();

  // Loaded by index.html before the app, as a script: JSON is a JS literal.
  std::string js = "window.__MARROWTIDE_REPORT__ = " + w.Take() + ";\n";
  if (auto st = WriteFile(out_dir / "report-data.js", js); !st) return std::unexpected(st.error());
  return result;
}

}  // namespace marrowtide::report
