import { describe, expect, it } from 'vitest';
import { hasLinks, runIdOfPath, runLinks } from './run_links.js';

describe('runIdOfPath', () => {
  it.each([
    ['runs/20260101-120000', '20260101-120000'],
    ['/abs/runs/20260101-120000/', '20260101-120000'],
    ['./20260101-120000', '20260101-120000'],
    ['runs\\20260101-120000', '20260101-120000'],
    ['20260101-120000', '20260101-120000'],
    ['', null],
    ['/', null],
    ['runs/..', null],
    [undefined, null],
    [42, null],
  ])('%j names %j', (path, id) => {
    expect(runIdOfPath(path)).toBe(id);
  });
});

describe('runLinks', () => {
  const runs = [
    { id: 'orig' },
    { id: 'r2', replay_of: 'runs/orig' },
    { id: 'r1', replay_of: '/tmp/x/runs/orig' },
    { id: 's1', shrunk_from: 'runs/orig' },
    { id: 's1-replay', replay_of: 'runs/s1' },
    { id: 'other', replay_of: 'runs/elsewhere' },
  ];

  it('lists the replays and shrunk runs made from a run, oldest first', () => {
    expect(runLinks('orig', runs)).toEqual({ replayOf: null, shrunkFrom: null, replays: ['r1', 'r2'], shrunk: ['s1'] });
  });

  it('names the origin of a replay or a shrunk run, and whether it is listed', () => {
    expect(runLinks('r1', runs).replayOf).toEqual({ id: 'orig', known: true });
    expect(runLinks('s1', runs)).toEqual({
      replayOf: null,
      shrunkFrom: { id: 'orig', known: true },
      replays: ['s1-replay'],
      shrunk: [],
    });
    expect(runLinks('other', runs).replayOf).toEqual({ id: 'elsewhere', known: false });
  });

  it('has nothing to show for a plain run, an unknown one or no list', () => {
    const plain = runLinks('s1-replay', [{ id: 's1-replay' }]);
    expect(hasLinks(plain)).toBe(false);
    expect(hasLinks(runLinks('nope', runs))).toBe(false);
    expect(hasLinks(runLinks('orig', null))).toBe(false);
    expect(hasLinks(runLinks('orig', runs))).toBe(true);
  });

  it('does not count a run as made from itself', () => {
    expect(runLinks('loop', [{ id: 'loop', replay_of: 'runs/loop' }]).replays).toEqual([]);
  });
});
