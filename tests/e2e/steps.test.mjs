// The flow's first step in Chromium against `lumbra --headless`: a build found when the
// page opens moves it to the build's step once (a running, paused or failed build to
// Apply, a finished one to Done), with the erase banner saying why the sources are not
// safe to erase yet; without a build the page opens on Import. The native side has no
// build yet, so the page's apply_status call is answered here, and its gate (which
// judges the real, empty job) is left unanswered: the banner gives the build's reason.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openApp, shoot } from './lumbra.mjs';

const SIZE = { width: 1100, height: 720 };

test('a build found at launch decides the first step', async (t) => {
  const { page } = await openApp(t, SIZE);
  await page.route('**/ipc/gate_status', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '"no gate here"' }));
  const cases = [
    [null, 'Import', null],
    [{ state: 'running', phase: 'copy', eta_secs: 40, done: 3, total: 10 }, 'Apply', "The new library isn't finished yet."],
    [{ state: 'paused', phase: 'copy', eta_secs: null, done: 3, total: 10 }, 'Apply', "The new library isn't finished yet."],
    [{ state: 'failed', phase: 'verify', eta_secs: null, done: 3, total: 10 }, 'Apply', "The new library isn't finished yet."],
    [{ state: 'done', phase: 'done', eta_secs: null, done: 10, total: 10 }, 'Done', 'Run verify on the last step to check the new library first.'],
  ];
  for (const [status, step, reason] of cases) {
    await page.unroute('**/ipc/apply_status');
    await page.route('**/ipc/apply_status', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(status) }));
    await page.reload();
    const current = page.locator('.stepper [aria-current="step"]');
    await current.getByText(step, { exact: true }).waitFor();
    const banner = page.getByRole('status').filter({ hasText: 'Not safe to erase your sources yet.' });
    if (reason) {
      await banner.getByText(reason).waitFor();
      const past = await page.locator('.stepper .step.past .step-label').allInnerTexts();
      assert.equal(past.length, step === 'Done' ? 4 : 3, `${step}: every step before it is shown done`);
      assert.equal(await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).count(), 0, 'no first-run dialog beside a build');
      await shoot(page, SIZE, `steps-launch-${status.state}`);
    } else {
      await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).waitFor();
      assert.equal(await banner.count(), 0, 'no banner before a build on Import');
    }
  }
});
