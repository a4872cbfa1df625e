// Run directories for the browser tests, written the way a test run leaves them: meta.json,
// trace.jsonl with one step per line, and screenshots/step-NNNNN[-after].png.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const kCrcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = kCrcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A phone-sized picture: a coloured app bar, a pale body and a button near the bottom.
export function makePng(width, height, bar) {
  const row = 1 + width * 3;
  const raw = Buffer.alloc(row * height);
  for (let y = 0; y < height; y++) {
    raw[y * row] = 0;
    for (let x = 0; x < width; x++) {
      const inBar = y < height * 0.09;
      const inButton = y > height * 0.78 && y < height * 0.84 && x > width * 0.36 && x < width * 0.64;
      const [r, g, b] = inBar ? bar : inButton ? [60, 90, 200] : [236, 238, 242];
      raw.set([r, g, b], y * row + 1 + x * 3);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const kBase = Date.parse('2026-03-01T10:15:00Z');
const pred = (name) => ({ op: 'predicate', name });

function demoAction(i) {
  switch ((i - 1) % 8) {
    case 0:
      return { kind: 'Tap', selector: 'text:OK', resolved_bounds: { x: 390, y: 1500, width: 300, height: 120 }, tap_point: { x: 540, y: 1560 } };
    case 1:
      return { kind: 'Tap', x: 10, tap_point: { x: 10, y: 0 } };
    case 2:
      return { kind: 'Tap', selector: 'textPrefix:Log', resolved_bounds: { x: 100, y: 300, width: 880, height: 90 }, tap_point: { x: 540, y: 345 } };
    case 3:
      return { kind: 'InputText', text: 'hello world' };
    case 4:
      return { kind: 'Swipe', from_x: 540, from_y: 1500, to_x: 540, to_y: 400, duration_millis: 250 };
    case 5:
      return { kind: 'PressKey', key: 'back' };
    case 6:
      return { kind: 'Wait', duration_millis: 500 };
    default:
      return undefined;
  }
}

// 30 steps with every action kind, violations at 7 and 19, an exception at 9, metrics on
// all steps but 5, and no screenshot for step 3.
export function demoRun(count = 30) {
  const screens = ['Home', 'Cart', 'Settings'];
  const steps = [];
  for (let i = 1; i <= count; i++) {
    const violated = i === 7 || i === 19;
    const step = { step: i, timestamp: new Date(kBase + i * 700).toISOString(), screen: screens[i % 3] };
    step.snapshots = {
      screen: screens[i % 3],
      cart: { count: Math.floor(i / 3), items: Array.from({ length: Math.floor(i / 3) % 5 }, (_, k) => `item-${k}`), total: Math.floor(i / 3) * 2.5 },
      user: { name: 'ada', flags: {} },
    };
    const action = demoAction(i);
    if (action) step.action = action;
    if (i === 9) {
      step.exceptions = [
        { class: 'java.lang.IllegalStateException', message: 'cart empty', stack_trace: 'at Cart.total(Cart.kt:12)\nat CartView.render(CartView.kt:40)', unix_millis: kBase + i * 700 - 20 },
        { class: 'java.lang.RuntimeException', unix_millis: kBase + i * 700 - 10 },
      ];
    }
    if (violated) step.violations = ['cart_total_matches'];
    step.residuals = {
      cart_total_matches: violated ? { op: 'false' } : { op: 'true' },
      no_crash: { op: 'always', arg: pred('no_crash') },
      saved_eventually: i % 4 === 0 ? { op: 'true' } : { op: 'eventually', arg: pred('saved'), within: { amount: 4 - (i % 4), unit: 'steps' } },
    };
    if (i !== 5) step.metrics = { cpu_percent: 10 + ((i * 7) % 60) + 0.25, heap_bytes: (50 + i) * 1024 * 1024 };
    steps.push(step);
  }
  return {
    meta: meta({ spec: 'examples/todo/spec.ts', seed: 42, start: kBase, end: kBase + 21000 }),
    steps,
    screenshot: (i) => i !== 3,
    after: (i) => i !== 3 && steps[i - 1].action !== undefined,
  };
}

// Eight steps with coverage keys: home, cart, home, checkout, home, cart again, a new cart
// (one more row) and checkout again; no metrics.
export function coverageRun() {
  const screens = ['home', 'cart', 'home', 'checkout', 'home', 'cart', 'cart', 'checkout'];
  const hashes = ['1111', '2222', '1111', '3333', '1111', '2222', '4444', '3333'];
  const steps = screens.map((screen, k) => ({
    step: k + 1,
    timestamp: new Date(kBase + 120000 + k * 500).toISOString(),
    screen,
    snapshots: { screen },
    action: { kind: 'Tap', x: 10, y: 20, tap_point: { x: 10, y: 20 }, target: `Tap button#b${k % 3}` },
    state_key: `${screen} ${hashes[k].repeat(4)}`,
  }));
  return { meta: meta({ spec: 'examples/shop/spec.ts', seed: 3, start: kBase + 120000, end: kBase + 124000 }), steps, screenshot: () => false, after: () => false };
}

// A run still being written, with three steps and no metrics.
export function smallRun() {
  const steps = [1, 2, 3].map((i) => ({ step: i, timestamp: new Date(kBase + 60000 + i * 1000).toISOString(), screen: 'Login' }));
  return { meta: meta({ spec: 'specs/login.ts', seed: 7, start: kBase + 60000 }), steps, screenshot: () => false, after: () => false };
}

// A long run: `count` steps of taps with metrics, pictures only for the first and last step.
export function longRun(count) {
  const steps = [];
  for (let i = 1; i <= count; i++) {
    steps.push({
      step: i,
      timestamp: new Date(kBase - 3600000 + i * 250).toISOString(),
      screen: `Screen${i % 7}`,
      snapshots: { screen: `Screen${i % 7}`, counter: { value: i } },
      action: { kind: 'Tap', selector: `id:button_${i % 11}`, tap_point: { x: 100 + (i % 800), y: 200 + (i % 1500) } },
      ...(i % 1000 === 0 ? { violations: ['counter_bounded'] } : {}),
      residuals: { counter_bounded: i % 1000 === 0 ? { op: 'false' } : { op: 'always', arg: pred('counter_bounded') } },
      metrics: { cpu_percent: (i * 13) % 90, heap_bytes: (80 + (i % 300)) * 1024 * 1024 },
    });
  }
  return {
    meta: meta({ spec: 'specs/long.ts', seed: 1234567, start: kBase - 3600000, end: kBase - 3600000 + count * 250 }),
    steps,
    screenshot: (i) => i === 1 || i === count,
    after: () => false,
  };
}

// A todo page's hierarchy as the web driver reports it (picture pixels of 1080x1920).
const bounds = (left, top, right, bottom) => ({ left, top, right, bottom });
const kTodoPage = {
  elements: [
    { text: 'Todos Add buy milk ×', class: 'body', enabled: true, bounds: bounds(0, 0, 1080, 1920) },
    { resourceId: 'new-todo', class: 'input', clickable: true, enabled: true, bounds: bounds(40, 200, 800, 300) },
    { resourceId: 'add', text: 'Add', class: 'button', clickable: true, enabled: true, bounds: bounds(820, 200, 1040, 300) },
    { text: 'buy milk ×', class: 'li', enabled: true, bounds: bounds(40, 400, 1040, 500) },
    { description: 'Toggle buy milk', class: 'input', clickable: true, enabled: true, bounds: bounds(50, 420, 110, 480) },
    { text: '×', description: 'Remove buy milk', class: 'button', clickable: true, enabled: true, bounds: bounds(960, 410, 1030, 490) },
  ],
};

const tapAdd = { kind: 'Tap', x: 930, y: 250, tap_point: { x: 930, y: 250 } };
const kFailingActions = {
  1: { kind: 'InputText', text: 'buy milk', selector: 'id:new-todo', resolved_bounds: { x: 40, y: 200, width: 760, height: 100 }, tap_point: { x: 420, y: 250 } },
  2: tapAdd,
  3: { kind: 'Tap', selector: 'descPrefix:Toggle', resolved_bounds: { x: 50, y: 420, width: 60, height: 60 }, tap_point: { x: 80, y: 450 } },
  4: tapAdd,
  5: { kind: 'InputText', text: 'tea', selector: 'id:new-todo' },
  6: { kind: 'PressKey', key: 'enter' },
  7: { kind: 'Tap', x: 995, y: 450, tap_point: { x: 995, y: 450 } },
  8: { kind: 'PressKey', key: 'enter' },
  9: { kind: 'Wait', duration_millis: 500 },
  10: tapAdd,
  11: { kind: 'Tap', x: 80, y: 450, tap_point: { x: 80, y: 450 } },
};

// What the spec engine says about each property where it first failed.
const kExplanations = {
  5: {
    counter_matches_list: {
      kind: 'predicate',
      predicates: [{ source: '() => snap().counter === open().length', value: false }],
      extractors: [{ source: '(s) => s.snapshots.counter', current: '2', previous: '1' }],
    },
  },
  9: {
    draft_clears_after_enter: {
      kind: 'within',
      obligation: JSON.stringify({ op: 'eventually', arg: pred('draft_empty'), within: { amount: 1, unit: 'steps' } }),
      began_at_step: 8,
    },
  },
  11: { no_uncaught_exception: { kind: 'error', error: 'TypeError: todos[i] is undefined (examples/todo/spec.ts:31)' } },
};

// A web run whose always properties, once violated, stay so: counter_matches_list from step
// 5 (after step 4 tapped Add), draft_clears_after_enter from 9 (after the Enter of step 8)
// and no_uncaught_exception from 11 (after step 10 tapped Add), with explanations where they
// fail. It ended with an error at step 12. Every step has its hierarchy.
export function failingRun() {
  const firstAt = { counter_matches_list: 5, draft_clears_after_enter: 9, no_uncaught_exception: 11 };
  const steps = [];
  for (let i = 1; i <= 12; i++) {
    const step = { step: i, timestamp: new Date(kBase + 120000 + i * 400).toISOString(), screen: 'todos/all' };
    step.snapshots = { screen: 'todos/all', counter: Math.min(i, 2), draft: i === 5 ? 'tea' : '' };
    if (kFailingActions[i]) step.action = kFailingActions[i];
    if (i === 11) step.exceptions = [{ class: 'TypeError', message: 'todos[i] is undefined', stack_trace: 'at render (index.html:40)', unix_millis: kBase + 120000 + i * 400 - 5 }];
    const violated = Object.keys(firstAt).filter((name) => i >= firstAt[name]);
    if (violated.length) step.violations = violated;
    step.hierarchy = kTodoPage;
    step.residuals = {
      counter_matches_list: i >= 5 ? { op: 'false' } : { op: 'always', arg: pred('counter_matches_list') },
      draft_clears_after_enter: i >= 9 ? { op: 'false' } : { op: 'true' },
      no_uncaught_exception: i >= 11 ? { op: 'false' } : { op: 'always', arg: pred('no_uncaught_exception') },
    };
    if (kExplanations[i]) step.explanations = kExplanations[i];
    steps.push(step);
  }
  const m = meta({ spec: 'examples/todo/spec.ts', seed: 7, start: kBase + 120000, end: kBase + 125000 });
  m.platform = 'web';
  m.bundle_id = 'file:///todo/index.html';
  m.outcome = { status: 'aborted', error: 'step 12 action: browser connection lost', violated: Object.keys(firstAt) };
  return { meta: m, steps, screenshot: () => true, after: (i) => i < 12 };
}

// A run stopped by a signal after two steps.
export function interruptedRun() {
  const steps = [1, 2].map((i) => ({ step: i, timestamp: new Date(kBase + 180000 + i * 1000).toISOString(), screen: 'Home' }));
  const m = meta({ spec: 'specs/home.ts', seed: 3, start: kBase + 180000, end: kBase + 183000 });
  m.outcome = { status: 'interrupted' };
  return { meta: m, steps, screenshot: () => false, after: () => false };
}

function meta({ spec, seed, start, end }) {
  return {
    seed,
    spec_path: spec,
    bundle_sha256: 'ab'.repeat(32),
    platform: 'android',
    bundle_id: 'com.example.todo',
    started_at: new Date(start).toISOString(),
    ...(end ? { ended_at: new Date(end).toISOString() } : {}),
    marrowtide_version: '0.0.1',
  };
}

let pictures = null;

// Writes the run in a staging directory beside `root`, then renames it into place, so the
// run directory appears complete in one step (as one "runs.changed" change).
export function writeRun(root, id, run) {
  pictures ??= { before: makePng(1080, 1920, [46, 125, 50]), after: makePng(1080, 1920, [211, 47, 47]) };
  const staging = fs.mkdtempSync(path.join(path.dirname(root), '.staging-'));
  const dir = path.join(staging, id);
  fs.mkdirSync(path.join(dir, 'screenshots'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'meta.json'), JSON.stringify(run.meta, null, 2));
  fs.writeFileSync(path.join(dir, 'trace.jsonl'), run.steps.map((s) => `${JSON.stringify(s)}\n`).join(''));
  for (const s of run.steps) {
    const name = `step-${String(s.step).padStart(5, '0')}`;
    if (run.screenshot(s.step)) fs.writeFileSync(path.join(dir, 'screenshots', `${name}.png`), pictures.before);
    if (run.after(s.step)) fs.writeFileSync(path.join(dir, 'screenshots', `${name}-after.png`), pictures.after);
  }
  fs.renameSync(dir, path.join(root, id));
  fs.rmSync(staging, { recursive: true });
}

// Appends step lines to a run's trace, as a running test does.
export function appendSteps(root, id, steps) {
  fs.appendFileSync(path.join(root, id, 'trace.jsonl'), steps.map((s) => `${JSON.stringify(s)}\n`).join(''));
}

// Rewrites a run's meta.json in one rename, as the program's writer does.
export function rewriteMeta(root, id, value) {
  const file = path.join(root, id, 'meta.json');
  fs.writeFileSync(`${file}.tmp`, JSON.stringify(value, null, 2));
  fs.renameSync(`${file}.tmp`, file);
}
