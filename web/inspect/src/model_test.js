import { describe, expect, it } from 'vitest';
import { firstExceptionStep, firstViolationStep, metricsSamples, nextViolationAfter, propertyNames, propertyRows } from './model.js';

const T = { op: 'true' };
const P = { op: 'always', arg: { op: 'predicate', name: 'x' } };

describe('run model', () => {
  const records = [
    { step: 1, residuals: { b: T, a: P } },
    null, // failed to load
    { step: 3, residuals: { c: P, a: T }, violations: ['c'] },
    undefined, // still loading
  ];

  it('names every property of any step, sorted', () => {
    expect(propertyNames(records)).toEqual(['a', 'b', 'c']);
  });

  it('sorts violated, then pending, then holds, by name within each', () => {
    const rows = propertyRows(['a', 'b', 'c', 'd'], { residuals: { a: T, b: P, c: P, d: T }, violations: ['c'] });
    expect(rows.map((r) => `${r.status}:${r.name}`)).toEqual(['violated:c', 'pending:b', 'holds:a', 'holds:d']);
  });

  it('counts every property of a missing or loading step as pending', () => {
    expect(propertyRows(['a', 'b'], null).map((r) => r.status)).toEqual(['pending', 'pending']);
    expect(propertyRows(['a'], undefined)[0].status).toBe('pending');
  });

  it('finds first violation and exception by index, and the next violation after a step', () => {
    const summaries = [
      { index: 1, has_violations: false, has_exceptions: false },
      { index: 2, has_violations: false, has_exceptions: true },
      { index: 3, has_violations: true, has_exceptions: false },
      { index: 4, has_violations: false, has_exceptions: false },
      { index: 5, has_violations: true, has_exceptions: true },
    ];
    expect(firstViolationStep(summaries)).toBe(3);
    expect(firstExceptionStep(summaries)).toBe(2);
    expect(nextViolationAfter(summaries, 1)).toBe(3);
    expect(nextViolationAfter(summaries, 3)).toBe(5);
    expect(nextViolationAfter(summaries, 5)).toBe(null);
    expect(firstViolationStep(summaries.slice(0, 2))).toBe(null);
  });

  it('takes metrics per step, absent where a step has none or did not load', () => {
    const summaries = [{ index: 1, timestamp: 't1' }, { index: 2, timestamp: 't2' }];
    const m = { heap_bytes: 5, cpu_percent: 1 };
    expect(metricsSamples(summaries, [{ metrics: m }, null])).toEqual([
      { index: 1, timestamp: 't1', metrics: m },
      { index: 2, timestamp: 't2', metrics: null },
    ]);
  });
});
