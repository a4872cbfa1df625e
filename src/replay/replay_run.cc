/*
 * Replays a list of actions a number of times and reports which properties were violated, how
 * often and at which steps. There are two ways in: a recorded run, whose violations become the
 * expectation the replays are measured against, and an action file, which has none. Both bundle
 * the spec, open a single session, run every replay on it in turn, and pass the collected first
 * violations to the same formatter. Progress goes to the output writer as it happens.
 */
#include "replay/replay_run.h"

#include <set>

#include <fmt/format.h>

#include "base/progress_log.h"
#include "base/text.h"
#include "replay/action_file.h"

namespace marrowtide::replay {
namespace fs = std::filesystem;
namespace {

// The write result is dropped on purpose of keeping going: output that cannot be written does not
// end a replay.
void Print(const std::shared_ptr<OutputWriter>& out, std::string_view text) { (void)out->Write(text); }

// Keeps one entry per replay, in replay order, with "-" where the property held, so columns of
// different properties line up by replay. Replays with p at 3, without p, and with p at 4 give "3
// - 4" and hits 2.
std::string StepsOf(const std::string& property,
                    const std::vector<std::map<std::string, int64_t>>& replays, int* hits) {
  std::vector<std::string> steps;
  *hits = 0;
  for (const auto& r : replays) {
    auto it = r.find(property);
    if (it == r.end()) {
      steps.push_back("-");
    } else {
      steps.push_back(std::to_string(it->second));
      ++*hits;
    }
  }
  std::string joined;
  for (const auto& s : steps) joined += (joined.empty() ? "" : " ") + s;
  return joined;
}

// Replays the list `times` times on one session and prints a line per replay.
Result<std::vector<std::map<std::string, int64_t>>> ReplayTimes(
    const Context& ctx, Session& session, const std::vector<verifier::Action>& actions,
    int64_t times, const ReplayOptions& options, const std::shared_ptr<OutputWriter>& out) {
  std::vector<std::map<std::string, int64_t>> found;
  for (int64_t i = 1; i <= times; ++i) {
    auto r = session.Replay(ctx, actions, options);
    // The first replay that fails ends the series, and the results of the earlier ones are not
    // returned.
    if (!r) return Wrap(r.error(), "replay {} of {}", i, times);
    std::vector<std::string> names;
    for (const auto& [p, step] : r->first_violation) names.push_back(p);
    std::string skipped =
        r->skipped == 0 ? "" : fmt::format(" ({} action(s) skipped: target not on screen)", r->skipped);
    Print(out, fmt::format("replay {}/{}: {} steps{}, run dir {}{}\n", i, times, r->outcome.step_count,
                           skipped, r->dir.string(),
                           names.empty() ? ", no violations" : ", violated " + FormatList(names)));
    // Moves the map out of the result, so it has to come after the names and the printed line have
    // been taken from it.
    found.push_back(std::move(r->first_violation));
  }
  return found;
}

// Called before anything is read or opened; the counting from 1 below would otherwise run no
// replay and report on nothing.
Status CheckTimes(int64_t times) {
  if (times < 1) return Errorf("--times must be at least 1 (got {})", times);
  return Ok();
}

}  // namespace

// Expected properties come first, in the caller's order, then all the others. With p expected at
// step 5 and two replays, one violating p at 4 and one violating q at 2, the lines read "p: 1/2
// (original step 5; replays at 4 -)" and "q: 1/2 (replays at - 2)".
std::string FormatReproduction(const std::vector<std::pair<std::string, int64_t>>& expected,
                               const std::vector<std::map<std::string, int64_t>>& replays) {
  std::string out;
  std::set<std::string> listed;
  size_t n = replays.size();
  for (const auto& [p, original] : expected) {
    int hits = 0;
    std::string steps = StepsOf(p, replays, &hits);
    out += fmt::format("  {}: {}/{} (original step {}; replays at {})\n", p, hits, n, original, steps);
    listed.insert(p);
  }
  // A set, so a property seen in several replays gets one line, and the lines are sorted by name.
  std::set<std::string> others;
  for (const auto& r : replays) {
    for (const auto& [p, step] : r) {
      if (!listed.contains(p)) others.insert(p);
    }
  }
  if (!others.empty()) {
    out += expected.empty() ? "violated in the replays:\n" : "also violated in the replays:\n";
    for (const auto& p : others) {
      int hits = 0;
      std::string steps = StepsOf(p, replays, &hits);
      out += fmt::format("  {}: {}/{} (replays at {})\n", p, hits, n, steps);
    }
  }
  return out;
}

Status ReplayRun(const Context& ctx, const RunReplaySettings& s, std::shared_ptr<OutputWriter> out) {
  if (auto st = CheckTimes(s.times); !st) return st;
  auto run = ReadRecordedRun(s.run_dir);
  // Returned as it is, because reading a run already names it in its errors; the later failures
  // here are wrapped to add the run.
  if (!run) return std::unexpected(run.error());
  const trace::Meta& meta = run->meta;
  Target target{.spec = meta.spec_path,
                .bundle_id = meta.bundle_id,
                .platform = meta.platform,
                .avd = s.avd,
                .device = s.device,
                .spec_memory_mib = s.spec_memory_mib};
  Print(out, fmt::format("replaying {}: {} actions of {} steps ({} {})\n", s.run_dir.string(),
                         run->actions.size(), run->step_count, meta.platform, meta.bundle_id));

  // Bundled anew from the spec path the run recorded, so the source may have changed since then.
  auto bundle = BundleSpec(ctx, meta.spec_path, out);
  if (!bundle) return Wrap(bundle.error(), "replay {}", Quote(s.run_dir.string()));
  // A different hash only warns, and the replay goes on with the current bundle. Twelve characters
  // of each hash are shown.
  if (bundle->sha256 != meta.bundle_sha256) {
    Print(out, fmt::format("warning: the spec's bundle differs from the one the run used "
                           "(sha256={} now, {} then): its properties may judge differently\n",
                           bundle->sha256.substr(0, 12), meta.bundle_sha256.substr(0, 12)));
  }
  auto session = Session::Open(ctx, target, *bundle, out);
  if (!session) return Wrap(session.error(), "replay {}", Quote(s.run_dir.string()));

  fs::path output = s.output.empty() ? BesideRun(s.run_dir) : s.output;
  // The cleaned path is stored, so "runs/x/" and "runs/x" name the same origin. The seed is taken
  // over from the recorded run.
  ReplayOptions options{.output = output, .replay_of = CleanRunPath(s.run_dir).string(), .seed = meta.seed};
  auto found = ReplayTimes(ctx, **session, run->actions, s.times, options, out);
  if (!found) return Wrap(found.error(), "replay {}", Quote(s.run_dir.string()));

  std::vector<std::pair<std::string, int64_t>> expected;
  // Walks violated rather than the map, which keeps the report in the order the properties first
  // failed instead of by name.
  for (const auto& p : run->violated) expected.emplace_back(p, run->first_violation.at(p));
  Print(out, fmt::format("\nreproduction over {} replay(s):\n", s.times));
  if (expected.empty()) Print(out, "  the original run had no violations\n");
  Print(out, FormatReproduction(expected, *found));
  return Ok();
}

// The result tells three outcomes apart: true if at least one replay violated a property, false if
// none did, and an error if the replays could not be carried out. Platform, bundle and spec come
// from the settings; only the actions are taken from the file.
Result<bool> ReplayActionFile(const Context& ctx, const ActionReplaySettings& s,
                              std::shared_ptr<OutputWriter> out) {
  if (auto st = CheckTimes(s.times); !st) return std::unexpected(st.error());
  auto file = ReadActionFile(s.actions_file);
  if (!file) return std::unexpected(file.error());
  Print(out, fmt::format("replaying {}: {} actions ({} {})\n", s.actions_file.string(),
                         file->actions.size(), s.target.platform, s.target.bundle_id));
  auto bundle = BundleSpec(ctx, s.target.spec, out);
  if (!bundle) return std::unexpected(bundle.error());
  auto session = Session::Open(ctx, s.target, *bundle, out);
  if (!session) return std::unexpected(session.error());
  ReplayOptions options{.output = s.output};
  auto found = ReplayTimes(ctx, **session, file->actions, s.times, options, out);
  if (!found) return std::unexpected(found.error());
  bool violated = std::ranges::any_of(*found, [](const auto& m) { return !m.empty(); });
  Print(out, fmt::format("\n"));
  if (!violated) {
    Print(out, fmt::format("no violations in {} replay(s).\n", s.times));
    return false;
  }
  // With nothing expected, every property found is listed under "violated in the replays:",
  // without an original step.
  Print(out, FormatReproduction({}, *found));
  return true;
}

}  // namespace marrowtide::replay
