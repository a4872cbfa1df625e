import { describe, expect, it } from 'vitest';
import { renderResidual } from './residual.js';

const p = (name) => ({ op: 'predicate', name });

describe('renderResidual', () => {
  it.each([
    [{ op: 'true' }, 'true'],
    [{ op: 'false' }, 'false'],
    [p('counter_ok'), 'pred(counter_ok)'],
    [{ op: 'predicate' }, 'pred'],
    [{ op: 'error', message: 'TypeError: x is undefined' }, 'error(TypeError: x is undefined)'],
    [{ op: 'always', arg: p('a') }, 'always(pred(a))'],
    [{ op: 'now', arg: p('a') }, 'now(pred(a))'],
    [{ op: 'next', arg: { op: 'not', arg: p('a') } }, 'next(not(pred(a)))'],
    [{ op: 'eventually', arg: p('a') }, 'eventually(pred(a))'],
    [{ op: 'eventually', arg: p('a'), within: { amount: 1, unit: 'steps' } }, 'eventually(pred(a) within 1 steps)'],
    [{ op: 'eventually', arg: p('a'), within: { amount: 5000, unit: 'milliseconds' } }, 'eventually(pred(a) within 5000 milliseconds)'],
    [{ op: 'and', left: p('a'), right: p('b') }, '(pred(a)) and (pred(b))'],
    [{ op: 'or', left: { op: 'true' }, right: p('b') }, '(true) or (pred(b))'],
    [{ op: 'implies', left: p('a'), right: { op: 'next', arg: p('b') } }, '(pred(a)) => (next(pred(b)))'],
  ])('%j renders as %s', (formula, text) => {
    expect(renderResidual(formula)).toBe(text);
  });

  it('nests to any depth', () => {
    const f = { op: 'always', arg: { op: 'implies', left: p('a'), right: { op: 'and', left: p('b'), right: { op: 'or', left: p('c'), right: p('d') } } } };
    expect(renderResidual(f)).toBe('always((pred(a)) => ((pred(b)) and ((pred(c)) or (pred(d)))))');
  });

  it('shows what it cannot read instead of failing', () => {
    expect(renderResidual({ op: 'until', left: p('a') })).toBe('until(?)');
    expect(renderResidual('garbage')).toBe('"garbage"');
    expect(renderResidual({ op: 'not' })).toBe('not(undefined)');
  });
});
