// The after-build section in Chromium against `lumbra --headless`, over a library built
// from generated sources: a phone folder of pictures and a Takeout zip whose sidecars
// place its photos in six cities over three years. The certificate, every card kind and
// size in the preview with the images the native side rendered, a stale preview dropped,
// the collage picker, saving (where the dialog answers, where it is cancelled, into a
// source, over an existing file), copying through a clipboard tool and sharing through
// the file manager (both faked on PATH), the life map with its year chips and "Make it a
// card", and the way into the checklist; nothing is fetched from anywhere but the program.
// Screenshots of every state go to test-output/.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { apiHref, freshHome, launchBrowser, shoot as shootPage, startHeadless } from './lumbra.mjs';
import { png } from './photos.mjs';
import { zipBytes } from './tree.mjs';

const SIZES = [
  { width: 1100, height: 720 },
  { width: 860, height: 560 },
];

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Where the Takeout photos were taken: [city, lat, lon, year, photos].
const PLACES = [
  ['Vienna', 48.21, 16.37, 2019, 3],
  ['Paris', 48.86, 2.35, 2019, 2],
  ['New York', 40.71, -74.01, 2021, 2],
  ['Sydney', -33.87, 151.21, 2021, 1],
  ['Tokyo', 35.68, 139.69, 2016, 1],
  ['Cape Town', -33.92, 18.42, 2016, 1],
];

/** A picture of its own for each n: sky, ground and a sun. */
function picture(n) {
  const hue = (n * 47) % 360;
  const c = (k) => Math.round(127 + 110 * Math.cos(((hue + k) * Math.PI) / 180));
  return png(96, 72, (x, y) => ((x - 20 - n * 3) ** 2 + (y - 18) ** 2 < 60 ? [250, 220, 90] : y > 44 + (n % 9) ? [c(120), c(200), c(40)] : [c(0), c(240), c(120)]));
}

/** Lays out the phone folder and the Takeout zip; answers their paths. */
function makeSources(home) {
  const phone = join(home, 'Pictures', 'Phone');
  mkdirSync(phone, { recursive: true });
  let n = 0;
  for (const year of [2016, 2019, 2019, 2021, 2021, 2021, 2022, 2022]) {
    writeFileSync(join(phone, `IMG_${year}0${(n % 9) + 1}1${n % 9}_1403${String(n).padStart(2, '0')}.png`), picture(n));
    n++;
  }
  const entries = [];
  for (const [city, lat, lon, year, count] of PLACES) {
    for (let i = 0; i < count; i++, n++) {
      const name = `Takeout/Google Photos/Photos from ${year}/PXL_${year}_${city.replace(' ', '')}_${i}.png`;
      entries.push({ name, data: picture(n) });
      const taken = Date.UTC(year, 4 + i, 10, 12) / 1000;
      entries.push({
        name: `${name}.json`,
        data: Buffer.from(JSON.stringify({
          title: name.split('/').pop(),
          photoTakenTime: { timestamp: String(taken) },
          geoData: { latitude: lat + i * 0.01, longitude: lon + i * 0.01, altitude: 0 },
        })),
      });
    }
  }
  const zip = join(home, 'Downloads', 'takeout-20240101T000000Z-001.zip');
  mkdirSync(join(home, 'Downloads'), { recursive: true });
  writeFileSync(zip, zipBytes(entries));
  return { phone, zip };
}

/** Programs the native side runs, faked first on PATH: the clipboard tool keeps what it
 * is given (or fails while "clipboard-fails" exists), the file manager's D-Bus call and
 * the opener note their arguments. */
function fakePrograms(home) {
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  const write = (name, body) => {
    writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(bin, name), 0o755);
  };
  write('wl-copy', `if [ -e "$HOME/clipboard-fails" ]; then echo "no seat to copy to" >&2; exit 1; fi
printf '%s\\n' "$@" > "$HOME/wl-copy.args"
cat > "$HOME/clipboard.tmp" && mv "$HOME/clipboard.tmp" "$HOME/clipboard.png"`);
  write('gdbus', `printf '%s\\n' "$@" > "$HOME/gdbus.tmp" && mv "$HOME/gdbus.tmp" "$HOME/gdbus.args"`);
  write('xdg-open', `printf '%s\\n' "$@" > "$HOME/xdg-open.args"`);
  return bin;
}

async function call(page, command, args = {}) {
  const href = await apiHref(page);
  return page.evaluate(async ({ href, command, args }) => (await import(href)).invoke(command, args), { href, command, args });
}

/** Saves the state once the card preview has loaded and the step's entrance has played. */
async function shoot(page, size, name) {
  await page.waitForFunction(() =>
    (document.querySelector('img[alt="Card preview"]')?.complete ?? true) && !document.querySelector('.share-preview.busy') &&
    (document.querySelector('main')?.getAnimations() ?? []).every((a) => a.playState !== 'running'));
  await shootPage(page, size, `after-${name}`);
}

/** Waits until a file exists: the fakes run in processes the native side starts and
 * does not wait for (the file manager's), so their notes land a moment after the answer.
 * They write under another name and rename, so a file seen is whole. */
async function fileAppears(path) {
  for (let i = 0; i < 1200 && !existsSync(path); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(existsSync(path), `${path} appeared`);
}

/** The preview once it shows the card of the first request `wanted` accepts after
 * `change`: the page asks for it, the native side renders it, and the image the card
 * address serves has the card's size. Answers the rendered card. */
async function previewOf(page, change, wanted, { width, height }) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/render_card') && wanted(r.request().postDataJSON()),
    { timeout: 120000 });
  await change();
  const response = await answered;
  assert.equal(response.status(), 200, await response.text());
  const card = await response.json();
  assert.deepEqual([card.width, card.height], [width, height]);
  await page.waitForFunction(({ name, width, height }) => {
    const el = document.querySelector('img[alt="Card preview"]');
    return el && el.getAttribute('src').endsWith(`/${name}`) && el.complete && el.naturalWidth === width && el.naturalHeight === height;
  }, { name: card.path.split('/').pop(), width, height }, { timeout: 60000 }).catch(async (e) => {
    const seen = await page.evaluate(() => { const el = document.querySelector('img[alt="Card preview"]'); return el && [el.getAttribute('src'), el.complete, el.naturalWidth, el.naturalHeight]; });
    const status = await page.evaluate(async (u) => (await fetch(u)).status, `/card/${card.path.split('/').pop()}`);
    throw new Error(`${e.message}; wanted ${card.path} ${width}x${height}, seen ${JSON.stringify(seen)}, status ${status}`);
  });
  return card;
}

const PORTRAIT = { width: 1080, height: 1350 };
const WIDE = { width: 1200, height: 630 };
/** A request of this kind and size, with or without a year or a collage. */
const cardOf = (kind, size, more = () => true) => (body) => body.kind === kind && body.size === size && more(body);

/** Answers the save dialog with `path` (null: cancelled) for the next request. */
async function answerSave(page, path) {
  await page.unroute('**/plugin/dialog/save');
  await page.route('**/plugin/dialog/save', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(path) }), { times: 1 });
}

for (const size of SIZES) {
  test(`after the build at ${size.width} x ${size.height}: certificate, cards, collage, save, copy, share, life map`, async (t) => {
    const home = freshHome();
    const bin = fakePrograms(home.home);
    const tmp = join(home.home, 'tmp');
    mkdirSync(tmp);
    // The cards folder lives under TMPDIR: one of its own, apart from other runs' cards.
    const env = { ...home.env, PATH: `${bin}:${process.env.PATH}`, WAYLAND_DISPLAY: 'wayland-test', TMPDIR: tmp };
    delete env.DISPLAY;
    let app;
    let context;
    t.after(async () => {
      await context?.close();
      await app?.stop();
      home.cleanup();
    });
    const { phone, zip } = makeSources(home.home);
    app = await startHeadless(env);
    context = await launchBrowser(mkdtempSync(join(home.home, 'chromium-')));
    const page = await context.newPage();
    await page.setViewportSize(size);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    // The map, the cards and their images come from the program itself: nothing the page
    // asks for may go anywhere else.
    const elsewhere = [];
    const origin = new URL(app.url).origin;
    page.on('request', (r) => {
      if (!r.url().startsWith(`${origin}/`) && !r.url().startsWith('data:')) elsewhere.push(r.url());
    });
    await page.goto(app.url);
    await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();

    // Scan both sources, build the library, and open the Done step.
    await call(page, 'add_source', { path: phone });
    await call(page, 'add_source', { path: zip });
    await page.reload();
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    await page.getByRole('region', { name: 'Scan summary' }).waitFor({ timeout: 120000 });
    for (let i = 0; i < 600 && (await call(page, 'analysis_running')); i++) await page.waitForTimeout(200);
    await call(page, 'set_library', { path: join(home.home, 'Family Photos') });
    await call(page, 'start_apply');
    await page.reload();
    await page.getByRole('article', { name: 'Storage receipt' }).waitFor({ timeout: 300000 });
    assert.equal((await call(page, 'apply_status')).state, 'done');

    // The section's heading, the certificate as the native side states it.
    const section = page.getByRole('region', { name: 'Your cards' });
    await section.getByRole('heading', { name: 'Your cards' }).scrollIntoViewIfNeeded();
    const { certificate } = await call(page, 'certificate', { planIds: [] });
    const cert = section.getByRole('article', { name: 'Certificate of completeness' });
    await cert.getByText(`${certificate.files_accounted_for.toLocaleString()} files accounted for`).waitFor();
    await cert.getByText(`${certificate.lost} lost`).waitFor();
    assert.equal(certificate.sources.length, 2);
    for (const s of certificate.sources) {
      await cert.getByText(s.name, { exact: true }).waitFor();
      await cert.getByText(`${s.kind_label} · ${s.accounted.toLocaleString()} of ${s.files.toLocaleString()}`).waitFor();
    }
    await cert.getByText(certificate.verified ? 'Every copy was read back and checked.' : 'Run verify to add the read-back check.').waitFor();
    // A fresh editor shows the portrait receipt.
    await page.waitForFunction(() => {
      const img = document.querySelector('img[alt="Card preview"]');
      return img?.complete && img.naturalWidth === 1080 && img.naturalHeight === 1350;
    }, null, { timeout: 120000 });
    await shoot(page, size, '00-certificate-receipt-card');

    // Each card kind and size: the preview shows what the native side rendered.
    const share = section.getByRole('region', { name: 'Share card' });
    const steps = [
      ['Certificate', 'certificate', 'portrait', PORTRAIT],
      [/^Wide/, 'certificate', 'wide', WIDE],
      ['Life map', 'life_map', 'wide', WIDE],
      [/^Portrait/, 'life_map', 'portrait', PORTRAIT],
      ['Receipt', 'receipt', 'portrait', PORTRAIT],
      [/^Wide/, 'receipt', 'wide', WIDE],
      [/^Portrait/, 'receipt', 'portrait', PORTRAIT],
    ];
    for (const [radio, kind, sz, pixels] of steps) {
      await previewOf(page, () => share.getByRole('radio', { name: radio }).check(), cardOf(kind, sz), pixels);
      if (kind !== 'receipt' || sz !== 'portrait') {
        await share.scrollIntoViewIfNeeded();
        await shoot(page, size, `01-card-${kind}-${sz}`);
      }
    }

    // A slow answer to an older request never replaces the newer card.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/ipc/render_card', async (route) => {
      if (route.request().postDataJSON().kind === 'certificate') await held;
      await route.continue();
    });
    const stale = page.waitForResponse((r) => r.url().endsWith('/ipc/render_card') && r.request().postDataJSON().kind === 'certificate');
    await share.getByRole('radio', { name: 'Certificate' }).check();
    const newest = await previewOf(page, () => share.getByRole('radio', { name: 'Life map' }).check(),
      cardOf('life_map', 'portrait'), PORTRAIT);
    release();
    await (await stale).finished();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.ok((await page.getByRole('img', { name: 'Card preview' }).getAttribute('src')).endsWith(newest.path.split('/').pop()),
      'the older answer was dropped');
    await page.unroute('**/ipc/render_card');

    // The collage: photos to pick, at most four, numbered in the order picked.
    await share.getByRole('switch', { name: 'Include a collage' }).click();
    const photos = share.getByRole('list', { name: 'Photos for the collage' }).getByRole('button');
    await photos.first().waitFor({ timeout: 60000 });
    const offered = await photos.count();
    assert.ok(offered >= 5, `photos to pick from: ${offered}`);
    const fourth = page.waitForResponse((r) => r.url().endsWith('/ipc/render_card') && r.request().postDataJSON().collageFileIds?.length === 4);
    for (let i = 0; i < 4; i++) await photos.nth(i).click();
    assert.equal(await photos.nth(4).isDisabled(), true, 'a fifth photo cannot be picked');
    const four = (await fourth).request().postDataJSON().collageFileIds;
    await share.getByText('4 of 4 picked').waitFor();
    await shoot(page, size, '02-collage-four');
    const rest = JSON.stringify([four[0], four[2], four[3]]);
    const collage = await previewOf(page, () => share.getByRole('button', { name: 'Photo 2, picked' }).click(),
      cardOf('life_map', 'portrait', (b) => JSON.stringify(b.collageFileIds) === rest), PORTRAIT);
    assert.equal(collage.collage_drawn, 3, 'three photos on the card');
    await share.getByText('3 of 4 picked').waitFor();
    await share.getByRole('button', { name: 'Photo 2, picked' }).waitFor();
    await share.getByRole('button', { name: 'Photo 3, picked' }).waitFor();
    assert.equal(await share.getByRole('button', { name: 'Photo 4, picked' }).count(), 0, 'the rest moved up a number');
    await shoot(page, size, '03-collage-three');
    await share.getByRole('switch', { name: 'Include a collage' }).click();
    await previewOf(page, () => share.getByRole('radio', { name: 'Receipt' }).check(),
      cardOf('receipt', 'portrait', (b) => b.collageFileIds === undefined), PORTRAIT);

    // Save: the dialog's path gets the card; a cancelled dialog does nothing; a source
    // folder and an existing file are refused with their sentences.
    const cards = join(home.home, 'Cards');
    mkdirSync(cards);
    const toast = page.locator('.toasts');
    await answerSave(page, join(cards, 'mine'));
    await share.getByRole('button', { name: 'Save PNG' }).click();
    await toast.getByText('Saved', { exact: true }).waitFor({ timeout: 60000 });
    assert.ok(readFileSync(join(cards, 'mine.png')).subarray(0, 8).equals(PNG_SIGNATURE), 'a PNG was saved');
    await shoot(page, size, '04-saved');
    await answerSave(page, null);
    const asked = page.waitForRequest('**/plugin/dialog/save');
    await share.getByRole('button', { name: 'Save PNG' }).click();
    await asked;
    await page.waitForFunction(() => !document.querySelector('.share-actions button[disabled]'));
    assert.deepEqual(readdirSync(cards), ['mine.png'], 'a cancelled dialog saves nothing');
    await answerSave(page, join(phone, 'card.png'));
    await share.getByRole('button', { name: 'Save PNG' }).click();
    await toast.getByText('Save it somewhere outside your sources, so they stay exactly as they are.').waitFor({ timeout: 60000 });
    assert.equal(existsSync(join(phone, 'card.png')), false, 'nothing written into a source');
    await shoot(page, size, '05-save-into-source');
    const before = readFileSync(join(cards, 'mine.png'));
    await answerSave(page, join(cards, 'mine.png'));
    await share.getByRole('button', { name: 'Save PNG' }).click();
    await toast.getByText("There's already a file with that name there. Pick another name.").waitFor({ timeout: 60000 });
    assert.ok(readFileSync(join(cards, 'mine.png')).equals(before), 'the existing file is unchanged');

    // Copy: the clipboard tool gets the card; when it fails, the card says so.
    await share.getByRole('button', { name: 'Copy' }).click();
    await toast.getByText('Copied. Paste it anywhere.').waitFor({ timeout: 60000 });
    await fileAppears(join(home.home, 'clipboard.png'));
    assert.ok(readFileSync(join(home.home, 'clipboard.png')).subarray(0, 8).equals(PNG_SIGNATURE), 'a PNG on the clipboard');
    assert.deepEqual(readFileSync(join(home.home, 'wl-copy.args'), 'utf8').trim().split('\n'), ['--type', 'image/png']);
    await shoot(page, size, '06-copied');
    writeFileSync(join(home.home, 'clipboard-fails'), '');
    await share.getByRole('button', { name: 'Copy' }).click();
    await page.locator('.toast-bad').waitFor({ timeout: 60000 });
    assert.equal(await toast.getByText('Copied. Paste it anywhere.').count(), 0);
    rmSync(join(home.home, 'clipboard-fails'));

    // Save and show: the card is saved and the file manager asked to show it.
    await answerSave(page, join(cards, 'shown.png'));
    await share.getByRole('button', { name: 'Save & show in file manager' }).click();
    await toast.getByText('Saved and shown in file manager').waitFor({ timeout: 60000 });
    assert.ok(existsSync(join(cards, 'shown.png')));
    await fileAppears(join(home.home, 'gdbus.args'));
    assert.ok(readFileSync(join(home.home, 'gdbus.args'), 'utf8').includes(`file://${join(cards, 'shown.png')}`), 'the file manager shows the card');
    await shoot(page, size, '07-shown');

    // The life map: six places over three years, drawn from the native side's answer.
    const mapCard = section.getByRole('region', { name: 'The map of your life' });
    await mapCard.scrollIntoViewIfNeeded();
    const all = await call(page, 'life_map');
    assert.equal(all.photos_with_place, PLACES.reduce((s, p) => s + p[4], 0));
    const svg = mapCard.getByRole('img', { name: /^World map with your photo places: / });
    await svg.waitFor();
    assert.equal(await svg.locator('circle').count(), all.points.length);
    assert.ok((await svg.locator('path').getAttribute('d')).length > 1000, 'the world outline is drawn');
    await mapCard.getByText(`${all.photos_with_place} of ${all.photos_total} photos have a place`).waitFor();
    await mapCard.getByText(all.countries === 1 ? 'country' : 'countries', { exact: true }).waitFor();
    const chips = mapCard.getByRole('radiogroup', { name: 'Year' }).getByRole('radio');
    assert.deepEqual(await chips.allInnerTexts(), ['All years', '2016', '2019', '2021']);
    assert.equal(await chips.nth(2).getAttribute('title'), '5 photos');
    await shoot(page, size, '08-life-map');

    await mapCard.getByRole('radio', { name: '2019' }).click();
    const y2019 = await call(page, 'life_map', { year: 2019 });
    await mapCard.getByText(`${y2019.photos_with_place} of ${y2019.photos_total} photos have a place`).waitFor();
    await page.waitForFunction((n) => document.querySelectorAll('.map circle').length === n, y2019.points.length);
    assert.equal(await mapCard.getByRole('radio', { name: '2019' }).getAttribute('aria-checked'), 'true');
    await shoot(page, size, '09-life-map-2019');

    // "Make it a card": the life map of that year on the card.
    await previewOf(page, () => mapCard.getByRole('button', { name: 'Make it a card' }).click(),
      cardOf('life_map', 'portrait', (b) => b.year === 2019), PORTRAIT);
    assert.equal(await share.getByRole('radio', { name: 'Life map' }).isChecked(), true);
    await shoot(page, size, '10-life-map-card');

    // The way into the checklist.
    const entry = section.getByRole('region', { name: 'Safe to erase your sources?' });
    await entry.scrollIntoViewIfNeeded();
    await entry.getByText('0 of 2 sources pass all three checks.').waitFor();
    await shoot(page, size, '11-erase-entry');

    // The Takeout zip among the sources: its proof with the savings, under its heading.
    const cloud = section.getByRole('region', { name: 'Leaving Google Photos' });
    await cloud.getByText('of 10 from Google Photos').waitFor();
    await cloud.getByText('Missing: 0').waitFor();
    await cloud.getByRole('heading', { name: 'Your savings receipt' }).scrollIntoViewIfNeeded();
    await shoot(page, size, '12-cloud-proof');

    await entry.scrollIntoViewIfNeeded();
    await entry.getByRole('button', { name: 'Open the checklist' }).click();
    await page.getByRole('heading', { name: 'Safe to erase?' }).waitFor();
    assert.deepEqual(elsewhere, [], 'nothing was fetched from outside the program');
  });
}
