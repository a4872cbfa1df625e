// How a run ended, from the `outcome` of its meta.json (the run summary carries it too):
// { status: completed | stopped | aborted | interrupted, error, violated }. Runs written
// before outcomes existed have none.

export function runOutcome(run) {
  const o = run?.outcome ?? run?.meta?.outcome;
  return o && typeof o === 'object' && typeof o.status === 'string' && o.status !== '' ? o : null;
}

// The state chip of a run: { label, tone, reason } or null for a run that completed (or
// predates outcomes and has ended). A run in progress reads "in progress".
export function runState(run) {
  const o = runOutcome(run);
  if (o && o.status !== 'completed') {
    const tone = ['aborted', 'interrupted', 'stopped'].includes(o.status) ? o.status : 'neutral';
    return { label: o.status, tone, reason: typeof o.error === 'string' ? o.error : '' };
  }
  if (run?.in_progress && !o) return { label: 'in progress', tone: 'progress', reason: '' };
  return null;
}

// "3 properties" beside a run's violation count; '' when the run says nothing of them.
export function violatedPropertiesText(run) {
  const n = Array.isArray(run?.violated_properties) ? run.violated_properties.length : 0;
  if (n === 0) return '';
  return n === 1 ? '1 property' : `${n} properties`;
}
