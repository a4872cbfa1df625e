// Where each property first failed and which action led there. A violated property stays
// violated, so only its first violating step says something new; and as the state after a
// step's action is the next step's state, the action that led into that state is the one of
// the step before it: the cause.
//
// Positions are list positions (step number - 1) of detail.steps.
import { actionLabel } from './target.js';

// The first violation of every violated property: [{ name, pos }] in step order, by name
// within a step. Taken from the index (`first_violations` of each StepSummary) when the
// server gives it; otherwise from the step records loaded so far (`violations` of each), so
// an answer from an older server fills in as records arrive.
export function firstViolations(summaries, records = []) {
  const fromIndex = summaries.some((s) => Array.isArray(s.first_violations));
  const seen = new Set();
  const out = [];
  summaries.forEach((s, pos) => {
    const names = fromIndex ? s.first_violations ?? [] : records[pos]?.violations ?? [];
    for (const name of [...names].sort()) {
      if (seen.has(name)) continue;
      seen.add(name);
      out.push({ name, pos });
    }
  });
  return out;
}

// The list positions where some property becomes violated, ascending, without repeats.
export function violationStarts(firsts) {
  return [...new Set(firsts.map((f) => f.pos))].sort((a, b) => a - b);
}

// Cause marks: list position of the causing step -> names of the properties whose first
// violating state its action led into. A property already violated at the first step has no
// cause in the run.
export function causeMarks(firsts) {
  const marks = new Map();
  for (const { name, pos } of firsts) {
    if (pos === 0) continue;
    const names = marks.get(pos - 1) ?? [];
    names.push(name);
    marks.set(pos - 1, names);
  }
  return marks;
}

// List position of a violating step -> names of the properties first violated there.
export function startsByPosition(firsts) {
  const starts = new Map();
  for (const { name, pos } of firsts) starts.set(pos, [...(starts.get(pos) ?? []), name]);
  return starts;
}

// Step numbers (1-based) for the "." and "," keys: the next or previous start after or before
// step n, or null when there is none.
export function nextStartAfter(starts, n) {
  const found = starts.find((pos) => pos + 1 > n);
  return found === undefined ? null : found + 1;
}

export function previousStartBefore(starts, n) {
  const found = starts.findLast((pos) => pos + 1 < n);
  return found === undefined ? null : found + 1;
}

// The causing action of a failure as a readable label: from the causing step's record (its
// action and hierarchy) when loaded, else from its index entry; "" for a failure at the first
// step, which no action of the run led into.
export function causeLabel(summary, record) {
  if (!summary) return '';
  if (record?.action) return actionLabel(record.action, record.hierarchy);
  if (!summary.action_kind) return 'no action';
  const verb = kVerbs[summary.action_kind] ?? summary.action_kind;
  return summary.action_label ? `${verb} ${summary.action_label}` : verb;
}

const kVerbs = { Tap: 'tap', InputText: 'type', Swipe: 'swipe', PressKey: 'press', Wait: 'wait' };
