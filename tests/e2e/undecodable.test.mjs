// Photos that cannot be decoded, in Chromium against `lumbra --headless`: a scanned tree
// where two review groups hold a JPEG whose bytes are no picture, once as the keeper and
// once as a copy. The thumbnail route answers 415 {"unavailable":"undecodable"} and the
// tiles and the comparison say so in plain words instead of showing a broken image.
// Screenshots go to test-output/.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';
import { test } from 'node:test';
import { apiHref, openApp, shoot } from './lumbra.mjs';
import { png, sql, storeGroups } from './photos.mjs';
import { jpegLike } from './tree.mjs';

const SIZES = [
  { width: 1100, height: 720 },
  { width: 860, height: 560 },
];

/** Calls a command through the page's own client layer. */
async function call(page, command, args = {}) {
  const href = await apiHref(page);
  return page.evaluate(async ({ href, command, args }) => (await import(href)).invoke(command, args), { href, command, args });
}

/** A sky over a hill, `hue` apart from its neighbours. */
function picture(hue) {
  return png(160, 120, (x, y) => (y > 80 + 12 * Math.sin(x / 20) ? [40, 110 + hue, 60] : [120, 170, 220 - hue]));
}

/** Two folders: good pictures and JPEGs that are no picture, grouped as the comparison
 * would group them. */
function makeTree(root) {
  const camera = join(root, 'Camera');
  const backup = join(root, 'Backup');
  mkdirSync(camera, { recursive: true });
  mkdirSync(backup, { recursive: true });
  writeFileSync(join(camera, 'IMG_20190705_140301.png'), picture(0));
  writeFileSync(join(backup, 'IMG_20190705_140301 edit.jpg'), jpegLike());
  writeFileSync(join(camera, 'IMG_20190706_091500.jpg'), jpegLike());
  writeFileSync(join(camera, 'IMG_20190706_091500_2.png'), picture(40));
  return {
    camera,
    backup,
    groups: {
      resaved: [['Camera/IMG_20190705_140301.png', 'Backup/IMG_20190705_140301 edit.jpg']],
      lookalike: [['Camera/IMG_20190706_091500.jpg', 'Camera/IMG_20190706_091500_2.png']],
    },
  };
}

for (const size of SIZES) {
  test(`undecodable photos at ${size.width} x ${size.height}: tiles and comparison say they can't be shown`, async (t) => {
    const { home, page, picks } = await openApp(t, size);
    await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();
    const db = join(home.home, 'data', 'lumbra', 'lumbra.db');
    const tree = makeTree(join(home.home, 'Pictures'));
    picks.push([tree.camera, tree.backup]);
    await page.getByRole('button', { name: 'Add folder' }).click();
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    await page.getByRole('region', { name: 'Scan summary' }).waitFor({ timeout: 120000 });
    for (let i = 0; i < 600 && (await call(page, 'analysis_running')); i++) await page.waitForTimeout(200);
    sql(db, 'DELETE FROM analysis_members; DELETE FROM analysis_groups; DELETE FROM review_decisions; DELETE FROM analysis_runs;');
    storeGroups(db, tree.groups);
    const statuses = [];
    page.on('response', (r) => {
      if (new URL(r.url()).pathname.startsWith('/thumb/')) statuses.push(r.status());
    });
    await page.reload();
    await page.getByRole('button', { name: 'See the plan' }).click();
    await page.getByRole('button', { name: 'Review the rest' }).click();

    // Each group shows its good picture and, for the broken file, the placeholder that
    // says why; nothing shows as a broken image.
    const cards = page.locator('article.group-card');
    await cards.first().waitFor();
    const why = page.locator('.group-card .thumb-placeholder').filter({ hasText: "This photo can't be shown" });
    await why.first().waitFor({ timeout: 30000 });
    await page.waitForFunction(() => [...document.querySelectorAll('.group-card img.thumb')].some((img) => img.complete && img.naturalWidth > 0),
      null, { timeout: 30000 });
    const broken = await page.evaluate(() =>
      [...document.querySelectorAll('img.thumb')].filter((img) => img.complete && img.naturalWidth === 0).length);
    assert.equal(broken, 0, 'no broken image is left on the page');
    // A set-aside tile fades its picture, but the reason on a placeholder stays readable.
    const faded = await page.evaluate(() =>
      [...document.querySelectorAll('.tile.aside .thumb-placeholder')].map((el) => getComputedStyle(el).opacity));
    assert.ok(faded.length > 0 && faded.every((o) => o === '1'), `set-aside placeholders are not faded (${faded})`);
    await shoot(page, size, 'undecodable-01-review');

    // The placeholders' answers are the route's own: 415 with the reason, never a 5xx.
    assert.ok(statuses.includes(415), `a thumbnail answered 415 (${statuses})`);
    assert.ok(statuses.every((s) => s < 500), `no thumbnail answered a 5xx (${statuses})`);

    // The comparison shows the broken file large with the same words.
    await cards.first().getByRole('button', { name: 'Compare (Space)' }).click();
    const compare = page.getByRole('dialog', { name: 'Compare' });
    await compare.waitFor();
    await compare.locator('.thumb-placeholder').filter({ hasText: "This photo can't be shown" }).first().waitFor({ timeout: 30000 });
    await shoot(page, size, 'undecodable-02-compare');
  });
}
