import { describe, expect, it } from 'vitest';
import { coverageOf, firstExceptionStep, firstViolationStep, metricsSamples, nextViolationAfter, propertyNames, propertyRows, stateLabel } from './model.js';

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

describe('coverage', () => {
  const key = (screen, n) => `${screen} ${String(n).repeat(16).slice(0, 16)}`;
  it('counts distinct states step by step and lists them by first step', () => {
    const summaries = [
      { index: 1, state_key: key('home', 1), action_target: 'Tap a#nav-cart' },
      { index: 2, state_key: key('cart', 2), action_target: 'Tap button#checkout' },
      { index: 3, state_key: key('home', 1), action_target: 'Tap a#nav-cart' },
      { index: 4 }, // no key: an older line, or a step of another writer
      { index: 5, state_key: key('home', 1), action_target: 'Tap button#buy' },
      { index: 6, state_key: key('home', 3) },
    ];
    const c = coverageOf(summaries);
    expect(c.curve).toEqual([1, 2, 2, null, 2, 3]);
    expect(c.states).toEqual([
      { key: key('home', 1), first: 1, count: 3 },
      { key: key('cart', 2), first: 2, count: 1 },
      { key: key('home', 3), first: 6, count: 1 },
    ]);
    // (home1, nav-cart) twice, (cart2, checkout), (home1, buy); step 6 did nothing.
    expect(c.pairs).toBe(3);
  });

  it('is absent for runs without state keys', () => {
    expect(coverageOf([{ index: 1 }, { index: 2, screen: 'x' }])).toBeNull();
    expect(coverageOf([])).toBeNull();
  });

  it('labels a key by its screen and a short hash', () => {
    expect(stateLabel('checkout/review 0123456789abcdef')).toEqual({ screen: 'checkout/review', hash: '012345' });
    expect(stateLabel('a b 0123456789abcdef')).toEqual({ screen: 'a b', hash: '012345' });
    expect(stateLabel('0123456789abcdef')).toEqual({ screen: '', hash: '012345' });
  });
});
