// The static report: a copy of this UI opened from file:// with its data in report-data.js,
// which sets window.__MARROWTIDE_REPORT__ = { run, steps, screenshots } before the app runs:
//   run          the run's detail, as GET /api/runs/ID answers it;
//   steps        step index -> that step's record, as GET /api/runs/ID/steps/N answers it
//                (a report may carry only some steps);
//   screenshots  the screenshot URL the UI would request -> the picture's path relative to
//                the report's index.html.
// Without that global the UI talks to the inspection server as always.

export function reportData(scope = globalThis) {
  const data = scope?.__MARROWTIDE_REPORT__;
  return data && typeof data === 'object' && data.run && typeof data.run === 'object' ? data : null;
}

const kRunPath = /^\/api\/runs\/([^/]+)\/?$/;
const kStepPath = /^\/api\/runs\/([^/]+)\/steps\/([^/]+)$/;

// A request the report cannot answer, with the message the server's 404 would give.
function missing(url) {
  const err = new Error(`request failed: 404 Not Found (${url}): not in this report`);
  err.notInReport = true;
  return err;
}

// What the server would answer for an API URL, from the report's data; throws for anything
// the report does not hold.
export function reportAnswer(data, url) {
  const runId = String(data.run.id ?? '');
  if (url === '/api/runs') {
    const { meta, steps, ...summary } = data.run;
    return [summary];
  }
  let m = kStepPath.exec(url);
  if (m && decodeURIComponent(m[1]) === runId) {
    const record = data.steps?.[m[2]];
    if (record && typeof record === 'object') return record;
    throw missing(url);
  }
  m = kRunPath.exec(url);
  if (m && decodeURIComponent(m[1]) === runId) return data.run;
  throw missing(url);
}

// The relative path of a screenshot in the report, or null when it holds none.
export function reportScreenshot(data, url) {
  const file = data.screenshots?.[url];
  return typeof file === 'string' && file !== '' ? file : null;
}

// The step number a report opens on: the first step where a property becomes violated, else
// the first step.
export function reportStartStep(data) {
  const steps = Array.isArray(data.run.steps) ? data.run.steps : [];
  const pos = steps.findIndex((s) => (Array.isArray(s.first_violations) ? s.first_violations.length > 0 : s.has_violations));
  return pos < 0 ? 1 : pos + 1;
}
