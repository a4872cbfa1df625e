// Starts `marrowtide inspect` (or, with MT_INSPECT_MOCK=1, the stand-in server) on a runs
// directory and drives the page in the system's Chromium. Pages collect console errors and
// uncaught exceptions; `expectClean` fails a test on any that it did not expect.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const kWebDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const kStartTimeoutMillis = 15000;

function findOnPath(names) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of names) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch {
        // not here
      }
    }
  }
  return null;
}

function serverCommand(runsDir) {
  if (process.env.MT_INSPECT_MOCK === '1') {
    return { file: process.execPath, args: [path.join(kWebDir, 'test', 'mock_server.js'), '-port', '0', runsDir] };
  }
  const bin = path.resolve(kWebDir, process.env.MARROWTIDE_BIN ?? '../../build/src/cli/marrowtide');
  if (!fs.existsSync(bin)) {
    throw new Error(`marrowtide binary not found at ${bin}: build it (make marrowtide) or set MARROWTIDE_BIN`);
  }
  return { file: bin, args: ['inspect', '--no-open', '-port', '0', runsDir] };
}

// Resolves with {url, stop} once the server has printed its "listening on" line.
export function startServer(runsDir) {
  const { file, args } = serverCommand(runsDir);
  const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`inspect did not start within ${kStartTimeoutMillis} ms; output:\n${output}`));
    }, kStartTimeoutMillis);
    const onData = (data) => {
      output += data;
      const m = /listening on (http:\/\/\S+)/.exec(output);
      if (!m) return;
      clearTimeout(timer);
      const url = new URL(m[1]);
      resolve({
        origin: url.origin,
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.once('exit', done);
            child.kill('SIGTERM');
          }),
      });
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (d) => (output += d));
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`inspect exited with ${code} before listening; output:\n${output}`));
    });
  });
}

export async function launchBrowser() {
  const executablePath = findOnPath(['chromium', 'chromium-browser', 'google-chrome']) ?? '/usr/bin/chromium';
  return chromium.launch({
    executablePath,
    headless: true,
    // Playwright adds --no-sandbox itself when the sandbox is off; it is needed only as root.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// Whether a failed load is a screenshot that the runs directory does not have: the page shows
// "no screenshot" for it, while Chromium still logs the failed load.
function isAbsentScreenshot(runsDir, where) {
  const m = /\/api\/runs\/([^/]+)\/screenshots\/([^/?]+)$/.exec(new URL(where, 'http://x').pathname);
  return m !== null && !fs.existsSync(path.join(runsDir, decodeURIComponent(m[1]), 'screenshots', decodeURIComponent(m[2])));
}

// A page in a fresh context. `allowFailedLoad` takes URL fragments whose failed loads a test
// provokes on purpose.
export async function openPage(browser, runsDir, { viewport = { width: 1280, height: 800 }, colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ viewport, colorScheme });
  const page = await context.newPage();
  const problems = [];
  const allowed = [];
  page.on('pageerror', (err) => problems.push(`uncaught: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const where = msg.location()?.url ?? '';
    const failedLoad = msg.text().startsWith('Failed to load resource');
    if (failedLoad && (allowed.some((part) => where.includes(part)) || isAbsentScreenshot(runsDir, where))) return;
    problems.push(`console error: ${msg.text()} (${where})`);
  });
  return {
    page,
    context,
    allowFailedLoad: (part) => allowed.push(part),
    problems,
    close: () => context.close(),
  };
}

// A runs directory in a fresh temporary folder, filled by fill(runsDir), served by the
// real program to one browser for the whole test file (the file's before and after
// hooks). withPage(fn) runs fn on a fresh page and fails on any error the page reported.
export function servedRuns(tmpPrefix, fill) {
  let tmp;
  let server;
  let browser;
  const served = {
    runsDir: '',
    url: (p) => `${server.origin}${p}`,
    async withPage(fn) {
      const p = await openPage(browser, served.runsDir, {});
      try {
        await fn(p);
        assert.deepEqual(p.problems, [], 'page reported errors');
      } finally {
        await p.close();
      }
    },
  };
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), tmpPrefix));
    served.runsDir = path.join(tmp, 'runs');
    fs.mkdirSync(served.runsDir);
    await fill(served.runsDir);
    server = await startServer(served.runsDir);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });
  return served;
}
