// A stand-in for the inspection server's API, read straight from a runs directory, for
// developing the UI with the Vite dev server (MT_MOCK_RUNS=<dir> npm run dev) and for browser
// tests while no program build is at hand (MT_INSPECT_MOCK=1). It answers the same routes,
// shapes and error texts as the program; it keeps no cache.
import fs from 'node:fs';
import path from 'node:path';

const kIdPattern = /^[A-Za-z0-9._-]+$/;

function validId(id) {
  return kIdPattern.test(id) && id !== '.' && id !== '..';
}

function sendText(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'X-Content-Type-Options': 'nosniff' });
  res.end(`${text}\n`);
}

function sendJson(res, value) {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(`${JSON.stringify(value)}\n`);
}

function readLines(file) {
  try {
    return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '');
  } catch (err) {
    if (err.code === 'ENOENT') return [];
    throw err;
  }
}

function actionLabel(a) {
  switch (a.kind) {
    case 'Tap':
      if (a.selector) return a.selector;
      if (a.text) return a.text;
      return a.x || a.y ? `(${a.x ?? 0},${a.y ?? 0})` : '';
    case 'Wait':
      return a.duration_millis > 0 ? `${a.duration_millis}ms` : '';
    case 'Swipe': {
      const dx = (a.to_x ?? 0) - (a.from_x ?? 0);
      const dy = (a.to_y ?? 0) - (a.from_y ?? 0);
      if (Math.abs(dy) < Math.abs(dx)) return dx < 0 ? 'left' : 'right';
      return dy < 0 ? 'up' : 'down';
    }
    case 'PressKey':
      return a.key ?? '';
    case 'InputText':
      return JSON.stringify(a.text ?? '');
    default:
      return '';
  }
}

function stepSummary(step, firsts) {
  const s = { index: step.step, timestamp: step.timestamp };
  if (step.screen) s.screen = step.screen;
  if (step.action) {
    s.action_kind = step.action.kind;
    const label = actionLabel(step.action);
    if (label) s.action_label = label;
  }
  s.has_violations = (step.violations ?? []).length > 0;
  s.has_exceptions = (step.exceptions ?? []).length > 0;
  if (firsts.length > 0) s.first_violations = firsts;
  return s;
}

// Per step, the properties it violates for the first time (sorted); and all of them in the
// order of their first violation.
function firstViolations(steps) {
  const seen = new Set();
  const perStep = steps.map((step) => {
    const fresh = [...new Set(step.violations ?? [])].filter((n) => n && !seen.has(n)).sort();
    for (const n of fresh) seen.add(n);
    return fresh;
  });
  return { perStep, order: [...seen] };
}

function readRun(root, id) {
  const dir = path.join(root, id);
  const meta = JSON.parse(fs.readFileSync(path.join(dir, 'meta.json'), 'utf8'));
  const lines = readLines(path.join(dir, 'trace.jsonl'));
  const steps = lines.map((l) => JSON.parse(l));
  const ended = meta.ended_at ? Date.parse(meta.ended_at) - Date.parse(meta.started_at) : 0;
  const summary = {
    id,
    started_at: meta.started_at,
    ...(meta.ended_at ? { ended_at: meta.ended_at } : {}),
    spec_path: meta.spec_path,
    seed: meta.seed,
    platform: meta.platform,
    bundle_id: meta.bundle_id,
    duration_millis: Math.trunc(ended),
    step_count: steps.length,
    violation_count: steps.reduce((n, s) => n + (s.violations ?? []).length, 0),
    in_progress: !meta.ended_at,
  };
  const firsts = firstViolations(steps);
  if (firsts.order.length > 0) summary.violated_properties = firsts.order;
  if (meta.outcome) summary.outcome = meta.outcome;
  return { summary, meta, steps, lines, firsts: firsts.perStep };
}

function scan(root) {
  let entries;
  try {
    entries = fs.readdirSync(root, { withFileTypes: true });
  } catch (err) {
    if (err.code === 'ENOENT') return [];
    throw err;
  }
  const runs = [];
  for (const e of entries) {
    if (!e.isDirectory()) continue;
    try {
      runs.push(readRun(root, e.name).summary);
    } catch {
      // a run that cannot be read is left out
    }
  }
  return runs.sort((a, b) => Date.parse(b.started_at) - Date.parse(a.started_at));
}

// Server-sent "runs.changed" events: one per burst of entry changes in the runs directory,
// 200 ms after its first change; "run.changed" with the run's id for writes inside a run
// directory, likewise; ": ping" every 15 seconds.
function serveEvents(root, req, res) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
  res.flushHeaders();
  let timer = null;
  const written = new Set();
  let writtenTimer = null;
  const runWatchers = new Map();
  const announceWrite = (id) => {
    written.add(id);
    writtenTimer ??= setTimeout(() => {
      writtenTimer = null;
      for (const w of written) res.write(`event: run.changed\ndata: ${JSON.stringify({ type: 'run.changed', id: w })}\n\n`);
      written.clear();
    }, 200);
  };
  const watchRun = (name) => {
    if (!validId(name) || runWatchers.has(name)) return;
    try {
      runWatchers.set(name, fs.watch(path.join(root, name), () => announceWrite(name)));
    } catch {
      // not a directory, or gone again
    }
  };
  let watcher = null;
  try {
    for (const e of fs.readdirSync(root, { withFileTypes: true })) if (e.isDirectory()) watchRun(e.name);
    watcher = fs.watch(root, (event, name) => {
      if (event !== 'rename') return;
      if (name) {
        runWatchers.get(name)?.close();
        runWatchers.delete(name);
        watchRun(name);
      }
      if (timer) return;
      timer = setTimeout(() => {
        timer = null;
        res.write('event: runs.changed\ndata: {"type":"runs.changed"}\n\n');
      }, 200);
    });
  } catch {
    // a missing runs directory gives a stream with heartbeats only
  }
  const ping = setInterval(() => res.write(': ping\n\n'), 15000);
  req.on('close', () => {
    clearInterval(ping);
    clearTimeout(timer);
    clearTimeout(writtenTimer);
    watcher?.close();
    for (const w of runWatchers.values()) w.close();
  });
}

function serveRunsTree(root, rest, res) {
  let m;
  if (rest === '') return sendJson(res, scan(root));
  if ((m = /^([a-zA-Z0-9._-]+)\/steps\/([^/]+)$/.exec(rest))) {
    if (!/^-?[0-9]+$/.test(m[2])) return sendText(res, 400, 'step index must be numeric');
    if (!validId(m[1])) return sendText(res, 404, 'run not found');
    let run;
    try {
      run = readRun(root, m[1]);
    } catch (err) {
      return err.code === 'ENOENT' ? sendText(res, 404, 'run not found') : sendText(res, 500, err.message);
    }
    const pos = run.steps.findIndex((s) => s.step === Number(m[2]));
    if (pos < 0) return sendText(res, 404, 'step not found');
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(`${run.lines[pos]}\n`);
  }
  if ((m = /^([a-zA-Z0-9._-]+)\/screenshots\/([a-zA-Z0-9._-]+\.png)$/.exec(rest))) {
    if (!validId(m[1])) return sendText(res, 404, 'run not found');
    const file = path.join(root, m[1], 'screenshots', m[2]);
    if (!fs.existsSync(file)) return sendText(res, 404, '404 page not found');
    res.writeHead(200, { 'Content-Type': 'image/png' });
    return fs.createReadStream(file).pipe(res);
  }
  if ((m = /^([a-zA-Z0-9._-]+)\/?$/.exec(rest))) {
    if (!validId(m[1])) return sendText(res, 404, 'run not found');
    try {
      const run = readRun(root, m[1]);
      return sendJson(res, { ...run.summary, meta: run.meta, steps: run.steps.map((s, i) => stepSummary(s, run.firsts[i])) });
    } catch (err) {
      return err.code === 'ENOENT' ? sendText(res, 404, 'run not found') : sendText(res, 500, err.message);
    }
  }
  return sendText(res, 404, '404 page not found');
}

// Connect-style handler: answers /api/ paths, hands anything else to `next`.
export function mockApiHandler(root) {
  return (req, res, next) => {
    const url = new URL(req.url, 'http://localhost');
    const p = url.pathname;
    if (p === '/api/events') return serveEvents(root, req, res);
    if (p === '/api/runs' || p.startsWith('/api/runs/')) {
      if (req.method !== 'GET') return sendText(res, 405, 'method not allowed');
      return serveRunsTree(root, p === '/api/runs' ? '' : decodeURIComponent(p.slice('/api/runs/'.length)), res);
    }
    if (p.startsWith('/api/')) return sendText(res, 404, '404 page not found');
    return next();
  };
}

export function mockApiPlugin(root) {
  return {
    name: 'marrowtide-mock-api',
    configureServer(server) {
      server.middlewares.use(mockApiHandler(path.resolve(root)));
    },
  };
}
