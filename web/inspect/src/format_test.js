import { describe, expect, it } from 'vitest';
import { formatClock, formatCpu, formatDuration, formatElapsed, formatElapsedShort, formatHeap, formatStartedAt } from './format.js';

describe('formatDuration', () => {
  it.each([
    [0, '-'],
    [undefined, '-'],
    [null, '-'],
    [-5, '-'],
    [1, '1ms'],
    [950, '950ms'],
    [999, '999ms'],
    [1000, '1.0s'],
    [1500, '1.5s'],
    [59900, '59.9s'],
    // rounding that would read 60.0s or 1m60s carries into the minutes
    [59960, '1m0s'],
    [60000, '1m0s'],
    [83400, '1m23s'],
    [119600, '2m0s'],
    [3723000, '62m3s'],
  ])('%s ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('elapsed and clock forms', () => {
  it.each([
    [0, '00:00.000'],
    [1234, '00:01.234'],
    [83400, '01:23.400'],
    [6000000, '100:00.000'],
    [-20, '00:00.000'],
  ])('elapsed %s ms reads %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it('axis labels drop the milliseconds', () => {
    expect(formatElapsedShort(83400)).toBe('01:23');
  });

  it('clock time is local HH:MM:SS.mmm', () => {
    const at = new Date(2026, 0, 2, 3, 4, 5, 67).getTime();
    expect(formatClock(at)).toBe('03:04:05.067');
  });

  it('a start time that does not parse is shown as it stands', () => {
    expect(formatStartedAt('not a time')).toBe('not a time');
    expect(formatStartedAt('2026-01-02T03:04:05Z')).toBe(new Date('2026-01-02T03:04:05Z').toLocaleString());
  });
});

describe('heap and cpu values', () => {
  it.each([
    [0, '0B'],
    [-1, '0B'],
    [undefined, '0B'],
    [1023, '0K'],
    [2048, '2K'],
    [1024 * 1024 - 1, '1023K'],
    [1024 * 1024, '1M'],
    [150 * 1024 * 1024 + 999, '150M'],
    [1024 ** 3 - 1, '1023M'],
    [1024 ** 3, '1.0G'],
    [2.5 * 1024 ** 3, '2.5G'],
  ])('heap %s bytes reads %s', (bytes, text) => {
    expect(formatHeap(bytes)).toBe(text);
  });

  it.each([
    [0, '0.0%'],
    [12.345, '12.3%'],
    [150, '150.0%'],
  ])('cpu %s reads %s', (value, text) => {
    expect(formatCpu(value)).toBe(text);
  });
});
