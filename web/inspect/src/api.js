// Requests to the inspection server's JSON API.

export async function fetchJson(url, signal) {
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

export function screenshotUrl(id, index, after) {
  return `${runUrl(id)}/screenshots/${encodeURIComponent(screenshotName(index, after))}`;
}
