// The leave-the-cloud wizard and the cloud proof in Chromium against `lumbra --headless`:
// the entry on the Import step, the wizard's four steps for Google Photos (and the first
// for Amazon Photos), the export page opened through a fake opener, the export and a disk
// folder added, the scan started from the wizard, a library built, then the proof with
// its cloud-only items paged by "Show more", the savings of two plans, and the proof
// again after the test takes one copy out of the library's records. Nothing leaves the
// machine: the opener is a script the test writes, which notes what it was asked to open.
// Screenshots of every state go to test-output/.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { apiHref, openApp, shoot as shootPage } from './lumbra.mjs';
import { png, sql } from './photos.mjs';
import { zipBytes } from './tree.mjs';

const SIZES = [
  { width: 1100, height: 720 },
  { width: 860, height: 560 },
];

// More cloud-only items than one page of 24, so that "Show more" has a second page: 30
// photos only the export has, 2 of them twice in it (album and year folder), and each
// copy counts.
const CLOUD_PHOTOS = 30;
const TWICE = 2;
const CLOUD_ONLY = CLOUD_PHOTOS + TWICE;
const ALBUMS = ['Trip to Lisbon', 'Garden', 'Birthday'];

/** A small picture of its own for every seed. */
function picture(seed) {
  const a = (seed * 47) % 256;
  const b = (seed * 91 + 60) % 256;
  return png(48, 36, (x, y) => [(a + x * 3) % 256, (b + y * 5) % 256, (seed * 13 + x + y) % 256]);
}

/** Writes a disk folder of 4 photos and a Google Takeout zip holding those 4 again, the
 * cloud-only photos spread over years and albums (two of them also in their year's
 * folder, as Takeout lists album photos twice), and the JSON details of each. */
function makeExport(root) {
  const phone = join(root, 'Pictures', 'Phone');
  mkdirSync(phone, { recursive: true });
  const entries = [];
  const put = (folder, name, bytes, i) => {
    const path = `Takeout/Google Photos/${folder}/${name}`;
    entries.push({ name: path, data: bytes });
    const details = {
      title: name,
      photoTakenTime: { timestamp: String(Date.UTC(2011 + (i % 11), i % 12, 3 + (i % 20)) / 1000) },
      ...(i % 3 === 0 ? { description: `Day ${i}` } : {}),
      ...(i % 4 === 0 ? { geoData: { latitude: 38.7 + i / 100, longitude: -9.1 } } : {}),
    };
    entries.push({ name: `${path}.json`, data: Buffer.from(JSON.stringify(details)) });
  };
  for (let i = 0; i < 4; i++) {
    const bytes = picture(500 + i);
    writeFileSync(join(phone, `IMG_${1000 + i}.png`), bytes);
    put(`Photos from ${2011 + (i % 11)}`, `IMG_${1000 + i}.png`, bytes, i);
  }
  for (let i = 0; i < CLOUD_PHOTOS; i++) {
    const bytes = picture(i + 1);
    const album = i < 18 ? ALBUMS[i % ALBUMS.length] : null;
    const year = 2011 + (i % 11);
    put(album ?? `Photos from ${year}`, `PXL_${String(i).padStart(3, '0')}.png`, bytes, i);
    if (i < TWICE) put(`Photos from ${year}`, `PXL_${String(i).padStart(3, '0')}.png`, bytes, i);
  }
  for (const album of ALBUMS) entries.push({ name: `Takeout/Google Photos/${album}/metadata.json`, data: Buffer.from(JSON.stringify({ title: album })) });
  const zip = join(root, 'Downloads', 'takeout-20261201T101010Z-001.zip');
  mkdirSync(join(root, 'Downloads'), { recursive: true });
  writeFileSync(zip, zipBytes(entries));
  return { phone, zip };
}

/** An opener first on PATH that only notes each address it is given. */
function fakeOpener(home) {
  const bin = join(home.home, 'bin');
  mkdirSync(bin, { recursive: true });
  const log = join(home.home, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  home.env.PATH = `${bin}:${home.env.PATH}`;
  return log;
}

/** Resolves once `check` holds, asking every 100 ms, for at most `ms`. */
async function until(check, what, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const opened = (log) => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : []);

async function call(page, command, args = {}) {
  const href = await apiHref(page);
  return page.evaluate(async ({ href, command, args }) => (await import(href)).invoke(command, args), { href, command, args });
}

/** Saves the state once the screen's entrance has played. */
async function shoot(page, size, name) {
  await page.waitForFunction(() => (document.querySelector('main')?.getAnimations() ?? []).every((a) => a.playState !== 'running'));
  // Only the main area scrolls: the top bar and the banner stay in view.
  const doc = await page.evaluate(() => ({ scrolled: document.scrollingElement.scrollTop, tall: document.scrollingElement.scrollHeight, view: innerHeight }));
  assert.ok(doc.scrolled === 0 && doc.tall <= doc.view, `${name}: the page itself scrolls ${JSON.stringify(doc)}`);
  await shootPage(page, size, `cloud-${name}`);
}

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('lu.leave') ?? 'null'));

for (const size of SIZES) {
  test(`leaving the cloud at ${size.width} x ${size.height}: wizard, proof, more items, savings, a missing copy`, async (t) => {
    let files;
    let log;
    const { home, page, picks } = await openApp(t, size, {
      beforeStart: (h) => {
        files = makeExport(h.home);
        log = fakeOpener(h);
      },
    });
    const db = join(home.home, 'data', 'lumbra', 'lumbra.db');
    await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();

    // The way in, on the Import step.
    const entry = page.getByRole('button', { name: /^Leaving Google Photos\?/ });
    await entry.waitFor();
    await page.getByRole('button', { name: 'Leaving Amazon Photos?' }).waitFor();
    await shoot(page, size, '00-import-entry');

    // Step 1 for Google Photos: the how-to, and the export page opened by the opener.
    await entry.click();
    await page.getByRole('heading', { name: 'Leave Google Photos' }).waitFor();
    const steps = page.getByRole('navigation', { name: 'Steps' });
    const card = page.getByRole('region', { name: 'Export' });
    await card.getByRole('heading', { name: 'Get your photos out with Google Takeout' }).waitFor();
    assert.equal(await steps.getByRole('button', { name: /Add it/ }).isEnabled(), true, 'step 1 may always be left');
    assert.equal(await steps.getByRole('button', { name: /Sort/ }).isEnabled(), false);
    assert.equal(await page.getByRole('button', { name: 'See the checklist' }).count(), 0, 'no erase banner before any build');
    await card.getByRole('button', { name: 'Open Google Takeout' }).click();
    await until(() => opened(log).includes('https://takeout.google.com'), 'the export page to be opened');
    await shoot(page, size, '01-step1-google');

    // Amazon Photos, step 1, then back to Google.
    const service = page.getByRole('radiogroup', { name: 'Service' });
    await service.getByRole('radio', { name: 'Amazon Photos' }).click();
    await page.getByRole('heading', { name: 'Leave Amazon Photos' }).waitFor();
    await card.getByRole('heading', { name: 'Download your photos from Amazon Photos' }).waitFor();
    await shoot(page, size, '02-step1-amazon');
    await service.getByRole('radio', { name: 'Google Photos' }).click();
    await page.getByRole('heading', { name: 'Leave Google Photos' }).waitFor();

    // Step 2: nothing added, then a disk folder (not an export), then the Takeout zip.
    await card.getByRole('button', { name: 'I have my export' }).click();
    const add = page.getByRole('region', { name: 'Add it' });
    await add.getByText('No Google Photos export added yet.').waitFor();
    assert.equal(await add.getByRole('button', { name: 'Next' }).isEnabled(), false);
    assert.deepEqual(await stored(page), { service: 'google_photos', step: 2, plans: {} });
    await shoot(page, size, '03-step2-empty');
    picks.push([files.phone]);
    await add.getByRole('button', { name: 'Add a folder' }).click();
    await add.getByText("The sources you added don't look like a Google Photos export.", { exact: false }).waitFor();
    await shoot(page, size, '04-step2-not-export');
    picks.push([files.zip]);
    await add.getByRole('button', { name: 'Add Takeout zips' }).click();
    await add.getByText('takeout-20261201T101010Z-001.zip', { exact: true }).waitFor();
    assert.equal(await add.getByText("don't look like", { exact: false }).count(), 0);
    assert.equal(await add.getByRole('button', { name: 'Next' }).isEnabled(), true);
    await shoot(page, size, '05-step2-added');

    // Step 3, with the proof out of reach until the library is built.
    await add.getByRole('button', { name: 'Next' }).click();
    const sort = page.getByRole('region', { name: 'Sort' });
    await sort.getByRole('heading', { name: 'Now the usual: scan, plan, review, build' }).waitFor();
    assert.equal(await steps.getByRole('button', { name: /Proof/ }).isEnabled(), false);
    assert.equal((await stored(page)).step, 3);
    await shoot(page, size, '06-step3');

    // "Start the scan" closes the wizard on the Import step with the scan under way.
    await sort.getByRole('button', { name: 'Start the scan' }).click();
    await page.getByRole('heading', { name: 'Bring your photos home' }).waitFor();
    await page.getByRole('region', { name: 'Scan summary' }).waitFor({ timeout: 120000 });
    await until(async () => !(await call(page, 'analysis_running')), 'the comparison to end', 300000);

    // Reopened before the build: still step 3.
    await entry.click();
    await sort.waitFor();
    await page.getByRole('button', { name: 'Back', exact: true }).click();

    await call(page, 'set_library', { path: join(home.home, 'Family Photos') });
    await call(page, 'start_apply');
    await page.reload();
    await page.getByRole('article', { name: 'Storage receipt' }).waitFor({ timeout: 300000 });

    // Opened again once the library is built, the wizard stands at the proof.
    await page.getByRole('button', { name: 'Lumbra, go to Import' }).click();
    await entry.click();
    const proof = await call(page, 'cloud_proof', { sourceId: (await call(page, 'list_sources')).find((s) => s.kind === 'takeout_zip').id });
    assert.equal(proof.complete, true, JSON.stringify(proof));
    assert.equal(proof.cloud_only, CLOUD_ONLY);
    assert.ok(proof.already_had + proof.also_elsewhere > 0, 'some photos were on the disk too');
    const view = page.getByRole('article', { name: 'Cloud proof' });
    await view.getByText(`of ${proof.total} from Google Photos accounted for`).waitFor({ timeout: 60000 });
    assert.equal(await view.locator('.cloud-hero-count strong').textContent(), proof.total.toLocaleString('en-US'));
    await view.getByText('Missing: 0').waitFor();
    assert.equal((await stored(page)).step, 4);
    const thumbs = view.getByRole('list', { name: 'Items only the export had' }).getByRole('listitem');
    await until(async () => (await thumbs.count()) === 24, 'the first page of cloud-only items');
    const more = view.getByRole('button', { name: 'Show more' });
    await more.waitFor();
    const years = view.getByRole('list', { name: 'Items by year' }).getByRole('listitem');
    assert.equal(await years.count(), proof.by_year.length);
    await view.getByRole('region', { name: 'By album' }).getByText('Trip to Lisbon').waitFor();
    await shoot(page, size, '07-proof-complete');

    // The second page: the rest, and no further "Show more".
    await more.click();
    await until(async () => (await thumbs.count()) === CLOUD_ONLY, 'the second page of cloud-only items');
    await more.waitFor({ state: 'detached' });
    const titles = await thumbs.evaluateAll((items) => items.map((li) => li.title));
    assert.equal(new Set(titles).size, CLOUD_ONLY, 'no item is shown twice');
    await view.getByRole('region', { name: 'By year' }).evaluate((el) => el.scrollIntoView({ block: 'center' }));
    await shoot(page, size, '08-show-more');
    await page.evaluate(() => document.querySelector('main').scrollTo(0, 1e6));
    await shoot(page, size, '08-proof-end');

    // Savings: Google One 2 TB, then Amazon Photos 1 TB beside it.
    const savings = page.getByRole('region', { name: 'Your savings receipt' });
    await savings.getByText('Pick a plan to see your yearly savings.').waitFor();
    await savings.getByRole('radiogroup', { name: 'Google One' }).getByRole('radio', { name: /^2 TB/ }).click();
    await savings.getByText('You can stop paying $99.99 a year', { exact: true }).waitFor();
    assert.equal(await savings.locator('.savings-amount').textContent(), '$99.99');
    await savings.getByRole('radiogroup', { name: /Amazon Photos/ }).getByRole('radio', { name: /^1 TB/ }).click();
    await savings.getByText('You can stop paying $159.98 a year', { exact: true }).waitFor();
    assert.equal(await savings.locator('.savings-amount').textContent(), '$159.98');
    await savings.getByText('by leaving Google One + Amazon Photos').waitFor();
    assert.deepEqual((await stored(page)).plans, { google_one: 'google_one_2tb', amazon_photos: 'amazon_photos_1tb' });
    await savings.getByRole('link').click();
    await until(() => opened(log).includes('https://one.google.com/about/plans'), 'the price list to be opened');
    await savings.scrollIntoViewIfNeeded();
    await shoot(page, size, '09-savings-two-plans');

    // One copy taken out of the library's records: the proof finds it missing.
    const [first] = await call(page, 'cloud_only_items', { sourceId: proof.source_ids[0], offset: 0, limit: 1 });
    assert.ok(first.library_path, 'a built item has its library path');
    sql(db, `DELETE FROM library_files WHERE dest_path = '${first.library_path.replaceAll("'", "''")}';`);
    const after = await call(page, 'cloud_proof', { sourceId: proof.source_ids[0] });
    assert.equal(after.complete, false, JSON.stringify({ first, after }));
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await entry.click();
    await view.getByText(`${after.missing} not found yet`, { exact: true }).waitFor({ timeout: 60000 });
    await view.getByText(`of ${after.total} from Google Photos accounted for`).waitFor();
    assert.equal(await view.locator('.cloud-hero-count strong').textContent(), (after.total - after.missing).toLocaleString('en-US'));
    await page.getByText('Keep Google Photos until your new library is verified', { exact: false }).waitFor();
    await page.evaluate(() => document.querySelector('main')?.scrollTo(0, 0));
    await shoot(page, size, '10-proof-incomplete');

    // A proof that cannot be had shows its text in the error box, and nothing else of it.
    await page.route('**/ipc/cloud_proof', (route) =>
      route.fulfill({ status: 404, contentType: 'application/json', body: JSON.stringify('Command cloud_proof not found') }));
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await entry.click();
    await page.getByRole('alert').getByText('Command cloud_proof not found').waitFor();
    assert.equal(await page.getByRole('region', { name: 'Your savings receipt' }).count(), 0);
    await shoot(page, size, '11-proof-failed');
    await page.unroute('**/ipc/cloud_proof');
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await entry.click();

    // The checklist from the proof, once the proof and its savings have drawn (the savings
    // card arriving later moves the button down under a click aimed at it).
    await page.getByRole('region', { name: 'Your savings receipt' }).getByText('You can stop paying $159.98 a year', { exact: true }).waitFor();
    const toChecklist = page.getByRole('button', { name: 'Open the safe-to-erase checklist' });
    await toChecklist.scrollIntoViewIfNeeded();
    await toChecklist.click();
    await page.getByRole('heading', { name: 'Safe to erase?' }).waitFor();
  });
}
