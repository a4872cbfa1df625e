import { describe, expect, it } from 'vitest';
import { runOutcome, runState, violatedPropertiesText } from './outcome.js';

describe('run states', () => {
  it.each([
    ['a run being written', { in_progress: true }, { label: 'in progress', tone: 'progress', reason: '' }],
    ['a finished run of before outcomes', { in_progress: false }, null],
    ['a completed run', { outcome: { status: 'completed', violated: ['a'] } }, null],
    ['an aborted run, with its error', { outcome: { status: 'aborted', error: 'step 12 action: browser lost' } }, { label: 'aborted', tone: 'aborted', reason: 'step 12 action: browser lost' }],
    ['an interrupted run', { outcome: { status: 'interrupted' } }, { label: 'interrupted', tone: 'interrupted', reason: '' }],
    ['a stopped run', { outcome: { status: 'stopped' } }, { label: 'stopped', tone: 'stopped', reason: '' }],
    ['a status from a newer program', { outcome: { status: 'paused' } }, { label: 'paused', tone: 'neutral', reason: '' }],
    // the detail carries meta.json too: its outcome counts when the summary has none
    ['an outcome in meta only', { meta: { outcome: { status: 'interrupted' } } }, { label: 'interrupted', tone: 'interrupted', reason: '' }],
    // an outcome says more than a missing ended_at
    ['an outcome without ended_at', { in_progress: true, outcome: { status: 'aborted', error: 'x' } }, { label: 'aborted', tone: 'aborted', reason: 'x' }],
    ['a malformed outcome', { in_progress: false, outcome: 'aborted' }, null],
  ])('%s', (_, run, want) => {
    expect(runState(run)).toEqual(want);
  });

  it('read the outcome from the summary first', () => {
    expect(runOutcome({ outcome: { status: 'stopped' }, meta: { outcome: { status: 'aborted' } } }).status).toBe('stopped');
    expect(runOutcome({ outcome: { status: '' } })).toBeNull();
  });

  it('count the violated properties', () => {
    expect(violatedPropertiesText({ violated_properties: ['a', 'b', 'c'] })).toBe('3 properties');
    expect(violatedPropertiesText({ violated_properties: ['a'] })).toBe('1 property');
    expect(violatedPropertiesText({ violation_count: 3 })).toBe('');
  });
});
