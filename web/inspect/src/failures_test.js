import { describe, expect, it } from 'vitest';
import { causeLabel, causeMarks, firstViolations, nextStartAfter, previousStartBefore, startsByPosition, violationStarts } from './failures.js';

// Index entries of a run whose always properties stay violated once they fail: counter from
// step 3 on, filter from step 5 on, crash already at step 1.
const kIndex = [
  { index: 1, first_violations: ['crash'] },
  { index: 2 },
  { index: 3, first_violations: ['counter'] },
  { index: 4 },
  { index: 5, first_violations: ['filter', 'another'] },
  { index: 6 },
];

describe('first violations', () => {
  it('come from the index when it names them', () => {
    expect(firstViolations(kIndex)).toEqual([
      { name: 'crash', pos: 0 },
      { name: 'counter', pos: 2 },
      { name: 'another', pos: 4 },
      { name: 'filter', pos: 4 },
    ]);
  });

  it('come from the loaded records otherwise, each property once', () => {
    const summaries = [{ index: 1 }, { index: 2 }, { index: 3 }, { index: 4 }];
    const records = [{ violations: [] }, { violations: ['b'] }, undefined, { violations: ['b', 'a'] }];
    expect(firstViolations(summaries, records)).toEqual([
      { name: 'b', pos: 1 },
      { name: 'a', pos: 3 },
    ]);
    expect(firstViolations(summaries, [])).toEqual([]);
  });
});

describe('cause marks and jump targets', () => {
  const firsts = firstViolations(kIndex);
  it('mark the step before each first violation; a failure at the first step has no cause', () => {
    expect([...causeMarks(firsts)]).toEqual([
      [1, ['counter']],
      [3, ['another', 'filter']],
    ]);
    expect([...startsByPosition(firsts)]).toEqual([
      [0, ['crash']],
      [2, ['counter']],
      [4, ['another', 'filter']],
    ]);
  });

  it.each([
    // "." from each step, and "," from each step (step numbers)
    [1, 3, null],
    [2, 3, 1],
    [3, 5, 1],
    [4, 5, 3],
    [5, null, 3],
    [6, null, 5],
  ])('from step %i "." goes to %s and "," to %s', (n, next, previous) => {
    const starts = violationStarts(firsts);
    expect(starts).toEqual([0, 2, 4]);
    expect(nextStartAfter(starts, n)).toBe(next);
    expect(previousStartBefore(starts, n)).toBe(previous);
  });

  it('have none in a run without violations', () => {
    expect(nextStartAfter(violationStarts([]), 1)).toBeNull();
    expect(causeMarks([]).size).toBe(0);
  });
});

describe('cause labels', () => {
  const hierarchy = { elements: [{ resourceId: 'add', text: 'Add', clickable: true, bounds: { left: 0, top: 0, right: 50, bottom: 20 } }] };
  it.each([
    ['a loaded record names the element', { action_kind: 'Tap', action_label: '(25,10)' }, { action: { kind: 'Tap', x: 25, y: 10 }, hierarchy }, 'tap "Add" (#add)'],
    ['an index entry alone gives its label', { action_kind: 'Tap', action_label: 'text:OK' }, undefined, 'tap text:OK'],
    ['a key', { action_kind: 'PressKey', action_label: 'enter' }, null, 'press enter'],
    ['a step without action', { index: 3 }, undefined, 'no action'],
  ])('%s', (_, summary, record, want) => {
    expect(causeLabel(summary, record)).toBe(want);
  });
});
