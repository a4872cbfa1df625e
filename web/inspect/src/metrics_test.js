import { describe, expect, it } from 'vitest';
import { axisPositions, lanePath, laneScales, stepAtX, stepX } from './metrics.js';

describe('metrics lanes', () => {
  it('spreads steps evenly and puts a single step in the middle', () => {
    expect(stepX(0, 1, 200)).toBe(100);
    expect([0, 1, 2].map((i) => stepX(i, 3, 200))).toEqual([0, 100, 200]);
    expect(stepAtX(149, 3, 200)).toBe(1);
    expect(stepAtX(151, 3, 200)).toBe(2);
    expect(stepAtX(-10, 3, 200)).toBe(0);
    expect(stepAtX(999, 3, 200)).toBe(2);
  });

  it('scales heap to its largest value and cpu to at least 100', () => {
    const samples = [{ metrics: { heap_bytes: 10, cpu_percent: 30 } }, { metrics: null }, { metrics: { heap_bytes: 40, cpu_percent: 20 } }];
    expect(laneScales(samples)).toEqual({ heap: 40, cpu: 100 });
    expect(laneScales([{ metrics: { cpu_percent: 180 } }]).cpu).toBe(180);
  });

  it('breaks the line at steps without metrics', () => {
    const samples = [{ metrics: { v: 0 } }, { metrics: { v: 10 } }, { metrics: null }, { metrics: { v: 5 } }];
    expect(lanePath(samples, (m) => m.v, 10, 30, 10)).toBe('M0.0,10.0L10.0,0.0M30.0,5.0');
  });

  it('places up to five axis labels over the steps', () => {
    expect(axisPositions(0)).toEqual([]);
    expect(axisPositions(1)).toEqual([0]);
    expect(axisPositions(3)).toEqual([0, 1, 2]);
    expect(axisPositions(10000)).toEqual([0, 2500, 5000, 7499, 9999]);
  });
});
