// A start whose database is new while Lumbra's data folder holds earlier work (kept
// source bytes, thumbnails: the database was lost or replaced), in Chromium against
// `lumbra --headless`: the Import step says so in plain words until a scan rebuilds the
// records. Screenshots go to test-output/.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openApp, shoot } from './lumbra.mjs';
import { makeTree } from './tree.mjs';

const SIZES = [
  { width: 1100, height: 720 },
  { width: 860, height: 560 },
];

/** What an earlier job leaves in the data folder: a side-store pair that holds bytes and
 * a cached thumbnail; no database. */
function leaveEarlierWork(home) {
  const data = join(home.home, 'data', 'lumbra');
  mkdirSync(join(data, 'side'), { recursive: true, mode: 0o700 });
  mkdirSync(join(data, 'thumbs', '3f'), { recursive: true, mode: 0o700 });
  writeFileSync(join(data, 'side', 'side-1-0.pack.lu-scratch'), 'x');
  writeFileSync(join(data, 'side', 'side-1-0.idx.lu-scratch'), `${'a'.repeat(64)} 0 1\n`);
  writeFileSync(join(data, 'thumbs', '3f', '1-3fa94c01d2e8b7a6-320.jpg'), 'jpeg');
}

for (const [n, size] of SIZES.entries()) {
  test(`earlier work beside new records at ${size.width} x ${size.height}: said on the Import step until a scan`, async (t) => {
    const { home, page, picks } = await openApp(t, size, { beforeStart: leaveEarlierWork });
    // The new database knows nothing of the first run either.
    await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();

    const note = page.getByRole('region', { name: 'Earlier work found' });
    await note.waitFor();
    const said = await note.innerText();
    assert.match(said, /Lumbra found earlier work, but its records are new\./);
    assert.match(said, /Your photos and sources are untouched\./);
    assert.match(said, /scan again to rebuild the records\./);
    await shoot(page, size, 'earlier-work-01-note');
    if (n > 0) return;

    // Adding the sources again keeps the note; the scan that rebuilds the records ends it.
    const tree = makeTree(join(home.home, 'Pictures'), 30);
    picks.push([tree.camera]);
    await page.getByRole('button', { name: 'Add folder' }).click();
    await page.getByRole('region', { name: 'Sources' }).getByText('Camera', { exact: true }).waitFor();
    assert.equal(await note.count(), 1, 'the note stays while sources are added');
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    await page.getByRole('region', { name: 'Scan summary' }).waitFor({ timeout: 120000 });
    assert.equal(await note.count(), 0, 'the note is gone once the records are rebuilt');
    await shoot(page, size, 'earlier-work-02-scanned');
  });
}
