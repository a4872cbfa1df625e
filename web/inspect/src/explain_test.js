import { describe, expect, it } from 'vitest';
import { describeExplanation, explanationAt, valueText } from './explain.js';

describe('explanations', () => {
  it('read the predicate, the extractor values and the error', () => {
    const e = describeExplanation({
      kind: 'always',
      predicates: [{ source: '() => s.counter === open.length', value: false }, { source: '() => boom()', error: 'TypeError: x is undefined (spec.ts:12)' }],
      extractors: [{ source: '(s) => s.snapshots.draft', current: '""', previous: '"milk"' }],
    });
    expect(e.kind).toBe('always');
    expect(e.predicates).toEqual([
      { source: '() => s.counter === open.length', result: 'returned false' },
      { source: '() => boom()', result: 'threw: TypeError: x is undefined (spec.ts:12)' },
    ]);
    expect(e.extractors).toEqual([{ source: '(s) => s.snapshots.draft', current: '""', previous: '"milk"' }]);
    expect(e.other).toEqual([]);
  });

  it('read an expired obligation with the step where it began', () => {
    const e = describeExplanation({ kind: 'within', obligation: 'eventually(pred) within 1 steps', began_at_step: 41 });
    expect(e.obligation).toBe('eventually(pred) within 1 steps');
    expect(e.beganAt).toBe(41);
    expect(describeExplanation({ began_at_step: 0 }).beganAt).toBeNull();
    // a formula in the residuals' JSON form, as an object or as that JSON's text
    const formula = { op: 'eventually', arg: { op: 'predicate', name: 'draft_empty' }, within: { amount: 1, unit: 'steps' } };
    expect(describeExplanation({ obligation: formula }).obligation).toBe('eventually(pred(draft_empty) within 1 steps)');
    expect(describeExplanation({ obligation: JSON.stringify(formula) }).obligation).toBe('eventually(pred(draft_empty) within 1 steps)');
    expect(describeExplanation({ obligation: '{not json' }).obligation).toBe('{not json');
    expect(describeExplanation({ began_at_step: '4' }).beganAt).toBeNull();
  });

  it('keep keys they do not know, and values that are not text, as JSON', () => {
    const e = describeExplanation({ kind: 'now', values: { a: [1, 2] }, note: 'cut…', extractors: [{ source: 'x', current: 3 }, null] });
    expect(e.other).toEqual([
      ['note', 'cut…'],
      ['values', '{"a":[1,2]}'],
    ]);
    expect(e.extractors).toEqual([{ source: 'x', current: '3', previous: '' }]);
    expect(describeExplanation('predicate returned false').other).toEqual([['', 'predicate returned false']]);
    expect(describeExplanation(null)).toBeNull();
    expect(valueText(false)).toBe('false');
  });

  it('are found by property name in a step record', () => {
    const record = { explanations: { p: { kind: 'always' } } };
    expect(explanationAt(record, 'p')).toEqual({ kind: 'always' });
    expect(explanationAt(record, 'q')).toBeUndefined();
    expect(explanationAt({}, 'p')).toBeUndefined();
    expect(explanationAt(undefined, 'p')).toBeUndefined();
  });
});
