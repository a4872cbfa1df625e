// The run model: what the detail view derives from a RunDetail and its loaded step records.
// Step records are aligned with detail.steps: a record, null for a step that failed to load,
// or undefined while it is still loading.

export const kStatusOrder = { violated: 0, pending: 1, holds: 2 };

export function propertyNames(records) {
  const names = new Set();
  for (const record of records) {
    if (record?.residuals) for (const name of Object.keys(record.residuals)) names.add(name);
  }
  return [...names].sort();
}

export function propertyStatus(record, name) {
  if (!record) return 'pending';
  if (record.violations?.includes(name)) return 'violated';
  return record.residuals?.[name]?.op === 'true' ? 'holds' : 'pending';
}

// Every property with its status and residual at one step, violated first, then pending,
// then holds, by name within a status.
export function propertyRows(names, record) {
  return names
    .map((name) => ({ name, status: propertyStatus(record, name), residual: record?.residuals?.[name] }))
    .sort((a, b) => kStatusOrder[a.status] - kStatusOrder[b.status] || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

function firstIndexWhere(summaries, flag) {
  const found = summaries.find((s) => s[flag]);
  return found ? found.index : null;
}

export function firstViolationStep(summaries) {
  return firstIndexWhere(summaries, 'has_violations');
}

export function firstExceptionStep(summaries) {
  return firstIndexWhere(summaries, 'has_exceptions');
}

// The step number (1-based list position) of the first step after `n` with violations.
export function nextViolationAfter(summaries, n) {
  for (let i = Math.max(0, n); i < summaries.length; i++) if (summaries[i].has_violations) return i + 1;
  return null;
}

// The list position whose StepSummary has the given index, as a step number; null if none.
export function stepNumberOfIndex(summaries, index) {
  const pos = summaries.findIndex((s) => s.index === index);
  return pos < 0 ? null : pos + 1;
}

export function metricsSamples(summaries, records) {
  return summaries.map((s, i) => ({ index: s.index, timestamp: s.timestamp, metrics: records[i]?.metrics ?? null }));
}

// Coverage from the steps' abstract state keys and action targets: the number of distinct
// states reached by each step (null for a step without a key), the states in the order
// they were first reached with that step's index and how often each was seen, and the
// distinct (state, target) pairs acted on. null when no step has a state key (older runs).
export function coverageOf(summaries) {
  if (!summaries.some((s) => s.state_key)) return null;
  const seen = new Map();
  const pairs = new Set();
  const curve = summaries.map((s) => {
    if (!s.state_key) return null;
    const known = seen.get(s.state_key);
    if (known) known.count++;
    else seen.set(s.state_key, { key: s.state_key, first: s.index, count: 1 });
    if (s.action_target) pairs.add(`${s.state_key}\n${s.action_target}`);
    return seen.size;
  });
  return { curve, states: [...seen.values()], pairs: pairs.size };
}

// A state key as shown: the screen name and the first digits of the structure hash.
export function stateLabel(key) {
  const m = /^(.*) ([0-9a-f]{16})$/.exec(key);
  if (m) return { screen: m[1], hash: m[2].slice(0, 6) };
  return { screen: '', hash: key.slice(0, 6) };
}
