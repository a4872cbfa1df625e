import { describe, expect, it } from 'vitest';
import { StepLoader } from './step_loader.js';

// A fetch whose answers the test releases by hand.
function manualFetch() {
  const calls = [];
  const fetchStep = (pos) =>
    new Promise((resolve, reject) => {
      calls.push({ pos, resolve, reject });
    });
  return { calls, fetchStep };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('StepLoader', () => {
  it('keeps at most `concurrency` requests in flight', async () => {
    const { calls, fetchStep } = manualFetch();
    const loader = new StepLoader({ count: 10, fetchStep, onUpdate: () => {}, concurrency: 3 });
    loader.start();
    expect(calls.map((c) => c.pos)).toEqual([0, 1, 2]);
    calls[1].resolve({ step: 2 });
    await tick();
    expect(calls.map((c) => c.pos)).toEqual([0, 1, 2, 3]);
    loader.stop();
  });

  it('loads prioritized steps next and reports them at once', async () => {
    const { calls, fetchStep } = manualFetch();
    const updates = [];
    const loader = new StepLoader({ count: 100, fetchStep, onUpdate: (r, done) => updates.push([r[99], done]), concurrency: 1, flushMillis: 10000 });
    loader.start();
    loader.prioritize(99, 98);
    calls[0].resolve({ step: 1 });
    await tick();
    expect(calls[1].pos).toBe(99);
    calls[1].resolve({ step: 100 });
    await tick();
    expect(calls[2].pos).toBe(98);
    expect(updates).toEqual([[{ step: 100 }, false]]);
    loader.stop();
  });

  it('counts failed steps as missing and reports completion once all are settled', async () => {
    let last = null;
    const fetchStep = async (pos) => {
      if (pos === 1) throw new Error('request failed: 500');
      return { step: pos + 1 };
    };
    const loader = new StepLoader({ count: 3, fetchStep, onUpdate: (records, done) => (last = { records, done }) });
    loader.start();
    await tick();
    await tick();
    expect(last).toEqual({ records: [{ step: 1 }, null, { step: 3 }], done: true });
  });

  it('reports nothing after stop', async () => {
    const { calls, fetchStep } = manualFetch();
    let updates = 0;
    const loader = new StepLoader({ count: 2, fetchStep, onUpdate: () => updates++, flushMillis: 0 });
    loader.start();
    loader.stop();
    calls[0].resolve({});
    calls[1].resolve({});
    await new Promise((r) => setTimeout(r, 5));
    expect(updates).toBe(0);
  });

  it('reports an empty run as complete', () => {
    let done = false;
    new StepLoader({ count: 0, fetchStep: () => null, onUpdate: (_, d) => (done = d) }).start();
    expect(done).toBe(true);
  });

  it('extends to the steps a growing run adds, keeping what it loaded', async () => {
    const { calls, fetchStep } = manualFetch();
    const updates = [];
    const loader = new StepLoader({ count: 2, fetchStep, onUpdate: (r, done) => updates.push([r.length, done]), concurrency: 4, flushMillis: 0 });
    loader.start();
    calls[0].resolve({ step: 1 });
    calls[1].resolve({ step: 2 });
    await tick();
    expect(updates.at(-1)).toEqual([2, true]);
    loader.extend(4);
    expect(updates.at(-1)).toEqual([4, false]);
    expect(calls.map((c) => c.pos)).toEqual([0, 1, 2, 3]);
    loader.extend(3); // smaller: nothing
    calls[2].resolve({ step: 3 });
    calls[3].resolve({ step: 4 });
    await tick();
    expect(updates.at(-1)).toEqual([4, true]);
    loader.stop();
    loader.extend(9);
    expect(calls.length).toBe(4);
  });
});
