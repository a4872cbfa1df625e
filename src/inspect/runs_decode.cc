/*
 * Decodes just the trace line fields that an index or a run list needs, and derives action labels
 * and first-time violations from them. Each Decoder method reads its fields through one
 * JsonFieldReader and checks for a fault once at the end; FirstViolations carries the seen names
 * from line to line.
 */
#include "inspect/runs_decode.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/json_read.h"
#include "base/text.h"

namespace marrowtide::inspect {

namespace dom = simdjson::dom;

Result<DecodedSummary> Decoder::DecodeStepSummary(std::string_view line, bool padded) {
  auto obj = records_.ParseObject(line, padded);
  if (!obj) return Wrap(obj.error(), "decode step");
  JsonFieldReader r(*obj, "");
  DecodedSummary out;
  StepSummary& s = out.summary;
  r.Int("step", s.index);
  r.Time("timestamp", s.timestamp);
  r.String("screen", s.screen);
  if (auto a = r.Object("action")) {
    trace::Action action;
    trace::ReadAction(r, *a, action);
    s.action_kind = action.kind;
    s.action_label = ActionLabel(action);
    s.action_target = action.target;
  }
  r.String("state_key", s.state_key);
  // The summary only needs to know the exceptions list holds entries, but
  // the list itself must be a list.
  auto exceptions = r.Array("exceptions");
  s.has_exceptions = exceptions && exceptions->size() > 0;
  r.Strings("violations", out.violations);
  if (!r.ok()) return Wrap(Error(r.error()), "decode step");
  s.has_violations = !out.violations.empty();
  out.violation_count = static_cast<int64_t>(out.violations.size());
  return out;
}

Result<std::vector<std::string>> Decoder::DecodeViolations(std::string_view line, bool padded) {
  auto obj = records_.ParseObject(line, padded);
  if (!obj) return Wrap(obj.error(), "decode step");
  JsonFieldReader r(*obj, "");
  // A line whose step number is not one is no step, here as on the run's
  // own page.
  int64_t index = 0;
  r.Int("step", index);
  std::vector<std::string> names;
  r.Strings("violations", names);
  if (!r.ok()) return Wrap(Error(r.error()), "decode step");
  return names;
}

// Lines have to be passed in file order. After a line with zeta, the names zeta, beta, alpha
// return alpha, beta, and order_ becomes zeta, alpha, beta: only new names are sorted, so earlier
// ones keep their place. Empty names are dropped.
std::vector<std::string> FirstViolations::Note(const std::vector<std::string>& names) {
  std::vector<std::string> fresh;
  for (const std::string& name : names) {
    if (!name.empty() && seen_.insert(name).second) fresh.push_back(name);
  }
  std::sort(fresh.begin(), fresh.end());
  order_.insert(order_.end(), fresh.begin(), fresh.end());
  return fresh;
}

std::string ActionLabel(const trace::Action& a) {
  if (a.kind == "Tap") {
    if (!a.selector.empty()) return a.selector;
    if (!a.text.empty()) return a.text;
    // Absent coordinates read as 0, so (0,0) is taken as no point, while x=10 and y=0 give
    // "(10,0)".
    if (a.x != 0 || a.y != 0) return fmt::format("({},{})", a.x, a.y);
    return "";
  }
  if (a.kind == "Wait") {
    return a.duration_millis > 0 ? fmt::format("{}ms", a.duration_millis) : "";
  }
  if (a.kind == "Swipe") {
    int64_t dx = a.to_x - a.from_x;
    int64_t dy = a.to_y - a.from_y;
    // From (100,100) to (400,130), dx is 300 and dy is 30, so the label is "right". Ties go to the
    // vertical branch: a move of 50 both ways gives "down", and so does no move.
    if (std::llabs(dy) < std::llabs(dx)) return dx < 0 ? "left" : "right";
    return dy < 0 ? "up" : "down";
  }
  if (a.kind == "PressKey") return a.key;
  if (a.kind == "InputText") return Quote(a.text);
  return "";
}

}  // namespace marrowtide::inspect
