// State snapshots as flat rows of dotted paths, and how they changed since the previous step.

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// JSON with object keys sorted at every level, so equal values read the same.
export function stableJson(value) {
  if (Array.isArray(value)) return `[${value.map((v) => stableJson(v === undefined ? null : v)).join(',')}]`;
  if (isPlainObject(value)) {
    const keys = Object.keys(value).sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${stableJson(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

export function formatValue(value) {
  if (value === undefined) return 'undefined';
  if (value === null) return 'null';
  if (typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'object') return stableJson(value);
  return String(value);
}

function flattenInto(rows, path, value) {
  if (Array.isArray(value) && value.length > 2) {
    value.forEach((item, i) => flattenInto(rows, `${path}[${i}]`, item));
    return;
  }
  if (isPlainObject(value)) {
    const keys = Object.keys(value).sort();
    if (keys.length === 0) {
      rows.push({ path, value: '{}' });
      return;
    }
    for (const key of keys) flattenInto(rows, `${path}.${key}`, value[key]);
    return;
  }
  rows.push({ path, value: formatValue(value) });
}

// Splits a path into its key and index parts: "a.b[10].c" gives ["a", "b", 10, "c"].
function pathParts(path) {
  const parts = [];
  for (const m of path.matchAll(/\[(\d+)\]|([^.[]+)/g)) parts.push(m[1] !== undefined ? Number(m[1]) : m[2]);
  return parts;
}

// Orders paths part by part, indexes by number, so items[2] comes before items[10].
export function comparePaths(a, b) {
  const pa = pathParts(a);
  const pb = pathParts(b);
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const x = pa[i];
    const y = pb[i];
    if (x === y) continue;
    if (typeof x === 'number' && typeof y === 'number') return x - y;
    if (typeof x === 'number') return -1;
    if (typeof y === 'number') return 1;
    return x < y ? -1 : 1;
  }
  return pa.length - pb.length || (a < b ? -1 : a > b ? 1 : 0);
}

// Every snapshot of a step (name -> JSON value) as rows {path, value}, sorted by path.
export function flattenSnapshots(snapshots) {
  const rows = [];
  for (const name of Object.keys(snapshots ?? {}).sort()) flattenInto(rows, name, snapshots[name]);
  return rows.sort((a, b) => comparePaths(a.path, b.path));
}

// Rows of `current` with `changed` and `was` against `previous` (rows or null when there is
// nothing to compare with, such as the first step or a step that did not load).
export function compareSnapshots(current, previous) {
  if (!previous) return current.map((row) => ({ ...row, changed: false }));
  const before = new Map(previous.map((row) => [row.path, row.value]));
  return current.map((row) => {
    const was = before.has(row.path) ? before.get(row.path) : 'undefined';
    return was === row.value ? { ...row, changed: false } : { ...row, changed: true, was };
  });
}
