// `marrowtide report` end to end: the real program records a run of the todo demo in
// Chromium (bounded by steps, so what it finds does not depend on the machine's speed), writes
// its static report, and the report opens from file:// with no server, showing each violated
// property at the step the run's end block names, with that step's pictures.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage } from './harness.js';

const kRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..');
const kBin = path.resolve(kRoot, 'web', 'inspect', process.env.MARROWTIDE_BIN ?? '../../build/src/cli/marrowtide');
// The three bugs the demo plants, all found within these steps with this seed.
const kPlanted = ['active_filter_hides_done', 'counter_matches_list', 'no_uncaught_exception'];
const kMaxSteps = '100';
const kRunTimeoutMillis = 5 * 60 * 1000;

let tmp;
let out;
let runId;
let findings; // [{name, step, line}] from the end block, in its order
let browser;

// Runs the program; resolves with its status and output, or rejects when it outlives timeout.
function program(args, timeoutMillis) {
  return new Promise((resolve, reject) => {
    const child = spawn(kBin, args, { cwd: kRoot, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${args[0]} ran longer than ${timeoutMillis} ms; output:\n${stdout}\n${stderr}`));
    }, timeoutMillis);
    child.once('error', reject);
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

// "  NAME: first at step N, after ..." lines of the end block.
function endBlockFindings(stdout) {
  const block = stdout.split('\nviolated properties:\n')[1] ?? '';
  const found = [];
  for (const line of block.split('\n')) {
    const m = /^ {2}(\S+): first at step (\d+)/.exec(line);
    if (!m) break;
    found.push({ name: m[1], step: Number(m[2]), line });
  }
  return found;
}

before(async () => {
  assert.ok(fs.existsSync(kBin), `marrowtide binary not found at ${kBin}: build it or set MARROWTIDE_BIN`);
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mt-program-report-'));
  const runsDir = path.join(tmp, 'runs');
  const run = await program(
    ['test', '--platform', 'web', '--spec', path.join(kRoot, 'examples/todo/spec.ts'),
      '--bundle-id', pathToFileURL(path.join(kRoot, 'examples/todo/index.html')).href,
      '--seed', '7', '--max-steps', kMaxSteps, '--duration', '4m', '--output', runsDir],
    kRunTimeoutMillis,
  );
  assert.equal(run.code, 0, `test run failed:\n${run.stdout}\n${run.stderr}`);
  findings = endBlockFindings(run.stdout);
  assert.deepEqual(findings.map((f) => f.name).sort(), kPlanted, run.stdout);
  [runId] = fs.readdirSync(runsDir);

  out = path.join(tmp, 'report');
  const rep = await program(['report', path.join(runsDir, runId), '-o', out], 60_000);
  assert.equal(rep.code, 0, `report failed:\n${rep.stdout}\n${rep.stderr}`);
  assert.match(rep.stdout, new RegExp(`open: ${pathToFileURL(path.join(out, 'index.html')).href}\n`));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (tmp && !process.env.MT_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
});

const squash = (t) => t.replace(/\s+/g, ' ').trim();

// Waits until the pane shows `file`, loaded from the report's own files.
// (Right after a move to another step the pane may still show the last
// one's picture, loaded; a wait for any loaded picture would end there.)
async function expectPicture(page, pane, file) {
  const sel = `section[aria-label="${pane}"] .shot img`;
  await page
    .waitForFunction(([s, f]) => {
      const img = document.querySelector(s);
      return img?.getAttribute('src') === f && img.naturalWidth > 0;
    }, [sel, file], { timeout: 10_000 })
    .catch(() => {});  // the checks below say what it shows instead
  assert.equal(await page.locator(sel).getAttribute('src'), file);
  assert.ok(await page.locator(sel).evaluate((img) => img.naturalWidth > 0), `${file} did not load`);
}

describe('marrowtide report', () => {
  it('opens from file:// on the first failure and shows every violated property with its step and pictures', async () => {
    const p = await openPage(browser, out);
    const { page } = p;
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    try {
      const index = pathToFileURL(path.join(out, 'index.html')).href;
      const byStep = [...findings].sort((a, b) => a.step - b.step);
      await page.goto(index);
      await page.waitForURL(`${index}#/runs/${runId}/steps/${byStep[0].step}`);
      assert.equal(await page.title(), `marrowtide report: ${path.join(kRoot, 'examples/todo/spec.ts')}`);

      // the failures header: each property at the step the end block named, after its cause
      await page.waitForFunction((n) => document.querySelectorAll('section[aria-label="failures"] li').length === n, byStep.length);
      const rows = (await page.locator('section[aria-label="failures"] li').allInnerTexts()).map(squash);
      assert.equal(rows.length, byStep.length);
      for (const [i, f] of byStep.entries()) {
        const cause = /, after (.*) at step \d+(?:;|$)/.exec(f.line)?.[1];
        assert.ok(cause, f.line);
        assert.ok(rows[i].startsWith(`VIOLATED ${f.name} step ${f.step} after ${cause}`), `${rows[i]} (end block: ${f.line})`);
      }
      assert.match(rows.find((r) => r.includes('no_uncaught_exception')), /TypeError/);

      // each first violation with the picture of its state and of the state its cause left
      for (const [i, f] of byStep.entries()) {
        if (i > 0) {
          await page.keyboard.press('.');
          await page.waitForURL(`${index}#/runs/${runId}/steps/${f.step}`);
        }
        const name = `step-${String(f.step).padStart(5, '0')}`;
        await expectPicture(page, 'state before', `pictures/${name}.png`);
        await expectPicture(page, 'state after', `pictures/${name}-after.png`);
      }
      // the explanation of a violated always-property, in the state its cause led to
      const counter = findings.find((f) => f.name === 'counter_matches_list');
      await page.goto(`${index}#/runs/${runId}/steps/${counter.step - 1}`);
      const afterPane = page.locator('section[aria-label="state after"]');
      await afterPane.locator('[role="tab"]', { hasText: 'Violations' }).click();
      await page.waitForFunction(() => document.querySelector('section[aria-label="state after"] .explanation-predicate')?.textContent.length > 0);
      await expectPicture(page, 'state before', `pictures/step-${String(counter.step - 1).padStart(5, '0')}.png`);

      assert.deepEqual(requests.filter((u) => !u.startsWith('file://')), [], "only the report's own files are read");
      assert.deepEqual(p.problems, [], 'page reported errors');
    } finally {
      await p.close();
    }
  });
});
