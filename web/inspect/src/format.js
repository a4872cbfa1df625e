// Text forms shared by the views: durations, clock times, heap and CPU values.

const kMiB = 1024 * 1024;
const kGiB = 1024 * kMiB;

// Run duration: "-" when unknown, else ms below a second, one-decimal seconds below a minute,
// then minutes and rounded seconds. Rounding carries into the next unit so that 59,960 ms
// reads 1m0s rather than 60.0s, and 119,600 ms reads 2m0s rather than 1m60s.
export function formatDuration(millis) {
  if (typeof millis !== 'number' || !Number.isFinite(millis) || millis <= 0) return '-';
  if (millis < 1000) return `${Math.round(millis)}ms`;
  if (Math.round(millis / 100) < 600) return `${(millis / 1000).toFixed(1)}s`;
  const totalSeconds = Math.round(millis / 1000);
  return `${Math.floor(totalSeconds / 60)}m${totalSeconds % 60}s`;
}

function pad(value, width) {
  return String(value).padStart(width, '0');
}

// Time since the first step as mm:ss.mmm; minutes keep growing past 99.
export function formatElapsed(millis) {
  const ms = Math.max(0, Math.floor(Number.isFinite(millis) ? millis : 0));
  return `${pad(Math.floor(ms / 60000), 2)}:${pad(Math.floor(ms / 1000) % 60, 2)}.${pad(ms % 1000, 3)}`;
}

// Axis label form of the elapsed time: mm:ss.
export function formatElapsedShort(millis) {
  return formatElapsed(millis).slice(0, -4);
}

// A wall-clock instant (ms since the epoch) in local time as HH:MM:SS.mmm.
export function formatClock(unixMillis) {
  const d = new Date(unixMillis);
  if (Number.isNaN(d.getTime())) return '';
  return `${pad(d.getHours(), 2)}:${pad(d.getMinutes(), 2)}:${pad(d.getSeconds(), 2)}.${pad(d.getMilliseconds(), 3)}`;
}

// A run's start time in the browser's local form; the raw text when it does not parse.
export function formatStartedAt(text) {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? String(text ?? '') : d.toLocaleString();
}

export function formatHeap(bytes) {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0B';
  if (bytes < kMiB) return `${Math.floor(bytes / 1024)}K`;
  if (bytes < kGiB) return `${Math.floor(bytes / kMiB)}M`;
  return `${(bytes / kGiB).toFixed(1)}G`;
}

export function formatCpu(percent) {
  return `${(Number.isFinite(percent) ? percent : 0).toFixed(1)}%`;
}

// Milliseconds between two RFC 3339 times; 0 when either does not parse.
export function millisBetween(fromText, toText) {
  const delta = Date.parse(toText) - Date.parse(fromText);
  return Number.isFinite(delta) ? delta : 0;
}
