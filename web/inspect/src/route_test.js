import { describe, expect, it } from 'vitest';
import { clampStep, parseStepParam, stepPath, stepInAddress } from './route.js';

describe('route step numbers', () => {
  it.each([
    ['1', 1],
    ['7', 7],
    ['0', 1],
    ['-3', 1],
    ['x', 1],
    ['2.5', 1],
    ['1e3', 1],
    ['', 1],
    [undefined, 1],
    ['99999999999999999999', 1],
  ])('%j counts as %d', (text, n) => {
    expect(parseStepParam(text)).toBe(n);
  });

  it.each([
    [5, 10, 5],
    [0, 10, 1],
    [-4, 10, 1],
    [11, 10, 10],
    [10000, 3, 3],
    [1, 0, 0],
  ])('step %d of %d is clamped to %d', (n, count, want) => {
    expect(clampStep(n, count)).toBe(want);
  });

  it('encodes the run id in paths', () => {
    expect(stepPath('a b/c', 3)).toBe('/runs/a%20b%2Fc/steps/3');
  });
});

describe('the step in the address', () => {
  it.each([
    [{ pathname: '/runs/abc/steps/12' }, false, 12],
    [{ pathname: '/runs/abc/steps/x' }, false, 1],
    [{ pathname: '/runs/abc' }, false, 1],
    [{ pathname: '/index.html', hash: '#/runs/abc/steps/7' }, true, 7],
    [{ pathname: '/index.html', hash: '#/runs/abc/steps/7?x=1' }, true, 7],
    [{ pathname: '/index.html', hash: '' }, true, 1],
  ])('%j (fragment %s) names step %i', (location, inFragment, want) => {
    expect(stepInAddress(location, inFragment)).toBe(want);
  });
});
