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
