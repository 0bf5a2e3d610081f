// The Build and Done steps in Chromium against `lumbra --headless`, building a real
// library from generated sources: the confirmation without and with a library folder and
// its dialog, a build refused at its start, the copy with its progress, a pause, the
// program stopped and started again and the build resumed, a build that fails (a stale
// manifest in the library folder) with its text, the build resumed to its end, the
// receipt, the tidy-up, and the read-back check when all is well and after the test
// damages a copy. The progress events of each run are recorded in the page and checked:
// they move as the copying happens, not in lumps, and never go backwards. Screenshots of every state go
// to test-output/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { answerAfterEvent, apiHref, freshHome, launchBrowser, shoot as shootPage, startHeadless } from './lumbra.mjs';
import { sql, storeGroups } from './photos.mjs';
import { jpegLike } from './tree.mjs';

const SIZES = [
  { width: 1100, height: 720 },
  { width: 860, height: 560 },
];

// A few hundred files, large enough that the build is still copying when the test
// pauses it.
const PHONE_FILES = 320;
const PHONE_FILE_BYTES = 1024 * 1024;

/** Saves the state once the step's entrance has played, so the picture shows it settled. */
async function shoot(page, size, name) {
  await page.waitForFunction(() => (document.querySelector('main')?.getAnimations() ?? []).every((a) => a.playState !== 'running'));
  await shootPage(page, size, `build-${name}`);
}

/** Calls a command through the page's own client layer. */
async function call(page, command, args = {}) {
  const href = await apiHref(page);
  return page.evaluate(async ({ href, command, args }) => (await import(href)).invoke(command, args), { href, command, args });
}

/** Starts Lumbra on `home` and opens its page at `size`; the folder picker answers with
 * the paths pushed onto `picks`. Everything a session starts is stopped in `sessions`'s
 * order at the end of the test, before the home folder goes. */
async function openSession(home, size, sessions, { reduced }) {
  const app = await startHeadless(home.env);
  const context = await launchBrowser(mkdtempSync(join(home.home, 'chromium-')));
  sessions.push({ app, context });
  const page = await context.newPage();
  await page.setViewportSize(size);
  if (reduced) await page.emulateMedia({ reducedMotion: 'reduce' });
  const picks = [];
  await page.route('**/plugin/dialog/open', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(picks.shift() ?? null) }));
  await page.goto(app.url);
  return { app, page, picks };
}

/** Records every "apply-progress" the page receives, with the page's time, from now on. */
async function recordProgress(page) {
  const href = await apiHref(page);
  await page.evaluate(async (href) => {
    const api = await import(href);
    window.__applyEvents = [];
    api.listen('apply-progress', (p) => window.__applyEvents.push({ at: performance.now(), ...p }));
    await api.eventsReady();
  }, href);
}

const recorded = (page) => page.evaluate(() => window.__applyEvents);

/** The build's percent as the page computes it from an event. */
function percentOf(e) {
  if (e.state === 'done') return 100;
  if (e.work_total > 0) return Math.min(100, (e.work_done / e.work_total) * 100);
  if (e.total_bytes > 0) return Math.min(100, (e.done_bytes / e.total_bytes) * 100);
  return 0;
}

/** The events of one program run: the work never goes backwards, and the page hears of
 * the copying as it happens rather than in lumps. Arrival times carry the machine's load
 * (CI shares a busy machine; stalls of 4 s and a mean of 1.4 s between moves were seen at
 * a load of 32 on 8 cores, each move a file or two), so time alone cannot tell a slow
 * machine from a build that reports late. What can: a move that comes after more than a
 * second of stillness must carry little work (at most an eighth of the build's), since a
 * build that held its reports back would deliver them as one big step; and nothing stands
 * still for half a minute. Answers how many moves were seen. */
function checkProgress(events, what) {
  assert.ok(events.length > 0, `${what}: progress events arrived`);
  let moves = 0;
  for (let i = 1; i < events.length; i++) {
    const [a, b] = [events[i - 1], events[i]];
    assert.ok(b.work_done >= a.work_done, `${what}: work ${a.work_done} -> ${b.work_done} goes backwards`);
    assert.ok(percentOf(b) >= percentOf(a), `${what}: percent ${percentOf(a)} -> ${percentOf(b)} goes backwards`);
  }
  // From the first report of the running build on, its last report (done, paused or
  // failed) included, so that work held back to the end counts as a lump too.
  const running = events.slice(Math.max(0, events.findIndex((e) => e.state === 'running')));
  let lastMove = running[0]?.at;
  for (let i = 1; i < running.length; i++) {
    const [a, b] = [running[i - 1], running[i]];
    if (b.work_done > a.work_done) {
      const still = b.at - lastMove;
      assert.ok(still <= 30000, `${what}: progress stood still for ${Math.round(still)} ms (phase ${b.phase})`);
      const step = (b.work_done - a.work_done) / b.work_total;
      assert.ok(still <= 1000 || step <= 1 / 8,
        `${what}: after ${Math.round(still)} ms of stillness the work jumped by ${(step * 100).toFixed(1)}% (phase ${b.phase})`);
      lastMove = b.at;
      moves++;
    }
  }
  return moves;
}

/** Scans the folders through the page, waits for the comparison the scan starts, and
 * stores the groups of the photo tree as its finished result, so that the build sets
 * their extra copies aside. */
async function scanAndCompare(page, picks, db, folders, groups) {
  picks.push(folders);
  await page.getByRole('button', { name: 'Add folder' }).click();
  await page.getByRole('button', { name: 'Scan', exact: true }).click();
  await page.getByRole('region', { name: 'Scan summary' }).waitFor({ timeout: 120000 });
  for (let i = 0; i < 600 && (await call(page, 'analysis_running')); i++) await page.waitForTimeout(200);
  sql(db, 'DELETE FROM analysis_members; DELETE FROM analysis_groups; DELETE FROM review_decisions; DELETE FROM analysis_runs;');
  storeGroups(db, groups);
}

/** The library's files as listed by its BLAKE3 manifest: [digest, relative path]. */
function listed(library) {
  return readFileSync(join(library, 'manifest-blake3.txt'), 'utf8').trim().split('\n').map((line) => {
    const at = line.indexOf(' ');
    return [line.slice(0, at), line.slice(at + 1).trim()];
  });
}

/** Until the read-back command lands, the page's request is answered by the same check
 * done here: every file the library's BLAKE3 manifest lists is hashed with b3sum. */
async function answerVerifyWhenMissing(page, library) {
  try {
    await call(page, 'run_verify');
    return;
  } catch (e) {
    if (!/Command run_verify not found/.test(String(e))) return;
  }
  await page.route('**/ipc/run_verify', (route) => {
    const rows = listed(library);
    let ok = 0;
    for (const [digest, rel] of rows) {
      let actual = '';
      try {
        actual = execFileSync('b3sum', ['--no-names', join(library, rel)], { encoding: 'utf8' }).trim();
      } catch {
        // unreadable counts as a problem
      }
      if (actual === digest) ok++;
    }
    const body = { files: rows.length, ok, problems: rows.length - ok };
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
}

for (const size of SIZES) {
  test(`build at ${size.width} x ${size.height}: confirm, copy, pause, restart, fail, resume, receipt, verify`, async (t) => {
    const home = freshHome();
    const sessions = [];
    t.after(async () => {
      for (const { app, context } of sessions) {
        await context.close();
        await app.stop();
      }
      home.cleanup();
    });
    const first = await openSession(home, size, sessions, { reduced: true });
    const { picks } = first;
    let page = first.page;
    const db = join(home.home, 'data', 'lumbra', 'lumbra.db');
    await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();

    // A phone's photos, and a backup folder holding exact copies of every tenth one.
    const phone = join(home.home, 'Pictures', 'Phone');
    const backup = join(home.home, 'Pictures', 'Backup');
    mkdirSync(phone, { recursive: true });
    mkdirSync(backup, { recursive: true });
    const names = [];
    for (let i = 0; i < PHONE_FILES; i++) {
      const name = `PXL_2023${String(i).padStart(4, '0')}.jpg`;
      const bytes = jpegLike(PHONE_FILE_BYTES);
      writeFileSync(join(phone, name), bytes);
      if (i % 10 === 0) writeFileSync(join(backup, name), bytes);
      names.push(name);
    }
    // Two of them stored as look-alikes nobody decided, so that Review leads on to the build.
    await scanAndCompare(page, picks, db, [phone, backup], { lookalike: [[`Phone/${names[1]}`, `Phone/${names[2]}`]] });
    const library = join(home.home, 'Family Photos');
    const toConfirm = async () => {
      await page.getByRole('button', { name: 'Review the rest' }).click();
      await page.getByRole('button', { name: 'Leave the rest as they are and finish' }).click();
      await page.getByRole('heading', { name: 'Ready to build your library' }).waitFor();
    };

    // Plan, Review, and on to the build's confirmation, first without a library folder.
    await page.reload();
    await page.getByRole('button', { name: 'See the plan' }).click();
    await toConfirm();
    await page.getByText('Choose a library folder on the plan first.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Build my library' }).isDisabled(), true, 'nothing to build into yet');
    await shoot(page, size, '00-confirm-no-library');
    await call(page, 'set_library', { path: library });
    await page.getByRole('button', { name: 'Go to the plan' }).click();
    await toConfirm();
    const summary = await call(page, 'apply_summary');
    assert.ok(summary.kept === PHONE_FILES && summary.proven_copies === PHONE_FILES / 10, `every phone photo is kept once, its backup copies proven: ${JSON.stringify(summary)}`);
    const stats = page.getByRole('region', { name: 'What the build does' });
    await stats.getByText(summary.kept.toLocaleString('en-US'), { exact: true }).waitFor();
    await page.getByText(`${summary.files_in.toLocaleString()} files from your sources are all accounted for.`).waitFor();
    await page.getByRole('region', { name: 'Your new library' }).getByText('Family Photos', { exact: true }).waitFor();
    await page.getByText(/groups you didn't decide stay as they are|group you didn't decide stays as it is/).waitFor();
    await shoot(page, size, '01-confirm');

    // The confirmation: Escape closes it, nothing starts; "Build it" starts the build.
    await page.getByRole('button', { name: 'Build my library' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Nothing is erased' });
    await dialog.getByText(`${summary.set_aside.toLocaleString()} files go to Set Aside inside your new library`).waitFor();
    await dialog.getByText(`are copied into Family Photos and checked byte by byte`).waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Build it' }).evaluate((b) => b === document.activeElement), true,
      'the primary button has the focus');
    await shoot(page, size, '02-confirm-dialog');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await call(page, 'apply_status'), null, 'closing the dialog starts nothing');

    // A file put where the library folder goes after it was chosen: the build refuses at
    // its start, before any report, and says so; moved away, the build starts on Resume.
    // Its "apply-error" is let in ahead of the start's answer, as a loaded machine may
    // order them: the failure must stand, not turn into a build running for ever.
    writeFileSync(library, 'not a folder');
    const lift = await answerAfterEvent(page, 'start_apply', 'apply-error');
    await page.getByRole('button', { name: 'Build my library' }).click();
    await dialog.getByRole('button', { name: 'Build it' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'Something stopped the build' }).waitFor({ timeout: 60000 });
    await page.getByRole('alert').getByText(/^A file now sits where the library folder goes\./).waitFor();
    await shoot(page, size, '03-refused-at-start');
    await lift();
    rmSync(library);

    await recordProgress(page);
    await page.getByRole('button', { name: 'Resume' }).click();
    await page.getByRole('heading', { name: 'Building your library…' }).waitFor();
    await page.getByText('Copying your photos into the new library').waitFor();
    await page.getByText(/This step: [\d,]+ of [\d,]+ files/).waitFor();
    await page.waitForFunction(() => Number(document.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow')) >= 3);
    await shoot(page, size, '04-copying');

    // Pause: the build stops where it is and says so.
    await page.getByRole('button', { name: 'Pause' }).click();
    await page.waitForFunction(() => window.__applyEvents.some((e) => e.state === 'paused'), null, { timeout: 60000 });
    await page.getByRole('heading', { name: 'Paused. Pick up any time.' }).waitFor();
    await page.getByRole('button', { name: 'Resume' }).waitFor();
    await page.getByText('Paused', { exact: true }).waitFor();
    assert.equal(await page.getByText(/left$|working out the time left/).count(), 0, 'no time left while paused');
    const paused = await call(page, 'apply_status');
    assert.equal(paused.state, 'paused');
    assert.ok(paused.work_done < paused.work_total, 'the build was paused before its end');
    checkProgress(await recorded(page), 'first run');
    await shoot(page, size, '05-paused');

    // The program stops and starts again: the page opens on the paused build.
    await first.app.stop();
    // From here the page runs with motion: the falling prints of the run and the tidy-up.
    ({ page } = await openSession(home, size, sessions, { reduced: false }));
    await page.getByRole('heading', { name: 'Paused. Pick up any time.' }).waitFor();
    assert.equal(await page.locator('.stepper [aria-current="step"]').innerText().then((s) => s.includes('Apply')), true);
    // The banner gives the gate's reason when the gate has one.
    const unfinished = (await call(page, 'gate_status')).explanation ?? "The new library isn't finished yet.";
    await page.getByRole('status').getByText(unfinished).waitFor();
    await shoot(page, size, '06-paused-after-restart');

    // A manifest left in the library folder by something else is never replaced: the
    // build fails at its manifest step with the reason and what to do.
    writeFileSync(join(library, 'manifest.csv'), 'path,blake3\nsomething/else.jpg,00\n');
    await recordProgress(page);
    await page.getByRole('button', { name: 'Resume' }).click();
    await page.getByRole('heading', { name: 'Building your library…' }).waitFor();
    await page.waitForFunction(() => (window.__applyEvents ?? []).some((e) => e.state === 'running' && e.work_done > 0));
    await shoot(page, size, '07-resumed');
    await page.getByRole('heading', { name: 'Something stopped the build' }).waitFor({ timeout: 120000 });
    await page.getByText('Nothing was lost. Resume to try again from where it stopped.').waitFor();
    const alert = page.getByRole('alert');
    await alert.getByText('Details').click();
    await alert.getByText(/manifest\.csv already exists and does not list this library/).waitFor();
    checkProgress(await recorded(page), 'resumed run');
    await shoot(page, size, '08-failed');

    // The stale manifest moved aside, the build resumes to its end and shows its receipt.
    renameSync(join(library, 'manifest.csv'), join(home.home, 'old-manifest.csv'));
    await recordProgress(page);
    await page.getByRole('button', { name: 'Resume' }).click();
    await page.getByRole('heading', { name: 'Your library is built!' }).waitFor({ timeout: 120000 });
    await shoot(page, size, '09-built');
    const events = await recorded(page);
    checkProgress(events, 'last run');
    assert.equal(events.at(-1).state, 'done');

    // The Done step opens by itself.
    const receiptCard = page.getByRole('article', { name: 'Storage receipt' });
    await receiptCard.waitFor({ timeout: 10000 });
    const receipt = await call(page, 'apply_receipt');
    assert.equal(receipt.lost, 0);
    await receiptCard.getByText(`All ${receipt.accounted.toLocaleString('en-US')} files accounted for · 0 lost`).waitFor();
    await receiptCard.getByText('extra copies found').waitFor();
    await page.getByRole('button', { name: 'Run verify' }).waitFor();
    await receiptCard.getByText(receipt.files_in.toLocaleString('en-US'), { exact: true }).waitFor();
    await page.getByText('Tap the fennock to tidy up').waitFor();
    await shoot(page, size, '10-receipt');

    // The tidy-up, played: the fennock gathers every print and shows the space won back.
    await page.getByRole('button', { name: 'Let the fennock tidy up' }).click();
    await page.getByRole('status').getByText(/you can get back!$/).waitFor({ timeout: 20000 });
    assert.equal(await page.locator('.tidy-print').count(), 0, 'every print was picked up');
    await shoot(page, size, '11-tidy-done');

    // The read-back check: all good, then one copy damaged on the disk.
    await answerVerifyWhenMissing(page, library);
    const verify = page.getByRole('region', { name: 'Verify' });
    await verify.getByRole('button', { name: 'Run verify' }).click();
    await verify.getByText(/^All [\d,]+ files read back and match\. Nothing lost\.$/).waitFor({ timeout: 120000 });
    await shoot(page, size, '12-verify-ok');

    const [, damaged] = listed(library).find(([, rel]) => rel.endsWith('.jpg'));
    const bytes = readFileSync(join(library, damaged));
    bytes[bytes.length >> 1] ^= 0xff;
    writeFileSync(join(library, damaged), bytes);
    await verify.getByRole('button', { name: 'Run verify' }).click();
    await verify.getByText(/^1 problem in [\d,]+ files\. Keep your sources until this is fixed\.$/).waitFor({ timeout: 120000 });
    await verify.getByRole('heading', { name: 'Check it yourself' }).waitFor();
    await shoot(page, size, '13-verify-problem');

    // With reduced motion the receipt shows the tidied stage at once.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.reload();
    await receiptCard.getByText(receipt.files_in.toLocaleString('en-US'), { exact: true }).waitFor();
    assert.equal(await page.locator('.tidy-print').count(), 0, 'no prints left lying about');
    assert.equal(await page.getByRole('button', { name: 'The fennock' }).isDisabled(), true);
    await shoot(page, size, '14-receipt-reduced-motion');
  });
}
