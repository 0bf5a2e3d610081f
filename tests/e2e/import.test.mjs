// A person's first run, in Chromium against `lumbra --headless`: onboarding, the Import
// step with folders and a Takeout zip, a scan followed live, cancelled and run again to
// its summary; then a scan whose source goes missing, and one that fails. Every state is
// saved as a screenshot (light and dark) under test-output/ for people to look at.
import assert from 'node:assert/strict';
import { renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { answerAfterEvent, openApp, shoot } from './lumbra.mjs';
import { makeTree } from './tree.mjs';


// Enough files that the first scan is still running when the test cancels it, on a
// quiet machine too: a few thousand are read within the first progress report.
const FIRST_RUN_PHOTOS = 24000;
// The whole scan of those files: about a minute on a quiet machine, several times that
// on a shared one running a parallel build beside the tests.
const FULL_SCAN_MS = 600000;

const SIZES = [
  { width: 1100, height: 720 },
  { width: 860, height: 560 },
];

for (const size of SIZES) {
  test(`first run at ${size.width} x ${size.height}: onboarding, sources, scan, cancel, summary`, async (t) => {
    // Every call the page makes as it loads, and what it reports as broken.
    const failed = [];
    const logged = [];
    const pending = new Set();
    const { home, page, picks } = await openApp(t, size, {
      beforeGo: (p) => {
        const ipc = (r) => new URL(r.url()).pathname.startsWith('/ipc/');
        p.on('request', (r) => {
          if (!ipc(r)) return;
          pending.add(r);
          if (new URL(r.url()).pathname === '/ipc/log_ui') logged.push(r.postData());
        });
        p.on('requestfinished', (r) => pending.delete(r));
        p.on('requestfailed', (r) => pending.delete(r));
        p.on('response', (r) => {
          if (ipc(r) && r.status() >= 400) failed.push(`${new URL(r.url()).pathname} ${r.status()} ${r.headers()['x-lumbra-error-code']}`);
        });
      },
    });
    const tree = makeTree(join(home.home, 'Pictures'), FIRST_RUN_PHOTOS);

    const dialog = page.getByRole('dialog', { name: 'Welcome to Lumbra' });
    await dialog.getByText("Hi, I'm Lumbra").waitFor();
    // Every call the page made as it loaded has answered (the event stream stays open).
    for (let i = 0; i < 300 && pending.size > 0; i++) await page.waitForTimeout(100);
    assert.equal(pending.size, 0, 'the calls of the page load answered');
    // No call fails as the page loads, but one of a command not built yet, which the page
    // leaves out without a word; nothing is reported as broken.
    assert.deepEqual(failed.filter((f) => !f.endsWith(' 404 unknown_command')), [], 'no failed calls at page load');
    assert.deepEqual(logged, [], 'the page reported no error');
    await shoot(page, size, '01-onboarding');
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByText('Add your photos').waitFor();
    await shoot(page, size, '02-onboarding-kinds');
    picks.push([tree.camera, tree.backup]);
    await dialog.getByRole('button', { name: 'Add a folder' }).click();
    await dialog.waitFor({ state: 'detached' });

    const sources = page.getByRole('region', { name: 'Sources' });
    await sources.getByText('Backup', { exact: true }).waitFor();
    assert.equal(await sources.locator('.source-row').count(), 2);
    picks.push(tree.zip);
    await page.getByRole('button', { name: 'Add Takeout zip' }).click();
    await sources.getByText('Google Takeout zips', { exact: true }).waitFor();
    await shoot(page, size, '03-sources-added');

    // A refusal of the native side shows in the error box as it was written.
    picks.push(['relative/path']);
    await page.getByRole('button', { name: 'Add folder' }).click();
    await page.getByRole('alert').getByText('Pick a folder or a full path.').waitFor();

    // The scan's reports up to its last file seen are let in ahead of start_scan's answer,
    // as a loaded machine may order them: the milestones they cross still show.
    const files = FIRST_RUN_PHOTOS + FIRST_RUN_PHOTOS / 3 + 5;
    const lift = await answerAfterEvent(page, 'start_scan', 'scan-progress', { files_seen: files });
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    const meter = page.getByRole('region', { name: 'Scan' });
    await meter.getByText(/files seen/).waitFor();
    // The milestone crossed depends on how far the scan got by its next report.
    await page.getByText(/\d files found!/).waitFor();
    await lift();
    assert.equal(await page.getByRole('alert').count(), 0, 'starting the scan cleared the error');
    assert.ok(await page.getByRole('button', { name: 'Add folder' }).isDisabled());
    await shoot(page, size, '04-scan-running');

    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByText('Stopped early. Scan again to pick up where it left off.').waitFor({ timeout: 60000 });
    await meter.getByText('Stopped', { exact: true }).waitFor();
    assert.equal(await page.getByRole('region', { name: 'Scan summary' }).count(), 0, 'no summary of a stopped scan');
    await shoot(page, size, '05-scan-stopped');

    await page.getByRole('button', { name: 'Scan again' }).click();
    const summary = page.getByRole('region', { name: 'Scan summary' });
    await summary.waitFor({ timeout: FULL_SCAN_MS });
    assert.match(await summary.innerText(), new RegExp(`Found ${files.toLocaleString('en-US')} photos and videos`));
    await sources.getByText(`${FIRST_RUN_PHOTOS.toLocaleString('en-US')} files`).waitFor();
    await meter.getByText('Stopped', { exact: true }).waitFor();
    // After a scan the way on is the plan; scanning again is the lesser button.
    assert.match(await page.getByRole('button', { name: 'See the plan' }).getAttribute('class'), /\bprimary\b/);
    assert.doesNotMatch(await page.getByRole('button', { name: 'Scan again' }).getAttribute('class'), /\bprimary\b/);
    // The sources are listed whole, not in a box scrolling inside the page, and the third
    // source and the summary are on screen, in the short window too.
    const list = await sources.locator('.source-list').evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
    assert.ok(list.scroll <= list.client + 1, `the source list does not scroll inside the page (${JSON.stringify(list)})`);
    await page.locator('.main').evaluate((el) => { el.scrollTop = 0; });
    const view = await page.locator('.main').boundingBox();
    for (const [what, el] of [['the third source', sources.locator('.source-row').nth(2)], ['the summary', summary]]) {
      const box = await el.boundingBox();
      assert.ok(box.y >= view.y && box.y + box.height <= view.y + view.height + 1,
        `${what} is on screen (${JSON.stringify(box)} in ${JSON.stringify(view)})`);
    }
    await shoot(page, size, '06-scan-done');

    // The first-run dialog does not come back once closed.
    await page.reload();
    await sources.getByText('Backup', { exact: true }).waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
  });
}

test('a source that goes missing, a failing scan, and the About dialog', async (t) => {
  const size = SIZES[0];
  const { home, page, picks } = await openApp(t, size);
  await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();
  const tree = makeTree(join(home.home, 'Pictures'), 1200);
  picks.push([tree.camera, tree.backup]);
  await page.getByRole('button', { name: 'Add folder' }).click();
  await page.getByRole('region', { name: 'Sources' }).getByText('Backup', { exact: true }).waitFor();

  // The backup disk is unplugged while the scan runs.
  await page.getByRole('button', { name: 'Scan', exact: true }).click();
  await page.getByRole('region', { name: 'Scan' }).getByText(/files seen/).waitFor();
  rmSync(tree.backup, { recursive: true, force: true });
  const summary = page.getByRole('region', { name: 'Scan summary' });
  await summary.waitFor({ timeout: 120000 });
  const said = await summary.innerText();
  assert.match(said, /couldn't be read/);
  assert.match(said, /If a disk was unplugged or a folder moved, put it back and scan again\./);
  await shoot(page, size, '07-source-missing');
  // The complete scan started the comparison; a scan started while it runs is refused
  // with a plain sentence (no details), so the failing scan below waits for its end.
  await page.getByRole('button', { name: 'See the plan' }).click();
  await page.getByRole('region', { name: 'What was found' }).waitFor({ timeout: 120000 });
  await page.getByRole('button', { name: 'Back', exact: true }).click();
  await page.getByRole('button', { name: 'Scan again' }).waitFor();

  // A scan that cannot reach Lumbra's own records fails, and says so in plain words.
  const data = join(home.home, 'data', 'lumbra');
  renameSync(data, `${data}.moved`);
  writeFileSync(data, 'in the way');
  await page.getByRole('button', { name: 'Scan again' }).click();
  const alert = page.getByRole('alert');
  await alert.waitFor({ timeout: 60000 });
  const sentence = await alert.locator('p').first().innerText();
  assert.doesNotMatch(sentence, /\//, 'no raw path in the sentence');
  await alert.getByText('Details').click();
  assert.match(await alert.locator('pre').innerText(), /lumbra/);
  assert.equal(await page.getByRole('button', { name: 'Scan again' }).isEnabled(), true);
  await page.getByRole('region', { name: 'Scan' }).getByText('Stopped', { exact: true }).waitFor();
  assert.equal(await page.getByRole('region', { name: 'Scan summary' }).count(), 0, 'no summary of an earlier scan');
  await shoot(page, size, '08-scan-failed');
  rmSync(data);
  renameSync(`${data}.moved`, data);

  await page.getByRole('button', { name: 'About, updates and help' }).click();
  const about = page.getByRole('dialog', { name: 'About Lumbra' });
  await about.getByText('Version 0.9.1').waitFor();
  await about.getByText('Place names', { exact: true }).waitFor();
  await shoot(page, size, '09-about');
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'About, updates and help');
});
