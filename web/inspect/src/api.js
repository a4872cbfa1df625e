// Requests to the inspection server's JSON API, or, in a static report, answers from its
// data file (report.js).
import { reportAnswer, reportData, reportScreenshot } from './report.js';

const kReport = reportData();

// The report's data, or null when the UI is served by `marrowtide inspect`.
export function report() {
  return kReport;
}

export async function fetchJson(url, signal) {
  if (kReport) {
    signal?.throwIfAborted();
    return reportAnswer(kReport, url);
  }
  const response = await fetch(url, { headers: { Accept: 'application/json' }, signal });
  if (!response.ok) {
    throw new Error(`request failed: ${response.status} ${response.statusText} (${url})`);
  }
  return response.json();
}

export function runUrl(id) {
  return `/api/runs/${encodeURIComponent(id)}`;
}

export function stepUrl(id, index) {
  return `${runUrl(id)}/steps/${index}`;
}

export function screenshotName(index, after) {
  return `step-${String(index).padStart(5, '0')}${after ? '-after' : ''}.png`;
}

// The picture's URL; in a report its file in the report, or null when the report has none.
export function screenshotUrl(id, index, after) {
  const url = `${runUrl(id)}/screenshots/${encodeURIComponent(screenshotName(index, after))}`;
  return kReport ? reportScreenshot(kReport, url) : url;
}

// The server's change events, or null where there are none (no event streams in the
// browser, or a static report).
export function openEvents() {
  if (kReport || typeof EventSource !== 'function') return null;
  return new EventSource('/api/events');
}
