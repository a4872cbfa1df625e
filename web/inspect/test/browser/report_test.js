// The static report mode of the UI: dist/report/ with a report-data.js beside its index.html,
// opened from file:// in Chromium with no server. The data is what `marrowtide inspect`
// answers for a fixture run (the form `marrowtide report` writes), with some steps and
// pictures left out as a report may do.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { failingRun, writeRun } from '../fixtures.js';
import { launchBrowser, openPage, startServer } from './harness.js';

const kReportUi = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist', 'report');
const kRun = '20260301-101700';
const kLeftOut = new Set([7]); // a step the report does not carry
const kShotDir = process.env.MT_SCREENSHOT_DIR ?? '/tmp';

let tmp;
let out;
let browser;

async function getJson(origin, p) {
  const res = await fetch(`${origin}${p}`, { headers: { Accept: 'application/json' } });
  assert.equal(res.status, 200, p);
  return res.json();
}

// Copies the report UI and writes report-data.js from the server's answers.
async function buildReport(origin, runsDir) {
  fs.cpSync(kReportUi, out, { recursive: true });
  const run = await getJson(origin, `/api/runs/${kRun}`);
  const steps = {};
  const screenshots = {};
  fs.mkdirSync(path.join(out, 'pictures'));
  for (const s of run.steps) {
    if (kLeftOut.has(s.index)) continue;
    steps[s.index] = await getJson(origin, `/api/runs/${kRun}/steps/${s.index}`);
    for (const suffix of ['', '-after']) {
      const name = `step-${String(s.index).padStart(5, '0')}${suffix}.png`;
      const file = path.join(runsDir, kRun, 'screenshots', name);
      if (!fs.existsSync(file) || s.index > 6) continue; // pictures for the first steps only
      fs.copyFileSync(file, path.join(out, 'pictures', name));
      screenshots[`/api/runs/${kRun}/screenshots/${name}`] = `pictures/${name}`;
    }
  }
  fs.writeFileSync(path.join(out, 'report-data.js'), `window.__MARROWTIDE_REPORT__ = ${JSON.stringify({ run, steps, screenshots })};\n`);
}

before(async () => {
  assert.ok(fs.existsSync(path.join(kReportUi, 'index.html')), `no report UI in ${kReportUi}: npm run build`);
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mt-report-'));
  const runsDir = path.join(tmp, 'runs');
  fs.mkdirSync(runsDir);
  writeRun(runsDir, kRun, failingRun());
  out = path.join(tmp, 'report');
  const server = await startServer(runsDir);
  try {
    await buildReport(server.origin, runsDir);
  } finally {
    await server.stop();
  }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (tmp && !process.env.MT_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
});

const squash = (t) => t.replace(/\s+/g, ' ').trim();

describe('static report', () => {
  it('opens from file:// on the run at its first failure, with no server and nothing fetched from elsewhere', async () => {
    const p = await openPage(browser, out);
    const { page } = p;
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    try {
      const index = pathToFileURL(path.join(out, 'index.html')).href;
      await page.goto(index);
      await page.waitForURL(`${index}#/runs/${kRun}/steps/5`);
      assert.equal(await page.title(), 'marrowtide report: examples/todo/spec.ts');
      await page.waitForFunction(() => document.querySelector('section[aria-label="failures"]')?.textContent.includes('step 11 after tap "Add" (#add)'));
      const failures = (await page.locator('section[aria-label="failures"] li').allInnerTexts()).map(squash);
      assert.deepEqual(failures, [
        'VIOLATED counter_matches_list step 5 after tap "Add" (#add)',
        'VIOLATED draft_clears_after_enter step 9 after press enter',
        'VIOLATED no_uncaught_exception step 11 after tap "Add" (#add) TypeError: todos[i] is undefined',
      ]);
      assert.equal(await page.locator('.toolbar a', { hasText: 'runs' }).count(), 0, 'a report has no run list to go back to');

      // the pictures of the report, from its own files
      const img = page.locator('section[aria-label="state before"] .shot img');
      await page.waitForFunction(() => document.querySelector('section[aria-label="state before"] .shot img')?.naturalWidth === 1080);
      assert.equal(await img.getAttribute('src'), 'pictures/step-00005.png');
      await page.screenshot({ path: path.join(kShotDir, 'mt-report.png') });

      // the explanation, and the keys
      const beforePanel = page.locator('section[aria-label="state before"]');
      await beforePanel.locator('[role="tab"]', { hasText: 'Violations' }).click();
      await page.waitForFunction(() => document.querySelector('.explanation-predicate')?.textContent.includes('snap().counter'));
      await page.keyboard.press('.');
      await page.waitForURL(`${index}#/runs/${kRun}/steps/9`);
      await page.keyboard.press(',');
      await page.waitForURL(`${index}#/runs/${kRun}/steps/5`);
      await page.keyboard.press('k');
      await page.waitForURL(`${index}#/runs/${kRun}/steps/4`);
      await page.locator('.step-row.selected .marker-cause').waitFor(); // step 4 led into a failure

      // a step the report does not carry, and a picture it does not have
      await page.goto(`${index}#/runs/${kRun}/steps/7`);
      await page.waitForFunction(() => document.querySelector('.step-row.selected .step-details')?.textContent.includes('step could not be loaded'));
      await beforePanel.locator('[role="tab"]', { hasText: 'Screenshot' }).click();
      await page.waitForFunction(() => document.querySelector('section[aria-label="state before"] .notice')?.textContent === 'no screenshot');

      assert.deepEqual(requests.filter((u) => !u.startsWith('file://')), [], 'only the report\'s own files are read');
      assert.deepEqual(p.problems, [], 'page reported errors');
    } finally {
      await p.close();
    }
  });
});
