/*
 * Turns a run directory back into the data a replay needs. The metadata is decoded first, then the
 * trace line by line, collecting actions and each property's first violation; the list of violated
 * properties is derived at the end. The first fault ends the reading with an error, so no partial
 * run is returned. The path helpers work on the text of a path alone and do not touch the disk.
 */
#include "replay/recorded.h"

#include <algorithm>

#include "base/files.h"
#include "base/text.h"

namespace marrowtide::replay {
namespace fs = std::filesystem;

verifier::Action FromTrace(const trace::Action& r) {
  return verifier::Action{.kind = r.kind,
                          .on = r.selector,
                          .text = r.text,
                          .replace = r.replace,
                          .x = r.x,
                          .y = r.y,
                          .from_x = r.from_x,
                          .from_y = r.from_y,
                          .to_x = r.to_x,
                          .to_y = r.to_y,
                          .duration_millis = r.duration_millis,
                          .key = r.key};
}

fs::path CleanRunPath(const fs::path& dir) {
  fs::path clean = dir.lexically_normal();
  // Normalizing keeps a trailing slash, which leaves the filename empty: "runs/x/" becomes
  // "runs/x" by taking its parent. The root "/" has no relative part and stays as it is.
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  return clean;
}

fs::path BesideRun(const fs::path& dir) {
  fs::path parent = CleanRunPath(dir).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::vector<verifier::Action> RecordedRun::ActionsBefore(int64_t step) const {
  std::vector<verifier::Action> out;
  // Stops at the first action at or after the step, so it relies on action_steps ascending and
  // matching actions index by index. With steps 1, 2, 4, 5, asking for step 4 gives two actions.
  for (size_t i = 0; i < actions.size() && action_steps[i] < step; ++i) out.push_back(actions[i]);
  return out;
}

Result<RecordedRun> ReadRecordedRun(const fs::path& dir) {
  std::string name = Quote(dir.string());
  std::error_code ec;
  // The overload with ec does not throw; a failed lookup also counts as not a directory.
  if (!fs::is_directory(dir, ec)) return Errorf("run {}: not a directory", name);
  RecordedRun run{.dir = dir};
  trace::Decoder decoder;

  auto meta_text = ReadFile(dir / "meta.json");
  if (!meta_text) {
    if (Is(meta_text.error(), ErrorCode::kNotExist)) return Errorf("run {}: no meta.json", name);
    return Wrap(meta_text.error(), "run {}", name);
  }
  auto meta = decoder.DecodeMeta(*meta_text);
  if (!meta) return Wrap(meta.error(), "run {}: meta.json", name);
  run.meta = std::move(*meta);

  auto trace = ReadFile(dir / "trace.jsonl");
  if (!trace) {
    if (Is(trace.error(), ErrorCode::kNotExist)) return Errorf("run {}: no trace.jsonl", name);
    return Wrap(trace.error(), "run {}", name);
  }
  std::string_view rest = *trace;
  int64_t line_no = 0;
  while (!rest.empty()) {
    ++line_no;
    size_t end = rest.find('\n');
    // A last line without its line feed is refused even if its JSON is complete.
    if (end == std::string_view::npos) {
      return Errorf("run {}: trace.jsonl line {} is torn (it ends without a line feed)", name,
                    line_no);
    }
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    auto step = decoder.DecodeStep(line);
    if (!step) return Wrap(step.error(), "run {}: trace.jsonl line {}", name, line_no);
    // Counts lines, whereas the steps stored below come from the index inside each record.
    run.step_count = line_no;
    if (step->action) {
      run.actions.push_back(FromTrace(*step->action));
      run.action_steps.push_back(step->index);
    }
    // try_emplace leaves an existing entry alone, so later violations do not move the first step.
    for (const std::string& p : step->violations) run.first_violation.try_emplace(p, step->index);
  }
  for (const auto& [p, step] : run.first_violation) run.violated.push_back(p);
  // The map yields names in order and the sort is stable, so ties stay by name: a=3, b=2, c=4
  // becomes b, a, c.
  std::ranges::stable_sort(run.violated, {}, [&](const std::string& p) { return run.first_violation.at(p); });
  return run;
}

}  // namespace marrowtide::replay
