import { describe, expect, it } from 'vitest';
import { compareSnapshots, flattenSnapshots, formatValue } from './snapshots.js';

const flat = (snapshots) => flattenSnapshots(snapshots).map((r) => `${r.path}=${r.value}`);

describe('flattenSnapshots', () => {
  it('writes dotted paths with keys sorted and values in their text form', () => {
    const snapshots = { screen: 'Home', cart: { total: 12.5, open: true, owner: null, items: { b: 1, a: 2 } } };
    expect(flat(snapshots)).toEqual([
      'cart.items.a=2',
      'cart.items.b=1',
      'cart.open=true',
      'cart.owner=null',
      'cart.total=12.5',
      'screen="Home"',
    ]);
  });

  it('keeps arrays of up to two items whole and expands longer ones', () => {
    expect(flat({ s: { none: [], two: [{ y: 1, x: 2 }, 'b'], three: [1, 'x', { k: [] }] } })).toEqual([
      's.none=[]',
      's.three[0]=1',
      's.three[1]="x"',
      's.three[2].k=[]',
      's.two=[{"x":2,"y":1},"b"]',
    ]);
  });

  it('keeps an empty object as {}', () => {
    expect(flat({ s: { a: {} }, e: {} })).toEqual(['e={}', 's.a={}']);
  });

  it('orders array items by number', () => {
    const list = Array.from({ length: 12 }, (_, i) => i);
    const paths = flattenSnapshots({ l: list }).map((r) => r.path);
    expect(paths.slice(0, 3)).toEqual(['l[0]', 'l[1]', 'l[2]']);
    expect(paths.at(-1)).toBe('l[11]');
  });

  it('gives no rows without snapshots', () => {
    expect(flattenSnapshots(undefined)).toEqual([]);
    expect(flattenSnapshots({})).toEqual([]);
  });

  it('writes undefined and nested JSON with sorted keys', () => {
    expect(formatValue(undefined)).toBe('undefined');
    expect(formatValue({ b: [1, { d: 1, c: 2 }], a: 'x' })).toBe('{"a":"x","b":[1,{"c":2,"d":1}]}');
    expect(formatValue('say "hi"')).toBe('"say \\"hi\\""');
  });
});

describe('compareSnapshots', () => {
  const before = flattenSnapshots({ screen: 'Home', cart: { count: 1, items: ['a'] } });

  it('marks changed and new rows with the previous value', () => {
    const after = flattenSnapshots({ screen: 'Cart', cart: { count: 1, items: ['a', 'b'], total: 3 } });
    const rows = compareSnapshots(after, before);
    const marked = rows.filter((r) => r.changed).map((r) => `${r.path} was: ${r.was}`);
    expect(marked).toEqual(['cart.items was: ["a"]', 'cart.total was: undefined', 'screen was: "Home"']);
    expect(rows.find((r) => r.path === 'cart.count').changed).toBe(false);
  });

  it('marks nothing without a previous step', () => {
    expect(compareSnapshots(before, null).some((r) => r.changed)).toBe(false);
  });

  it('treats equal objects with different key order as unchanged', () => {
    const a = flattenSnapshots({ s: { list: [{ x: 1, y: 2 }] } });
    const b = flattenSnapshots({ s: { list: [{ y: 2, x: 1 }] } });
    expect(compareSnapshots(b, a).some((r) => r.changed)).toBe(false);
  });
});
