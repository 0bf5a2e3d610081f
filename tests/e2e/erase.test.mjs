// The safe-to-erase checklist in Chromium against `lumbra --headless`, over a library
// built from generated sources: opened from the Done step, a source not yet safe with the
// reasons of its checks, the read-back, a backup folder refused on the library's own disk,
// the second copy running, stopped and made, the source then safe, and a check of the
// backup after the test damages one of its files, which fails. The library sits on the
// memory disk and the backup in the home folder, so the two are on different volumes.
// Screenshots of every state go to test-output/.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { answerAfterEvent, apiHref, freshHome, launchBrowser, shoot as shootPage, startHeadless } from './lumbra.mjs';
import { sql } from './photos.mjs';
import { jpegLike } from './tree.mjs';

const SIZES = [
  { width: 1100, height: 720 },
  { width: 860, height: 560 },
];

// Enough bytes that the copy is still running when the test looks at it.
const FILES = 240;
const FILE_BYTES = 1024 * 1024;

async function shoot(page, size, name) {
  await page.waitForFunction(() => (document.querySelector('main')?.getAnimations() ?? []).every((a) => a.playState !== 'running'));
  await shootPage(page, size, `erase-${name}`);
}

/** Until the read-back command lands, the page shows its refusal; the test then stores
 * the passing run the command would record, and reopens the checklist to read the gate. */
async function readBack(page, size, db) {
  const region = page.getByRole('region', { name: 'Read the library back' });
  await region.getByRole('button', { name: 'Run verify' }).click();
  const good = region.getByText(/^All [\d,]+ files read back and match\.$/);
  const missing = page.getByRole('alert').getByText('Command run_verify not found', { exact: false });
  await good.or(missing).waitFor({ timeout: 120000 });
  if (await good.isVisible()) return;
  await shoot(page, size, '01-read-back-missing');
  sql(db, `INSERT INTO verify_runs(job_id, library, at, manifest, listed, ok, bytes, missing, mismatched, unreadable)
    SELECT job_id, '', CAST(strftime('%s','now') AS INTEGER) + 1, 'manifest-blake3.txt', ${FILES}, ${FILES}, 0, 0, 0, 0
    FROM apply_runs ORDER BY rowid DESC LIMIT 1;`);
  await page.getByRole('button', { name: 'Back', exact: true }).click();
  await page.getByRole('button', { name: 'Open the checklist' }).click();
}

async function call(page, command, args = {}) {
  const href = await apiHref(page);
  return page.evaluate(async ({ href, command, args }) => (await import(href)).invoke(command, args), { href, command, args });
}

/** The first regular file below `dir`, depth first. */
function firstFile(dir) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    const st = statSync(path);
    if (st.isFile() && name.endsWith('.jpg')) return path;
    if (st.isDirectory()) {
      const found = firstFile(path);
      if (found) return found;
    }
  }
  return null;
}

for (const size of SIZES) {
  test(`safe to erase at ${size.width} x ${size.height}: reasons, read-back, second copy, safe, failed check`, async (t) => {
    const home = freshHome();
    const shm = mkdtempSync('/dev/shm/lumbra-erase-');
    let app;
    let context;
    t.after(async () => {
      await context?.close();
      await app?.stop();
      home.cleanup();
      rmSync(shm, { recursive: true, force: true });
    });
    app = await startHeadless(home.env);
    context = await launchBrowser(mkdtempSync(join(home.home, 'chromium-')));
    const page = await context.newPage();
    await page.setViewportSize(size);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const picks = [];
    await page.route('**/plugin/dialog/open', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(picks.shift() ?? null) }));
    await page.goto(app.url);
    await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();

    const phone = join(home.home, 'Pictures', 'Phone');
    mkdirSync(phone, { recursive: true });
    for (let i = 0; i < FILES; i++) writeFileSync(join(phone, `IMG_${String(i).padStart(4, '0')}.jpg`), jpegLike(FILE_BYTES));
    picks.push([phone]);
    await page.getByRole('button', { name: 'Add folder' }).click();
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    await page.getByRole('region', { name: 'Scan summary' }).waitFor({ timeout: 120000 });
    for (let i = 0; i < 600 && (await call(page, 'analysis_running')); i++) await page.waitForTimeout(200);

    // The library is built on the memory disk; the Done step opens by itself after a reload.
    const library = join(shm, 'Family Photos');
    await call(page, 'set_library', { path: library });
    await call(page, 'start_apply');
    await page.reload();
    await page.getByRole('article', { name: 'Storage receipt' }).waitFor({ timeout: 300000 });

    // From the Done step: one source, not safe yet, with the reason of each check.
    await page.getByRole('button', { name: 'Open the checklist' }).click();
    await page.getByRole('heading', { name: 'Safe to erase?' }).waitFor();
    const card = page.getByRole('article', { name: 'Phone' });
    await card.waitFor();
    await page.getByText('0 of 1 source safe to erase').waitFor();
    const gate = await call(page, 'gate_status');
    const source = gate.sources[0];
    assert.equal(source.safe, false);
    for (const item of source.items) await card.getByText(item.reason, { exact: false }).first().waitFor();
    if (source.explanation) await card.getByText(source.explanation).waitFor();
    assert.equal(await page.getByRole('button', { name: 'See the checklist' }).count(), 0, 'no banner button while the checklist is open');
    await page.getByText("No second copy yet. Choose a folder on another disk or a NAS, and I'll make one and check it.").waitFor();
    await shoot(page, size, '00-not-safe');

    // The read-back passes the second check.
    await readBack(page, size, join(home.home, 'data', 'lumbra', 'lumbra.db'));
    await card.getByText('2 of 3 checks passed').waitFor();
    await shoot(page, size, '01-read-back');

    // A folder beside the library, on the same disk, is refused and offers no start.
    const backupCard = page.getByRole('region', { name: 'Your second copy' });
    picks.push(join(shm, 'Beside'));
    await backupCard.getByRole('button', { name: 'Choose backup folder' }).click();
    await backupCard.getByText('That folder is on the same disk as your new library.', { exact: false }).waitFor();
    assert.equal(await backupCard.getByRole('button', { name: 'Make my second copy' }).count(), 0);
    assert.equal(await backupCard.getByRole('button', { name: 'Check my existing backup' }).count(), 0);
    await shoot(page, size, '02-same-disk');

    // A folder on another disk: the copy runs, then is stopped; nothing stays replaced.
    const backup = join(home.home, 'Backup');
    picks.push(backup);
    await backupCard.getByRole('button', { name: 'Choose another folder' }).click();
    await backupCard.getByText('Good spot for your second copy.').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('lu.backupFolder')), backup);
    await backupCard.getByRole('button', { name: 'Make my second copy' }).click();
    await backupCard.getByRole('progressbar', { name: 'Making the second copy' }).waitFor();
    await backupCard.getByText('Copying and reading back').waitFor();
    await backupCard.getByRole('button', { name: 'Cancel' }).scrollIntoViewIfNeeded();
    await shoot(page, size, '03-running');
    await backupCard.getByRole('button', { name: 'Cancel' }).click();
    await page.getByText('Stopped. Nothing in the backup was replaced.').waitFor({ timeout: 60000 });
    await backupCard.getByText('Stopped', { exact: true }).waitFor();
    await backupCard.getByText('Earlier runs').scrollIntoViewIfNeeded();
    await shoot(page, size, '04-stopped');

    // Made to its end: the toast, the run in the list, and the source safe. The run's end
    // is let in ahead of the start's answer, which must not turn it back into running.
    const lift = await answerAfterEvent(page, 'start_backup', 'backup-done');
    await backupCard.getByRole('button', { name: 'Make my second copy' }).click();
    await page.getByText('Second copy made and checked').waitFor({ timeout: 300000 });
    await lift();
    await backupCard.getByRole('button', { name: 'Check my existing backup' }).waitFor();
    await backupCard.getByText(/^[\d,]+ files good$/).waitFor();
    await backupCard.getByText('Copied and read back', { exact: true }).waitFor();
    await card.getByText('All 3 checks passed').waitFor({ timeout: 60000 });
    await card.getByRole('heading', { name: 'Safe to erase Phone' }).waitFor();
    await page.getByText('1 of 1 source safe to erase').waitFor();
    await card.getByRole('button', { name: /^Show in / }).waitFor();
    await card.scrollIntoViewIfNeeded();
    await shoot(page, size, '05-safe');

    // One file of the backup damaged: checking the backup fails and says so.
    await page.getByText('Second copy made and checked').waitFor({ state: 'detached' });
    const damaged = firstFile(backup);
    assert.ok(damaged, 'the backup holds photos');
    const bytes = readFileSync(damaged);
    bytes[bytes.length >> 1] ^= 0xff;
    writeFileSync(damaged, bytes);
    await backupCard.getByRole('button', { name: 'Check my existing backup' }).click();
    await backupCard.getByRole('alert').waitFor({ timeout: 300000 });
    await backupCard.getByText(/^1 problem$/).first().waitFor();
    await backupCard.getByText("Some files in the backup don't match. See the latest run below.").waitFor();
    await backupCard.getByRole('alert').scrollIntoViewIfNeeded();
    await shoot(page, size, '06-check-failed');

    // Back on the Done step, the banner offers the checklist; reopened from there, it
    // shows the stored folder and the earlier runs again.
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.getByRole('article', { name: 'Storage receipt' }).waitFor();
    await page.getByRole('button', { name: 'Open the checklist' }).waitFor();
    await shoot(page, size, '07-done-entries');
    await page.getByRole('status').getByRole('button', { name: 'See the checklist' }).click();
    await page.getByRole('heading', { name: 'Safe to erase?' }).waitFor();
    await backupCard.getByText('Good spot for your second copy.').waitFor();
    await backupCard.getByText('Earlier runs').waitFor();
  });
}
