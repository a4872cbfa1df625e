import { describe, expect, it, vi } from 'vitest';
import { isExtension, throttled } from './live.js';

describe('a run that grew', () => {
  const s = (...indexes) => indexes.map((index) => ({ index }));
  it.each([
    [s(1, 2), s(1, 2, 3), true],
    [s(1, 2), s(1, 2), true],
    [s(), s(1), true],
    [s(1, 2), s(1), false],
    [s(1, 2), s(1, 3, 4), false],
  ])('%j then %j: only grew %s', (before, after, want) => {
    expect(isExtension(before, after)).toBe(want);
  });
});

describe('throttled reloads', () => {
  it('run once per interval, fold calls made meanwhile into one more, and stop when cancelled', async () => {
    vi.useFakeTimers();
    try {
      let calls = 0;
      let release;
      const fn = () => {
        calls++;
        return new Promise((r) => (release = r));
      };
      const reload = throttled(fn, 250);
      reload();
      reload();
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toBe(1);
      reload(); // while running
      reload();
      release();
      await vi.advanceTimersByTimeAsync(100);
      expect(calls).toBe(1); // not before the interval has passed
      await vi.advanceTimersByTimeAsync(200);
      expect(calls).toBe(2);
      release();
      await vi.advanceTimersByTimeAsync(1000);
      expect(calls).toBe(2);
      reload();
      reload.cancel();
      await vi.advanceTimersByTimeAsync(1000);
      expect(calls).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
