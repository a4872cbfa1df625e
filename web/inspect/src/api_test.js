import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetchJson, screenshotUrl, stepUrl } from './api.js';

afterEach(() => vi.unstubAllGlobals());

describe('api', () => {
  it('asks for JSON and turns other statuses into the request failed text', async () => {
    const fetch = vi.fn(async () => ({ ok: false, status: 404, statusText: 'Not Found' }));
    vi.stubGlobal('fetch', fetch);
    await expect(fetchJson('/api/runs/x')).rejects.toThrow(new Error('request failed: 404 Not Found (/api/runs/x)'));
    expect(fetch.mock.calls[0][1].headers).toEqual({ Accept: 'application/json' });
  });

  it('returns the decoded body of a 2xx answer', async () => {
    vi.stubGlobal('fetch', async () => ({ ok: true, json: async () => [1] }));
    expect(await fetchJson('/api/runs')).toEqual([1]);
  });

  it('encodes ids and pads screenshot names to five digits', () => {
    expect(stepUrl('a b', 3)).toBe('/api/runs/a%20b/steps/3');
    expect(screenshotUrl('r1', 7, false)).toBe('/api/runs/r1/screenshots/step-00007.png');
    expect(screenshotUrl('r1', 7, true)).toBe('/api/runs/r1/screenshots/step-00007-after.png');
    expect(screenshotUrl('r1', 123456, false)).toBe('/api/runs/r1/screenshots/step-123456.png');
  });
});
