// Runs the server could read only in part, against the real `marrowtide inspect`: a trace
// with lines that do not decode and a run whose meta.json does not. Both stay listed, and
// their pages say what could not be read.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { appendSteps, smallRun, writeRun } from '../fixtures.js';
import { servedRuns } from './harness.js';

const kLines = '20260301-120000';
const kMeta = '20260301-120500';

const served = servedRuns('mt-inspect-troubles-', (runsDir) => {
  const run = smallRun();
  writeRun(runsDir, kLines, run);
  // Lines 4 and 5 are no step; the torn last line is a line still being written.
  const trace = path.join(runsDir, kLines, 'trace.jsonl');
  fs.appendFileSync(trace, '{"step":4,,}\nnot json at all\n');
  appendSteps(runsDir, kLines, [{ step: 6, timestamp: run.steps[2].timestamp, screen: 'Home' }]);
  fs.appendFileSync(trace, '{"step":7,"timest');
  writeRun(runsDir, kMeta, smallRun());
  fs.writeFileSync(path.join(runsDir, kMeta, 'meta.json'), '{"seed": 7, "started_at": ');
});
const { url, withPage } = served;
const squash = (t) => t.replace(/\s+/g, ' ').trim();

describe('runs read in part', () => {
  it('a run with unreadable lines shows its readable steps and says how many were skipped', async () => {
    await withPage(async ({ page }) => {
      await page.goto(url(`/runs/${kLines}/steps/4`));
      const notice = page.locator('.notice.run-troubles');
      await notice.waitFor();
      assert.equal(squash(await notice.innerText()), '2 unreadable lines (trace.jsonl: the first one is line 4)');
      await page.waitForFunction(() => document.querySelector('.toolbar')?.textContent.includes('step 4 / 4'));
      assert.match(squash(await page.locator('.step-row.selected .step-line').first().innerText()), /^6\. .*Home/);
    });
  });

  it('a run with an unreadable meta.json is listed by its name with the reason', async () => {
    await withPage(async ({ page }) => {
      await page.goto(url('/'));
      const row = page.locator('table.runs tbody tr', { hasText: kMeta });
      await row.waitFor();
      const chip = row.locator('.chip-trouble');
      assert.equal(await chip.innerText(), 'unreadable meta.json');
      assert.match(await chip.getAttribute('title'), /^decode meta: /);
      assert.equal(await page.locator('table.runs tbody tr', { hasText: '2 unreadable lines' }).count(), 1);
      await row.locator(`a[href="/runs/${kMeta}"]`).click();
      const notice = page.locator('.notice.run-troubles');
      await notice.waitFor();
      assert.match(squash(await notice.innerText()), /^unreadable meta\.json \(decode meta: .+\)$/);
      await page.waitForFunction(() => document.querySelector('.toolbar')?.textContent.includes('step 1 / 3'));
    });
  });
});
