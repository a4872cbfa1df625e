import { describe, expect, it } from 'vitest';
import { runTroubles } from './troubles.js';

describe('run troubles', () => {
  it.each([
    ['a run read whole', { unreadable_lines: 0 }, []],
    ['an answer from an older program', {}, []],
    ['one skipped line', { unreadable_lines: 1, first_unreadable_line: 4 }, [{ kind: 'lines', text: '1 unreadable line', detail: 'trace.jsonl: the first one is line 4' }]],
    ['several, without a line number', { unreadable_lines: 3 }, [{ kind: 'lines', text: '3 unreadable lines', detail: 'trace.jsonl' }]],
    ['a bad meta.json', { meta_error: 'decode meta: field seed: expected an integer' }, [{ kind: 'meta', text: 'unreadable meta.json', detail: 'decode meta: field seed: expected an integer' }]],
    ['a value of the wrong type', { unreadable_lines: 'many', meta_error: 5 }, []],
  ])('%s', (_, run, want) => {
    expect(runTroubles(run)).toEqual(want);
  });

  it('lists both, lines first', () => {
    expect(runTroubles({ unreadable_lines: 2, first_unreadable_line: 1, meta_error: 'x' }).map((t) => t.kind)).toEqual(['lines', 'meta']);
  });
});
