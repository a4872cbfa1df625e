// End-to-end tests of the inspection UI in Chromium against `marrowtide inspect` serving a
// fixture runs directory. Every page fails its test on an uncaught error or console error
// other than the failed loads a test provokes on purpose.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appendSteps, coverageRun, demoRun, failingRun, interruptedRun, longRun, makePng, rewriteMeta, smallRun, writeRun } from '../fixtures.js';
import { launchBrowser, openPage, startServer } from './harness.js';

const kDemo = '20260301-101500';
const kSmall = '20260301-101600';
const kLong = '20260301-091500';
const kFailing = '20260301-101700';
const kInterrupted = '20260301-101800';
const kCoverage = '20260301-101900';
const kLongSteps = 10000;
const kShotDir = process.env.MT_SCREENSHOT_DIR ?? '/tmp';

let tmp;
let runsDir;
let server;
let browser;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mt-inspect-'));
  runsDir = path.join(tmp, 'runs');
  fs.mkdirSync(runsDir);
  server = await startServer(runsDir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// Runs fn with a fresh page and fails on page problems afterwards.
async function withPage(options, fn) {
  const p = await openPage(browser, runsDir, options);
  try {
    await fn(p);
    assert.deepEqual(p.problems, [], 'page reported errors');
  } finally {
    await p.close();
  }
}

const url = (p) => `${server.origin}${p}`;
const text = (page, selector) => page.locator(selector).first().innerText();
const stepUrl = (id, n) => new RegExp(`/runs/${id}/steps/${n}$`);

async function waitForText(page, selector, wanted, timeout = 5000) {
  await page.waitForFunction(
    ([s, w]) => [...document.querySelectorAll(s)].some((el) => el.textContent.includes(w)),
    [selector, wanted],
    { timeout },
  );
}

// Waits until some step row reads `wanted` (words as shown, one space between).
async function waitForRow(page, wanted, timeout = 5000) {
  await page.waitForFunction(
    (w) => [...document.querySelectorAll('.step-row .step-line')].some((el) => el.innerText.replace(/\s+/g, ' ').includes(w)),
    wanted,
    { timeout },
  );
}

async function toolbarStep(page) {
  return (await page.locator('.toolbar .mono', { hasText: /^step / }).innerText()).trim();
}

describe('runs list', () => {
  it('starts empty and shows runs created while it is open, without a reload', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url('/'));
      await waitForText(page, '.notice', 'no runs yet. run `marrowtide test` to produce some.');
      assert.equal(await page.title(), 'marrowtide inspect');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      const assets = await page.evaluate(() => [...document.querySelectorAll('script[src], link[rel="stylesheet"]')].map((e) => e.getAttribute('src') ?? e.getAttribute('href')));
      assert.equal(assets.length, 2);
      assert.ok(assets.every((a) => /^\/assets\/[\w-]+\.(js|css)$/.test(a)), `assets: ${assets}`);
      await page.evaluate(() => (window.__sameDocument = true));

      writeRun(runsDir, kDemo, demoRun());
      const started = Date.now(); // the run directory appears in one rename, at the end of writeRun
      await page.locator('table.runs tbody tr').first().waitFor({ timeout: 3000 });
      console.log(`# a new run appeared in the list after ${Date.now() - started} ms`);

      writeRun(runsDir, kSmall, smallRun());
      writeRun(runsDir, kLong, longRun(kLongSteps));
      await page.waitForFunction(() => document.querySelectorAll('table.runs tbody tr').length === 3, null, { timeout: 5000 });
      assert.equal(await page.evaluate(() => window.__sameDocument), true, 'the page was reloaded');

      const headers = await page.locator('table.runs th').allInnerTexts();
      assert.deepEqual(headers.map((h) => h.trim()), ['started', 'spec', 'seed', 'platform', 'duration', 'steps', 'violations', '']);
      const rows = await page.locator('table.runs tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((td) => td.innerText.trim())));
      // newest first; the small run is in progress and has no duration yet; beside each
      // violation count the number of properties violated
      assert.deepEqual(rows.map((r) => r.slice(1)), [
        ['specs/login.ts', '7', 'android', '-', '3', '0', 'in progress'],
        ['examples/todo/spec.ts', '42', 'android', '21.0s', '30', '2 1 property', ''],
        ['specs/long.ts', '1234567', 'android', '41m40s', '10000', '10 1 property', ''],
      ]);
      assert.equal(await page.locator('.chip-violation').count(), 2);
      const link = page.locator('table.runs tbody tr').nth(1).locator('a');
      assert.equal(await link.getAttribute('href'), `/runs/${kDemo}`);
      assert.equal((await link.innerText()).trim(), new Date('2026-03-01T10:15:00Z').toLocaleString());

      writeRun(runsDir, kFailing, failingRun());
      writeRun(runsDir, kInterrupted, interruptedRun());
      await page.waitForFunction(() => document.querySelectorAll('table.runs tbody tr').length === 5, null, { timeout: 5000 });
      // runs that ended badly say so, with the reason
      const ended = await page.locator('table.runs tbody tr').evaluateAll((trs) => trs.slice(0, 2).map((tr) => [...tr.cells].slice(1).map((td) => td.innerText.replace(/\s+/g, ' ').trim())));
      assert.deepEqual(ended, [
        ['specs/home.ts', '3', 'android', '3.0s', '2', '0', 'interrupted'],
        ['examples/todo/spec.ts', '7', 'web', '5.0s', '12', '14 3 properties', 'aborted step 12 action: browser connection lost'],
      ]);
      assert.equal(await page.locator('.violated-properties').nth(0).getAttribute('title'), 'counter_matches_list, draft_clears_after_enter, no_uncaught_exception');
    });
  });
});

describe('run detail', () => {
  it('opens a run at step 1 and moves with the step keys, one history entry per move', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url('/'));
      await page.locator(`a[href="/runs/${kDemo}"]`).click();
      await page.waitForURL(stepUrl(kDemo, 1));
      assert.equal(await toolbarStep(page), 'step 1 / 30');
      await waitForText(page, '.toolbar', 'examples/todo/spec.ts seed=42');

      const moves = [
        ['j', 2],
        ['ArrowRight', 3],
        ['Shift+ArrowRight', 13],
        ['k', 12],
        ['ArrowLeft', 11],
        ['Shift+J', 21],
        ['Shift+ArrowRight', 30], // capped at the count
        ['Shift+ArrowLeft', 20],
        ['g', 1],
        ['Shift+ArrowLeft', 1], // nothing below 1
        ['G', 30],
        ['g', 1],
        ['.', 7],
        ['ArrowDown', 8],
        ['ArrowUp', 7],
      ];
      for (const [key, want] of moves) {
        await page.keyboard.press(key);
        await page.waitForURL(stepUrl(kDemo, want), { timeout: 3000 });
        await waitForText(page, '.toolbar', `step ${want} / 30`);
      }
      // step 19 violates the same property again: no property becomes violated after 7
      await page.keyboard.press('.');
      await page.waitForTimeout(100);
      assert.match(page.url(), stepUrl(kDemo, 7));
      assert.equal((await text(page, '.step-row.selected .step-index')).trim(), '7.');

      await page.goBack();
      await page.waitForURL(stepUrl(kDemo, 8));
      await page.goBack();
      await page.waitForURL(stepUrl(kDemo, 7));
      await page.goBack();
      await page.waitForURL(stepUrl(kDemo, 1));
    });
  });

  it('moves in the step list with its own keys and by clicking a row', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kDemo}/steps/4`));
      await page.locator('.step-row.selected').waitFor();
      assert.equal((await text(page, '.step-row.selected .step-line')).replace(/\s+/g, ' ').trim(), '4. Type "hello world" 00:02.100');
      await waitForText(page, '.step-row.selected .step-details', 'Content hello world');
      await page.locator('.step-row', { hasText: '2.' }).first().click();
      await page.waitForURL(stepUrl(kDemo, 2));
      await waitForText(page, '.step-row.selected .step-details', 'Position 10.0, 0.0');
      await page.keyboard.press('ArrowDown');
      await page.waitForURL(stepUrl(kDemo, 3));
      // arrow right inside the list belongs to the list, not to the step keys
      await page.keyboard.press('ArrowRight');
      await page.waitForTimeout(100);
      assert.match(page.url(), stepUrl(kDemo, 3));
      await page.keyboard.press('End');
      await page.waitForURL(stepUrl(kDemo, 30));
      await page.keyboard.press('Home');
      await page.waitForURL(stepUrl(kDemo, 1));
    });
  });

  // The list gets shorter once the metrics lanes take their room, after it first scrolled.
  it('keeps the selected row wholly in view when a run opens at a late step', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kDemo}/steps/30`));
      await page.locator('section[aria-label="metrics"] svg[data-lane="HEAP"] path').waitFor();
      await waitForText(page, '.step-row.selected .step-details', 'Content');
      await page.waitForTimeout(100);
      const list = await page.locator('.step-list').boundingBox();
      const row = await page.locator('.step-row.selected').boundingBox();
      assert.ok(row.y >= list.y - 0.5 && row.y + row.height <= list.y + list.height + 0.5,
        `selected row ${JSON.stringify(row)} within the list ${JSON.stringify(list)}`);
    });
  });

  it('shows the screenshot with its tap, bounds and swipe overlays, and "no screenshot" when missing', async () => {
    await withPage({}, async ({ page, allowFailedLoad }) => {
      await page.goto(url(`/runs/${kDemo}/steps/1`));
      const before = page.locator('section[aria-label="state before"]');
      await before.locator('.shot img').waitFor();
      await page.waitForFunction(() => document.querySelector('.shot img')?.naturalWidth === 1080);
      assert.equal(await before.locator('.shot img').getAttribute('src'), `/api/runs/${kDemo}/screenshots/step-00001.png`);
      assert.equal(await before.locator('svg.overlay').getAttribute('viewBox'), '0 0 1080 1920');
      assert.equal(await before.locator('.overlay-tap circle').getAttribute('r'), '54');
      assert.equal(await before.locator('.overlay-tap circle').getAttribute('cx'), '540');
      const bounds = before.locator('rect.overlay-bounds');
      assert.deepEqual(await bounds.evaluate((r) => ['x', 'y', 'width', 'height'].map((a) => r.getAttribute(a))), ['390', '1500', '300', '120']);
      assert.equal(await bounds.evaluate((r) => getComputedStyle(r).strokeWidth), '5.4px');
      const after = page.locator('section[aria-label="state after"]');
      assert.equal(await after.locator('.shot img').getAttribute('src'), `/api/runs/${kDemo}/screenshots/step-00001-after.png`);
      assert.equal(await after.locator('svg.overlay').count(), 0);

      await page.keyboard.press('j');
      await page.keyboard.press('j');
      await page.waitForURL(stepUrl(kDemo, 3));
      await waitForText(page, 'section[aria-label="state before"] .notice', 'no screenshot');
      await waitForText(page, 'section[aria-label="state after"] .notice', 'no screenshot');

      await page.keyboard.press('j');
      await page.keyboard.press('j');
      await page.waitForURL(stepUrl(kDemo, 5));
      await before.locator('.overlay-swipe polygon').waitFor();
      assert.deepEqual(await before.locator('.overlay-swipe line').evaluate((l) => ['x1', 'y1', 'x2', 'y2'].map((a) => l.getAttribute(a))), ['540', '1500', '540', '400']);
      assert.equal(await before.locator('.overlay-tap').count(), 0);
    });
  });

  it('shows snapshots with change marks, properties with badges and residuals, and violations', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kDemo}/steps/3`));
      const before = page.locator('section[aria-label="state before"]');
      const tabs = before.locator('[role="tab"]');
      await tabs.first().waitFor();
      assert.deepEqual((await tabs.allInnerTexts()).map((t) => t.trim()), ['Screenshot', 'Snapshots', 'Properties', 'Violations0']);
      await tabs.first().focus();
      await page.keyboard.press('ArrowRight');
      assert.equal(await before.locator('[role="tab"][aria-selected="true"]').innerText(), 'Snapshots');
      assert.match(page.url(), stepUrl(kDemo, 3), 'arrow keys on tabs do not change the step');

      await before.locator('table.snapshots tr').first().waitFor();
      const rows = await before.locator('table.snapshots tr').evaluateAll((trs) =>
        trs.map((tr) => `${tr.cells[0].textContent.replace('●', '*')}=${tr.cells[1].textContent}${tr.title ? ` [${tr.title}]` : ''}`),
      );
      assert.deepEqual(rows, [
        '*cart.count=1 [was: 0]',
        '*cart.items=["item-0"] [was: []]',
        '*cart.total=2.5 [was: 0]',
        '*screen="Home" [was: "Settings"]',
        'user.flags={}',
        'user.name="ada"',
      ]);

      await page.keyboard.press('ArrowRight');
      const props = await before.locator('ul.properties li .property-head').allTextContents();
      assert.deepEqual(props.map((p) => p.replace(/\s+/g, ' ').trim()), ['pending no_crash', 'pending saved_eventually', 'holds cart_total_matches']);
      await before.locator('ul.properties li', { hasText: 'saved_eventually' }).locator('summary').click();
      await waitForText(page, 'section[aria-label="state before"] .residual code', 'eventually(pred(saved) within 1 steps)');

      await before.locator('[role="tab"][aria-selected="true"]').focus();
      await page.keyboard.press('End');
      await waitForText(page, 'section[aria-label="state before"] .notice', 'no violations');
      await before.locator('[role="tab"]', { hasText: 'Properties' }).click();
      await before.locator('button', { hasText: 'jump to first violation' }).click();
      await page.waitForURL(stepUrl(kDemo, 7));
      // the step's record may still be loading on a busy machine
      await waitForText(page, 'section[aria-label="state before"] [role="tab"]', 'Violations1');
      assert.equal(await before.locator('[role="tab"]', { hasText: 'Violations' }).innerText(), 'Violations1');
      await before.locator('[role="tab"]', { hasText: 'Violations' }).click();
      assert.deepEqual((await before.locator('ul.properties .property-head').allTextContents()).map((p) => p.replace(/\s+/g, ' ').trim()), ['violated cart_total_matches']);
      // the state after step 7 is that of step 8, which holds again
      const after = page.locator('section[aria-label="state after"]');
      await waitForText(page, 'section[aria-label="state after"] [role="tab"]', 'Violations0');
      assert.equal(await after.locator('[role="tab"]', { hasText: 'Violations' }).innerText(), 'Violations0');
    });
  });

  it('draws the metrics lanes and lists the exceptions of a step', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kDemo}/steps/9`));
      const metrics = page.locator('section[aria-label="metrics"]');
      await metrics.locator('svg[data-lane="HEAP"] path').waitFor();
      await waitForText(page, '.lane-scale', '80M'); // every step has loaded
      assert.deepEqual(await metrics.locator('.lane-scale').allInnerTexts(), ['80M\n0B', '100%\n0%']);
      assert.deepEqual(await metrics.locator('.axis span').allInnerTexts(), ['00:00', '00:04', '00:10', '00:15', '00:20']);
      // the missing metrics of step 5 break the line: two pieces (once every step has loaded;
      // the scale can show before the last records arrive on a busy machine)
      await page.waitForFunction(
        () => (document.querySelector('section[aria-label="metrics"] svg[data-lane="HEAP"] path')?.getAttribute('d') ?? '').match(/M/g)?.length === 2,
        null,
        { timeout: 5000 },
      ).catch(() => {});
      assert.equal((await metrics.locator('svg[data-lane="HEAP"] path').getAttribute('d')).match(/M/g).length, 2);

      const lane = metrics.locator('svg[data-lane="CPU"]');
      const box = await lane.boundingBox();
      await page.mouse.move(box.x + 1, box.y + box.height / 2);
      await waitForText(page, '.lane-hover', '17.3%');
      await waitForText(page, '.lane-hover', '51M');
      await page.mouse.click(box.x + box.width - 1, box.y + box.height / 2);
      await page.waitForURL(stepUrl(kDemo, 30));

      await page.goto(url(`/runs/${kDemo}/steps/9`));
      const first = metrics.locator('details.exception').first();
      await first.waitFor();
      assert.equal(await first.getAttribute('open'), '');
      const summaries = await metrics.locator('details.exception summary').allInnerTexts();
      assert.deepEqual(summaries.map((s) => s.trim()), [
        `java.lang.IllegalStateException: cart empty ${clock(Date.parse('2026-03-01T10:15:06.280Z'))}`,
        `java.lang.RuntimeException ${clock(Date.parse('2026-03-01T10:15:06.290Z'))}`,
      ]);
      assert.equal(await metrics.locator('details.exception pre').first().innerText(), 'at Cart.total(Cart.kt:12)\nat CartView.render(CartView.kt:40)');
      await page.keyboard.press('g');
      await waitForText(page, 'section[aria-label="metrics"] .exceptions', 'no exceptions');
      await metrics.locator('button', { hasText: 'jump to first exception' }).click();
      await page.waitForURL(stepUrl(kDemo, 9));
    });
  });

  it('draws the distinct-states curve and lists the states by first step; a click jumps there', async () => {
    // Written here and removed after, so the other tests see their three runs.
    writeRun(runsDir, kCoverage, coverageRun());
    try {
      await coverageChecks();
    } finally {
      fs.rmSync(path.join(runsDir, kCoverage), { recursive: true, force: true });
    }
  });

  const coverageChecks = () =>
    withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kCoverage}/steps/8`));
      const metrics = page.locator('section[aria-label="metrics"]');
      await metrics.locator('svg[data-lane="STATES"] path').waitFor();
      assert.equal(await metrics.locator('svg[data-lane="HEAP"]').count(), 0, 'no metrics lanes without metrics');
      assert.deepEqual(await metrics.locator('.lane-scale').allInnerTexts(), ['4\n0']);
      const states = metrics.locator('aside[aria-label="states"]');
      assert.equal((await states.locator('.states-head').innerText()).trim(), '4 states, 8 (state, target) pairs');
      const rows = (await states.locator('li').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
      assert.deepEqual(rows, ['1 home 111111', '2 cart 222222', '4 checkout 333333', '7 cart 444444']);
      // step 8 is in the checkout state
      assert.equal((await states.locator('li[aria-current] button').innerText()).replace(/\s+/g, ' ').trim(), '4 checkout 333333');
      await states.locator('button', { hasText: '444444' }).click();
      await page.waitForURL(stepUrl(kCoverage, 7));
      // hovering the curve tells how many states were known by then
      const box = await metrics.locator('svg[data-lane="STATES"]').boundingBox();
      await page.mouse.move(box.x + 1, box.y + box.height / 2);
      await waitForText(page, '.lane-hover', '1 states');
    });

  it('shows "no metrics" for a run without any', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kSmall}/steps/2`));
      await waitForText(page, 'section[aria-label="metrics"]', 'no metrics');
      assert.equal(await toolbarStep(page), 'step 2 / 3');
      assert.equal((await text(page, '.step-row.selected .step-line')).replace(/\s+/g, ' ').trim(), '2. Observe @ Login 00:01.000');
    });
  });
});

function clock(ms) {
  const d = new Date(ms);
  const p = (v, w = 2) => String(v).padStart(w, '0');
  return `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`;
}

const squash = (t) => t.replace(/\s+/g, ' ').trim();

describe('pointing at the cause', () => {
  it('marks the action that led into each first violation and names its target', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kFailing}/steps/1`));
      // Every row whose target is named by its step's hierarchy: each names
      // it once that step's record has loaded, in whatever order they come.
      for (const row of ['2. Click "Add" (#add)', '3. Click "Toggle buy milk"', '4. Click "Add" (#add)',
                         '7. Click "Remove buy milk"', '10. Click "Add" (#add)', '11. Click "Toggle buy milk"']) {
        await waitForRow(page, row, 15000);
      }
      const rows = await page.locator('.step-row .step-line').evaluateAll((els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
      // the elements the actions went to, as their step's hierarchy names them
      assert.deepEqual(rows.slice(0, 11).map((r) => r.replace(/ \d\d:\d\d\.\d\d\d$/, '')), [
        '1. Type "buy milk" into #new-todo',
        '2. Click "Add" (#add)',
        '3. Click "Toggle buy milk"',
        '4. Click "Add" (#add) CAUSE',
        '5. Type "tea" into #new-todo FIRST ●',
        '6. Press <enter/> ●',
        '7. Click "Remove buy milk" ●',
        '8. Press <enter/> CAUSE ●',
        '9. Wait <500ms/> FIRST ●',
        '10. Click "Add" (#add) CAUSE ●',
        '11. Click "Toggle buy milk" FIRST ! ●',
      ]);
      const causes = await page.locator('.step-row.cause .marker-cause').evaluateAll((els) => els.map((e) => e.title));
      assert.deepEqual(causes, [
        'led into the first violation of counter_matches_list',
        'led into the first violation of draft_clears_after_enter',
        'led into the first violation of no_uncaught_exception',
      ]);
      // the state after the causing action shows the violation with its explanation
      await page.goto(url(`/runs/${kFailing}/steps/4`));
      const after = page.locator('section[aria-label="state after"]');
      await after.locator('[role="tab"]', { hasText: 'Violations' }).click();
      await waitForText(page, 'section[aria-label="state after"] .explanation', 'snap().counter');
      const before = page.locator('section[aria-label="state before"]');
      assert.equal(await before.locator('[role="tab"]', { hasText: 'Violations' }).innerText(), 'Violations0');
    });
  });

  it('jumps with "." and "," between the steps where a property becomes violated, and the arrows move without the list', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kFailing}/steps/1`));
      await page.locator('.step-row.selected').waitFor();
      const moves = [
        ['.', 5],
        ['.', 9],
        ['.', 11],
        ['.', 11], // none after 11
        ['G', 12],
        [',', 11],
        [',', 9],
        [',', 5],
        [',', 5], // none before 5
        ['ArrowDown', 6],
        ['Shift+ArrowDown', 12],
        ['ArrowUp', 11],
      ];
      for (const [key, want] of moves) {
        await page.keyboard.press(key);
        await page.waitForURL(stepUrl(kFailing, want), { timeout: 3000 });
        await waitForText(page, '.toolbar', `step ${want} / 12`);
      }
      assert.equal(await page.evaluate(() => document.activeElement === document.body), true, 'the list never had focus');
    });
  });

  it('lists the failures above the steps, linking to where they show and to their cause', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kFailing}/steps/1`));
      const header = page.locator('section[aria-label="failures"]');
      await waitForText(page, 'section[aria-label="failures"]', 'step 11 after tap "Add" (#add)'); // the causing steps have loaded
      assert.equal(squash(await header.locator('.failures-title').innerText()), '3 properties violated');
      const items = (await header.locator('li').allInnerTexts()).map(squash);
      assert.deepEqual(items, [
        'VIOLATED counter_matches_list step 5 after tap "Add" (#add)',
        'VIOLATED draft_clears_after_enter step 9 after press enter',
        'VIOLATED no_uncaught_exception step 11 after tap "Add" (#add) TypeError: todos[i] is undefined',
      ]);
      await header.locator('li', { hasText: 'draft_clears_after_enter' }).locator('a.failure-step').click();
      await page.waitForURL(stepUrl(kFailing, 9));
      await header.locator('li', { hasText: 'draft_clears_after_enter' }).locator('a.failure-cause').click();
      await page.waitForURL(stepUrl(kFailing, 8));
      // a run without violations has no header
      await page.goto(url(`/runs/${kSmall}/steps/1`));
      await page.locator('.step-row.selected').waitFor();
      assert.equal(await page.locator('section[aria-label="failures"]').count(), 0);
    });
  });

  it('explains each violation in the property panel', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kFailing}/steps/5`));
      const before = page.locator('section[aria-label="state before"]');
      await before.locator('[role="tab"]', { hasText: 'Properties' }).click();
      const counter = before.locator('ul.properties li', { hasText: 'counter_matches_list' });
      await counter.locator('.explanation').waitFor();
      assert.equal(squash(await counter.locator('.explanation-title').innerText()), 'why (predicate)');
      assert.equal(squash(await counter.locator('.explanation-predicate').innerText()), '() => snap().counter === open().length returned false');
      assert.deepEqual(await counter.locator('table.explanation-extractors tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim()))), [
        ['extractor', 'current', 'previous'],
        ['(s) => s.snapshots.counter', '2', '1'],
      ]);

      // a later step, still violated: the explanation lives where it first failed
      await page.keyboard.press('j');
      await page.waitForURL(stepUrl(kFailing, 6));
      await before.locator('ul.properties li', { hasText: 'counter_matches_list' }).locator('button', { hasText: 'first violated at step 5' }).click();
      await page.waitForURL(stepUrl(kFailing, 5));

      // an expired obligation, with the step where it began
      await page.goto(url(`/runs/${kFailing}/steps/9`));
      await before.locator('[role="tab"]', { hasText: 'Violations' }).click();
      const draft = before.locator('ul.properties li', { hasText: 'draft_clears_after_enter' });
      await draft.locator('.explanation').waitFor();
      assert.equal(squash(await draft.locator('.explanation-obligation').innerText()), 'obligation eventually(pred(draft_empty) within 1 steps) began at step 8');
      await draft.locator('button', { hasText: 'began at step 8' }).click();
      await page.waitForURL(stepUrl(kFailing, 8));

      // a predicate that threw
      await page.goto(url(`/runs/${kFailing}/steps/11`));
      await before.locator('[role="tab"]', { hasText: 'Violations' }).click();
      await waitForText(page, 'section[aria-label="state before"] .explanation-error', 'TypeError: todos[i] is undefined (examples/todo/spec.ts:31)');
    });
  });

  it('shows the keys in a "?" overlay', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kFailing}/steps/2`));
      await page.locator('.step-row.selected').waitFor();
      await page.keyboard.press('?');
      const help = page.getByRole('dialog', { name: 'keys' });
      await help.waitFor();
      const keys = await help.locator('td.help-keys').allInnerTexts();
      assert.ok(keys.includes('.') && keys.includes(',') && keys.includes('?'), keys.join('|'));
      await waitForText(page, '.help', 'next step where a property becomes violated');
      await page.keyboard.press('j'); // the step keys rest while it shows
      await page.waitForTimeout(100);
      assert.match(page.url(), stepUrl(kFailing, 2));
      await page.keyboard.press('Escape');
      await help.waitFor({ state: 'detached' });
      await page.locator('.help-button').click();
      await help.waitFor();
      await page.keyboard.press('?');
      await help.waitFor({ state: 'detached' });
      await page.keyboard.press('j');
      await page.waitForURL(stepUrl(kFailing, 3));
    });
  });

  it('shows how a run ended on its page', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kFailing}/steps/1`));
      await waitForText(page, '.toolbar .run-state', 'aborted');
      assert.equal(squash(await page.locator('.toolbar .run-state').innerText()), 'aborted step 12 action: browser connection lost');
      await page.goto(url(`/runs/${kInterrupted}/steps/1`));
      await waitForText(page, '.toolbar .run-state', 'interrupted');
      await page.goto(url(`/runs/${kSmall}/steps/1`));
      await waitForText(page, '.toolbar .run-state', 'in progress');
      await page.goto(url(`/runs/${kDemo}/steps/1`));
      await page.locator('.step-row.selected').waitFor();
      assert.equal(await page.locator('.toolbar .run-state').count(), 0);
    });
  });
});

describe('live runs', () => {
  it('an open run and the list follow a run while it is written', async () => {
    const id = '20260301-102000';
    const run = failingRun();
    const { ended_at: endedAt, outcome, ...openMeta } = run.meta;
    const id2 = '20260301-102100';
    try {
      await followOpenRun(id, run, openMeta, endedAt, outcome);
      await followList(id2, run, openMeta);
    } finally {
      fs.rmSync(path.join(runsDir, id), { recursive: true, force: true });
      fs.rmSync(path.join(runsDir, id2), { recursive: true, force: true });
    }
  });
});

// An open run: new steps, its failures and its end show without a reload.
async function followOpenRun(id, run, openMeta, endedAt, outcome) {
  const all = run.steps;
  // the picture after step 3's action is taken at step 4: not there yet
  writeRun(runsDir, id, { ...run, meta: openMeta, steps: all.slice(0, 3), after: (i) => i < 3 });
  await withPage({}, async ({ page }) => {
    await page.goto(url(`/runs/${id}/steps/3`));
    await waitForText(page, '.toolbar', 'step 3 / 3');
    await waitForText(page, '.toolbar .run-state', 'in progress');
    await waitForText(page, 'section[aria-label="state after"] .notice', 'no screenshot');
    fs.writeFileSync(path.join(runsDir, id, 'screenshots', 'step-00003-after.png'), makePng(108, 192, [211, 47, 47]));
    appendSteps(runsDir, id, all.slice(3, 6));
    await waitForText(page, '.toolbar', 'step 3 / 6', 3000);
    await page.waitForFunction(() => document.querySelector('section[aria-label="state after"] .shot img')?.naturalWidth === 108, null, { timeout: 3000 });
    await waitForRow(page, '6. Press <enter/>', 3000);
    // what was there stays (the selected step, its loaded record); the new steps load
    assert.match(page.url(), stepUrl(id, 3));
    await waitForText(page, 'section[aria-label="failures"]', 'counter_matches_list step 5 after tap "Add" (#add)', 3000);
    await page.keyboard.press('.');
    await page.waitForURL(stepUrl(id, 5));

    appendSteps(runsDir, id, all.slice(6));
    rewriteMeta(runsDir, id, { ...openMeta, ended_at: endedAt, outcome });
    await waitForText(page, '.toolbar', 'step 5 / 12', 3000);
    await waitForText(page, '.toolbar .run-state', 'aborted', 3000);
  });
}

// The list: step counts and the chip follow too.
async function followList(id2, run, openMeta) {
  const all = run.steps;
  writeRun(runsDir, id2, { ...run, meta: { ...openMeta, started_at: '2026-03-01T10:21:00.000Z' }, steps: all.slice(0, 2) });
  await withPage({}, async ({ page }) => {
    await page.goto(url('/'));
    const row = page.locator('table.runs tbody tr').first();
    await waitForText(page, 'table.runs tbody tr', 'in progress');
    assert.equal(squash(await row.locator('td').nth(5).innerText()), '2');
    appendSteps(runsDir, id2, all.slice(2, 7));
    await page.waitForFunction(() => document.querySelector('table.runs tbody tr td:nth-child(6)')?.innerText.trim() === '7', null, { timeout: 4000 });
    rewriteMeta(runsDir, id2, { ...openMeta, started_at: '2026-03-01T10:21:00.000Z', ended_at: '2026-03-01T10:21:05.000Z', outcome: { status: 'completed' } });
    await page.waitForFunction(() => !document.querySelector('table.runs tbody tr')?.innerText.includes('in progress'), null, { timeout: 4000 });
    assert.equal(squash(await row.locator('td').nth(4).innerText()), '5.0s');
  });
}

describe('routes and failures', () => {
  it('clamps step numbers', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kDemo}`));
      await page.waitForURL(stepUrl(kDemo, 1));
      for (const n of ['0', 'x', '-2']) {
        await page.goto(url(`/runs/${kDemo}/steps/${n}`));
        await waitForText(page, '.toolbar', 'step 1 / 30');
        assert.match(page.url(), stepUrl(kDemo, n), 'the route stays as it is');
      }
      await page.goto(url(`/runs/${kDemo}/steps/999`));
      await page.waitForURL(stepUrl(kDemo, 30));
      assert.equal(await toolbarStep(page), 'step 30 / 30');
      await page.goBack();
      assert.doesNotMatch(page.url(), /steps\/999/, 'the capped route replaced the entry');
    });
  });

  it('reports a run that does not exist and an unknown route', async () => {
    await withPage({}, async ({ page, allowFailedLoad }) => {
      allowFailedLoad('/api/runs/nope');
      await page.goto(url('/runs/nope/steps/1'));
      await waitForText(page, '.notice', 'failed: request failed: 404 Not Found (/api/runs/nope)');
      await page.goto(url('/somewhere/else'));
      await waitForText(page, '.notice', 'not found');
    });
  });

  it('reports a failed run list', async () => {
    await withPage({}, async ({ page, allowFailedLoad }) => {
      allowFailedLoad('/api/runs');
      await page.route('**/api/runs', (route) => route.fulfill({ status: 500, body: 'read runs dir: permission denied\n' }));
      await page.goto(url('/'));
      await waitForText(page, '.notice', 'failed to load runs: request failed: 500 Internal Server Error (/api/runs)');
    });
  });

  it('loads the list once in a browser without event streams', async () => {
    await withPage({}, async ({ page }) => {
      await page.addInitScript(() => delete window.EventSource);
      await page.goto(url('/'));
      await page.waitForFunction(() => document.querySelectorAll('table.runs tbody tr').length === 5);
      assert.equal(await page.evaluate(() => typeof window.EventSource), 'undefined');
    });
  });

  it('shows steps that fail to load as missing, with pending properties', async () => {
    await withPage({}, async ({ page, allowFailedLoad }) => {
      allowFailedLoad(`/api/runs/${kDemo}/steps/7`);
      await page.route(`**/api/runs/${kDemo}/steps/7`, (route) => route.fulfill({ status: 500, body: 'boom\n' }));
      await page.goto(url(`/runs/${kDemo}/steps/7`));
      await waitForText(page, '.step-row.selected .step-details', 'step could not be loaded');
      const before = page.locator('section[aria-label="state before"]');
      await before.locator('[role="tab"]', { hasText: 'Properties' }).click();
      const props = await before.locator('ul.properties .property-head').allTextContents();
      assert.deepEqual(props.map((p) => p.replace(/\s+/g, ' ').trim()), ['pending cart_total_matches', 'pending no_crash', 'pending saved_eventually']);
      await before.locator('[role="tab"]', { hasText: 'Snapshots' }).click();
      await waitForText(page, 'section[aria-label="state before"] .notice', 'step could not be loaded');
      await page.keyboard.press('j');
      await page.waitForURL(stepUrl(kDemo, 8));
      // step 8 changes are not compared against a step that is missing
      assert.equal(await before.locator('tr.changed').count(), 0);
    });
  });
});

describe('theme', () => {
  it('toggles, is applied to the root element and survives a reload', async () => {
    await withPage({}, async ({ page }) => {
      await page.goto(url(`/runs/${kDemo}/steps/1`));
      const button = page.locator('.theme-button');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
      assert.equal(await button.innerText(), 'switch to dark theme');
      await button.click();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(14, 14, 14)');
      await page.reload();
      await page.locator('.theme-button').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
      assert.equal(await page.evaluate(() => localStorage.getItem('marrowtide-inspect-theme')), 'dark');
      assert.equal(await page.locator('.theme-button').innerText(), 'switch to light theme');
    });
  });

  it('follows the browser preference when the stored value is not a theme', async () => {
    await withPage({ colorScheme: 'dark' }, async ({ page }) => {
      await page.goto(url('/'));
      await page.evaluate(() => localStorage.setItem('marrowtide-inspect-theme', 'blue'));
      await page.reload();
      await page.locator('.theme-button').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).color), 'rgb(240, 240, 240)');
    });
  });
});

describe('long runs', () => {
  it(`opens a ${kLongSteps}-step run and reaches its last step with G`, async () => {
    await withPage({}, async ({ page }) => {
      const t0 = Date.now();
      await page.goto(url(`/runs/${kLong}/steps/1`));
      await waitForText(page, '.step-row.selected .step-details', 'Position 101.0, 201.0', 15000);
      const firstMillis = Date.now() - t0;

      const t1 = Date.now();
      await page.keyboard.press('G');
      await page.waitForURL(stepUrl(kLong, kLongSteps));
      await waitForText(page, '.step-row.selected .step-details', `Position ${100 + (kLongSteps % 800)}.0, ${200 + (kLongSteps % 1500)}.0`, 15000);
      const lastMillis = Date.now() - t1;
      console.log(`# ${kLongSteps}-step run: first step shown after ${firstMillis} ms, last step after G in ${lastMillis} ms`);

      assert.equal(await toolbarStep(page), `step ${kLongSteps} / ${kLongSteps}`);
      // only the rows in view are in the page
      assert.ok((await page.locator('.step-row').count()) < 100);
      const t2 = Date.now();
      await page.waitForFunction(() => document.querySelector('svg[data-lane="HEAP"] path')?.getAttribute('d')?.length > 10000, null, { timeout: 60000 });
      console.log(`# ${kLongSteps}-step run: all step records loaded ${Date.now() - t2} ms after reaching the last step`);
      await page.keyboard.press('k');
      await page.waitForURL(stepUrl(kLong, kLongSteps - 1));
    });
  });
});

describe('layout', () => {
  it('lays out at 800 px wide without cutting the "after" pane', async () => {
    await withPage({ viewport: { width: 800, height: 700 } }, async ({ page }) => {
      await page.goto(url(`/runs/${kFailing}/steps/4`));
      await page.locator('section[aria-label="state after"] .shot img').waitFor();
      await page.waitForTimeout(100);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 800), 'no sideways scrolling at 800 wide');
      const after = await page.locator('section[aria-label="state after"]').boundingBox();
      assert.ok(after.x + after.width <= 800.5 && after.width >= 220, `after pane ${JSON.stringify(after)}`);
      for (const panel of ['state before', 'state after']) {
        const box = await page.locator(`section[aria-label="${panel}"]`).boundingBox();
        const last = await page.locator(`section[aria-label="${panel}"] [role="tab"]`).last().boundingBox();
        assert.ok(last.x + last.width <= box.x + box.width + 0.5, `${panel}: every tab in view (${JSON.stringify(last)} in ${JSON.stringify(box)})`);
      }
      const shot = await page.locator('section[aria-label="state after"] .shot').boundingBox();
      assert.ok(shot.width > 150 && shot.height > 250, `after picture ${JSON.stringify(shot)}`);
      await page.screenshot({ path: path.join(kShotDir, 'mt-inspect-detail-800.png') });
    });
  });

  for (const theme of ['light', 'dark']) {
    it(`reads at 1280x800 and stays usable at 1024 wide (${theme})`, async () => {
      await withPage({ colorScheme: theme }, async ({ page }) => {
        await page.goto(url('/'));
        await page.locator('table.runs tbody tr').first().waitFor();
        await page.screenshot({ path: path.join(kShotDir, `mt-inspect-list-${theme}.png`) });
        await page.goto(url(`/runs/${kDemo}/steps/9`));
        await page.locator('section[aria-label="metrics"] details.exception').first().waitFor();
        await page.waitForFunction(() => document.querySelector('.shot img')?.complete);
        await page.screenshot({ path: path.join(kShotDir, `mt-inspect-detail-${theme}.png`) });
        await page.setViewportSize({ width: 1024, height: 768 });
        await page.waitForTimeout(100);
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 1024), 'no sideways scrolling at 1024 wide');
        const grid = await page.locator('.detail-grid').boundingBox();
        assert.ok(grid.height > 500);
        await page.screenshot({ path: path.join(kShotDir, `mt-inspect-detail-${theme}-1024.png`) });
      });
    });
  }
});
