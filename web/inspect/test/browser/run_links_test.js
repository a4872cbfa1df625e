// The links between a run, its replays and its shrunk runs, against the real
// `marrowtide inspect` (meta.json keys replay_of and shrunk_from).
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, it } from 'node:test';
import { smallRun, writeRun } from '../fixtures.js';
import { servedRuns } from './harness.js';

const kOriginal = '20260301-110000';
const kReplay = '20260301-110500';
const kShrunk = '20260301-111000';
const kOrphan = '20260301-111500';

function runWith(extra) {
  const run = smallRun();
  return { ...run, meta: { ...run.meta, ended_at: run.meta.started_at, ...extra } };
}

const served = servedRuns('mt-inspect-links-', (runsDir) => {
  writeRun(runsDir, kOriginal, runWith({}));
  writeRun(runsDir, kReplay, runWith({ replay_of: `runs/${kOriginal}` }));
  writeRun(runsDir, kShrunk, runWith({ shrunk_from: path.join(runsDir, kOriginal) + '/' }));
  writeRun(runsDir, kOrphan, runWith({ replay_of: 'elsewhere/20250101-000000' }));
});
const { url, withPage } = served;
const links = (page) => page.locator('nav.run-links');

describe('run links', () => {
  it('the API passes the keys through in the run list and the detail', async () => {
    const list = await (await fetch(url('/api/runs'))).json();
    const byId = Object.fromEntries(list.map((r) => [r.id, r]));
    assert.equal(byId[kReplay].replay_of, `runs/${kOriginal}`);
    assert.equal(byId[kShrunk].shrunk_from, path.join(served.runsDir, kOriginal) + '/');
    assert.equal('replay_of' in byId[kOriginal], false);
    const detail = await (await fetch(url(`/api/runs/${kReplay}`))).json();
    assert.equal(detail.meta.replay_of, `runs/${kOriginal}`);
  });

  it('an original lists its replays and shrunk runs, each a link there and back', async () => {
    await withPage(async ({ page }) => {
      await page.goto(url(`/runs/${kOriginal}`));
      await links(page).waitFor();
      assert.equal((await links(page).innerText()).replace(/\s+/g, ' ').trim(),
        `replays: ${kReplay} shrunk runs: ${kShrunk}`);
      await links(page).locator(`a[href="/runs/${kShrunk}"]`).click();
      await page.waitForURL(new RegExp(`/runs/${kShrunk}(/steps/1)?$`));
      await page.waitForFunction((id) => document.querySelector('nav.run-links')?.textContent.includes(`shrunk from ${id}`), kOriginal);
      await links(page).locator(`a[href="/runs/${kOriginal}"]`).click();
      await page.waitForURL(new RegExp(`/runs/${kOriginal}(/steps/1)?$`));
      await page.waitForFunction(() => document.querySelector('nav.run-links')?.textContent.includes('replays:'));
    });
  });

  it('names an origin that is not in this runs directory without linking it, and shows nothing for a plain run', async () => {
    await withPage(async ({ page }) => {
      await page.goto(url(`/runs/${kOrphan}`));
      await links(page).waitFor();
      assert.equal((await links(page).innerText()).trim(), 'replay of 20250101-000000');
      assert.equal(await links(page).locator('a').count(), 0);

      await page.goto(url(`/runs/${kReplay}`));
      await links(page).waitFor();
      assert.equal(await links(page).locator(`a[href="/runs/${kOriginal}"]`).count(), 1);
    });
  });
});
