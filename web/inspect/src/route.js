// Step numbers in the detail route.

// The route's step text as a number: a positive decimal integer, else 1.
export function parseStepParam(text) {
  if (typeof text !== 'string' || !/^[0-9]+$/.test(text)) return 1;
  const n = Number.parseInt(text, 10);
  return n >= 1 && Number.isSafeInteger(n) ? n : 1;
}

// Keeps a wanted step number within 1..count (0 when the run has no steps).
export function clampStep(n, count) {
  if (count <= 0) return 0;
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(Math.floor(n), count);
}

export function runPath(id) {
  return `/runs/${encodeURIComponent(id)}`;
}

export function stepPath(id, n) {
  return `${runPath(id)}/steps/${n}`;
}

// The step number the address names now (".../steps/N" in the path, or in the fragment for
// a report), as parseStepParam reads it. The address changes as soon as a move is made,
// while the page may still be showing an earlier step: moves count from here.
export function stepInAddress(location, inFragment) {
  const where = inFragment ? (location.hash ?? '').replace(/^#/, '').split('?')[0] : location.pathname ?? '';
  const m = /\/steps\/([^/]*)$/.exec(where);
  return parseStepParam(m ? m[1] : undefined);
}
