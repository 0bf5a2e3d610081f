// The Plan step in Chromium against `lumbra --headless`, at both window sizes and in both
// themes. The first test walks the plan of a real scan and comparison: the library
// folder refused for each of its codes and then accepted, an event renamed in place,
// the month layout, the groups to glance at counting down as groups are decided in
// review. The second drives the states a small scan cannot reach from answers given
// here: a plan of 2,000 events and 100,000 files (its first paint measured and printed,
// the tree scrolled and walked with the keyboard), a refused rename, open date
// decisions, a disk too small and shared with a source, and an empty plan.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { apiHref, hearEvent, openApp, shoot as shootPage } from './lumbra.mjs';
import { makePhotoTree, sql, storeGroups } from './photos.mjs';

const SIZES = [
  { width: 1100, height: 720 },
  { width: 860, height: 560 },
];

const shoot = (page, size, name) => shootPage(page, size, `plan-${name}`);

/** Calls a command through the page's own client layer. */
async function call(page, command, args = {}) {
  const href = await apiHref(page);
  return page.evaluate(async ({ href, command, args }) => (await import(href)).invoke(command, args), { href, command, args });
}

/** Answers a command from here: a JSON value, or a refusal with its code. */
async function answer(page, command, reply) {
  await page.unroute(`**/ipc/${command}`);
  await page.route(`**/ipc/${command}`, async (route) => {
    const r = typeof reply === 'function' ? await reply(JSON.parse(route.request().postData() || '{}')) : reply;
    if (r && r.refuse) {
      await route.fulfill({ status: 409, contentType: 'application/json', headers: { 'X-Lumbra-Error-Code': r.code },
        body: JSON.stringify(r.refuse) });
    } else {
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(r ?? null) });
    }
  });
}

/** Nothing of the page sticks out of the window sideways, and no text of the cards is
 * cut off by its box (an ellipsis is allowed where the page asks for one). */
async function assertNoOverflow(page, what) {
  const frame = await page.evaluate(() => {
    const root = document.scrollingElement;
    return { wide: root.scrollWidth - root.clientWidth, tall: root.scrollHeight - root.clientHeight, top: root.scrollTop };
  });
  assert.ok(frame.wide <= 0, `${what}: the page is ${frame.wide}px wider than the window`);
  assert.ok(frame.tall <= 0 && frame.top === 0, `${what}: the window's frame scrolled away (${frame.tall}px, at ${frame.top})`);
  const cut = await page.evaluate(() =>
    [...document.querySelectorAll('.plan-screen button, .plan-screen h1, .plan-screen h2, .plan-screen .tag')]
      .filter((el) => el.offsetParent !== null && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis')
      .map((el) => el.textContent.trim()));
  assert.deepEqual(cut, [], `${what}: cut texts`);
}

/** Tabs through the whole step: every control on it is reached (a radio group once, by
 * its checked radio), and each shows a focus ring when it has the focus. Answers how
 * many controls there were. */
async function tabWalk(page) {
  const wanted = await page.evaluate(() => {
    const controls = [...document.querySelectorAll('.plan-screen :is(button, input, select, summary, [tabindex="0"])')]
      .filter((el) => el.tabIndex >= 0 && !el.disabled && el.offsetParent !== null && !(el.type === 'radio' && !el.checked))
      // What a closed "Scan details" holds is reached once it is opened.
      .filter((el) => el.tagName === 'SUMMARY' || !el.closest('details:not([open])'));
    controls.forEach((el, i) => (el.dataset.tabWalk = String(i)));
    return controls.length;
  });
  await page.locator('.plan-screen h1').click();
  const seen = new Set();
  const unringed = [];
  for (let i = 0; i < wanted * 2 + 10 && seen.size < wanted; i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      const ringOf = (e) => e && getComputedStyle(e).outlineStyle !== 'none' && getComputedStyle(e).outlineWidth !== '0px';
      return { id: el?.dataset.tabWalk ?? null, name: el?.getAttribute('aria-label') || el?.textContent?.trim().slice(0, 40),
        ring: ringOf(el) || ringOf(el?.closest('.layout-option')) };
    });
    if (at.id == null) continue;
    seen.add(at.id);
    if (!at.ring) unringed.push(at.name);
  }
  const missed = await page.evaluate((seen) => [...document.querySelectorAll('[data-tab-walk]')]
    .filter((el) => !seen.includes(el.dataset.tabWalk)).map((el) => el.outerHTML.slice(0, 120)), [...seen]);
  assert.deepEqual(missed, [], 'Tab reaches every control of the step');
  assert.deepEqual(unringed, [], 'every control shows where the focus is');
  return wanted;
}

for (const size of SIZES) {
  test(`the plan of a real scan at ${size.width} x ${size.height}: library folder, rename, layout, groups counting down`, async (t) => {
    const { home, page, picks } = await openApp(t, size);
    await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();
    const db = join(home.home, 'data', 'lumbra', 'lumbra.db');
    const tree = makePhotoTree(join(home.home, 'Pictures'));
    picks.push([tree.camera, tree.backup]);
    await page.getByRole('button', { name: 'Add folder' }).click();
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    await page.getByRole('region', { name: 'Scan summary' }).waitFor({ timeout: 120000 });
    for (let i = 0; i < 600 && (await call(page, 'analysis_running')); i++) await page.waitForTimeout(200);
    sql(db, 'DELETE FROM analysis_members; DELETE FROM analysis_groups; DELETE FROM review_decisions; DELETE FROM analysis_runs;');
    storeGroups(db, tree.groups);
    await page.reload();
    await page.getByRole('button', { name: 'See the plan' }).click();

    // The plan with its events and months, and no library folder yet.
    await page.getByRole('heading', { name: "Here's the plan" }).waitFor();
    const organize = page.getByRole('region', { name: 'How your library is organized' });
    const folders = organize.getByRole('tree', { name: 'Folders of your new library' });
    await folders.getByRole('treeitem').first().waitFor({ timeout: 30000 });
    const plan = await call(page, 'organize_plan');
    assert.ok(plan.events.length > 0, 'the real plan has events');
    await page.getByText('Choose a library folder to build').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Skip review and keep everything' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Review the rest' }).isEnabled(), true);
    const stats = page.getByRole('region', { name: 'What was found' });
    const glance = async () => Number((await stats.locator('.stat-card').nth(1).locator('strong').innerText()).replace(/\D/g, ''));
    const groupsBefore = await glance();
    assert.equal(groupsBefore, 16, 'every review group is still to glance at');
    await assertNoOverflow(page, 'plan');
    await shoot(page, size, '01-plan-no-library');
    await organize.scrollIntoViewIfNeeded();
    await shoot(page, size, '02-plan-tree');

    // The library folder, refused for each of its codes, then accepted.
    const library = page.getByRole('region', { name: 'Your new library' });
    const refusals = [
      [join(tree.camera, 'inside'), 'That folder is inside one of your sources. Pick a place outside them, so your originals stay untouched.', 'inside-source'],
      [join(home.home, 'Pictures'), 'That folder holds one of your sources. Pick an empty or new folder somewhere else.', 'contains-source'],
      [join(home.home, 'data', 'lumbra', 'library'), "Lumbra can't write there. Pick a folder on a disk you can write to.", 'not-writable'],
    ];
    mkdirSync(join(tree.camera, 'inside'), { recursive: true });
    for (const [path, sentence, name] of refusals) {
      picks.push(path);
      await library.getByRole('button', { name: /Choose a folder|Change folder/ }).click();
      await library.getByRole('alert').getByText(sentence).waitFor();
      await library.scrollIntoViewIfNeeded();
      await assertNoOverflow(page, name);
      await shoot(page, size, `03-library-refused-${name}`);
    }
    const target = join(home.home, 'New library');
    picks.push(target);
    await library.getByRole('button', { name: 'Choose a folder' }).click();
    await library.getByText('Ready', { exact: true }).waitFor();
    await library.getByText(target).waitFor();
    assert.equal(await library.getByRole('alert').count(), 0, 'the earlier refusal is gone');
    for (const row of ['Library size', 'Set Aside folder', 'Space needed at the peak', 'Free on that disk']) {
      await library.getByText(row, { exact: true }).waitFor();
    }
    await library.getByText(/needed of .* free/).waitFor();
    assert.equal((await call(page, 'plan_space')).library, target, 'the library is stored natively');
    await page.getByRole('button', { name: 'Skip review and keep everything' }).isEnabled();
    await library.scrollIntoViewIfNeeded();
    await shoot(page, size, '04-library-ready');

    // An event renamed in place, with the keyboard: the tree takes focus, Enter opens the
    // name, Enter saves it.
    const event = plan.events.find((e) => e.folder) ?? plan.events[0];
    await folders.focus();
    for (let i = 0; i < 300; i++) {
      const active = await folders.getAttribute('aria-activedescendant');
      if (active === `tree-e:${event.key}`) break;
      const row = page.locator(`[id="${active}"]`);
      if ((await row.getAttribute('aria-expanded')) === 'false') await page.keyboard.press('ArrowRight');
      else await page.keyboard.press('ArrowDown');
    }
    assert.equal(await folders.getAttribute('aria-activedescendant'), `tree-e:${event.key}`, 'the arrows reach the event');
    await page.keyboard.press('Enter');
    const input = folders.getByRole('textbox', { name: 'Folder name' });
    await input.waitFor();
    assert.equal(await input.inputValue(), event.name);
    await shoot(page, size, '05-rename-open');
    await input.fill('Beach day with Gran');
    await page.keyboard.press('Enter');
    await folders.getByLabel('Saved').waitFor();
    const renamed = (await call(page, 'organize_plan')).events.find((e) => e.key === event.key);
    assert.equal(renamed.name, 'Beach day with Gran');
    assert.equal(renamed.renamed, true);
    await folders.getByText('Your name').first().waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'tree', 'focus goes back to the tree');
    await shoot(page, size, '06-renamed');

    // The month layout, then back to events.
    // The switch shows the new layout at once; the native side has it once its call answered.
    const switched = page.waitForResponse('**/ipc/organize_set_layout');
    await organize.getByText('Months', { exact: true }).click();
    await organize.getByText('Every photo goes into a folder per month. Switch to events for named folders.').waitFor();
    await switched;
    assert.equal((await call(page, 'organize_plan')).layout, 'month');
    await assertNoOverflow(page, 'months');
    await shoot(page, size, '07-months');
    await organize.getByText('Events', { exact: true }).click();
    await organize.getByText(/event folders?, named from your old folders/).waitFor();

    // Groups decided in review count down on the plan.
    const resaved = await call(page, 'review_groups', { class: 'resaved', offset: 0, limit: 10 });
    for (const g of resaved.slice(0, 2)) {
      await call(page, 'save_decision', { decision: { group_id: g.id, keeper_file_id: g.keeper_file_id, saved_file_ids: [] } });
    }
    await page.getByRole('button', { name: 'Review the rest' }).click();
    await page.getByRole('tablist', { name: 'Passes' }).waitFor();
    await page.getByRole('button', { name: 'Back to plan' }).or(page.getByRole('button', { name: 'Back', exact: true })).first().click();
    await page.getByRole('heading', { name: "Here's the plan" }).waitFor();
    await stats.getByText(String(groupsBefore - 2), { exact: true }).waitFor();
    await shoot(page, size, '08-groups-counted-down');
  });
}

const SUMMARY = {
  summary: {
    files: 104_250, by_kind: { photo: 98_000, video: 6_000, sidecar: 200, other: 50 },
    by_source: { '/home/ana/Pictures/Camera': 80_000, '/media/ana/Old disk/Backup': 24_250 },
    placeholders: 12, packages: 1, skipped: 40, unreadable: 3, undated: 310, bytes_total: 412e9, bytes_hashed: 412e9,
    light_files: 0, bytes_light: 0, takeout_linked: 1_800, complete: true,
  },
  ledger: { files: 104_250, with_outcome: 104_250, missing: 0, duplicated: 0, orphaned: 0, dangling_targets: 0, by_outcome: {}, metadata_enriched: 0 },
  ledger_complete: true,
};

const COUNTS = {
  classes: [
    { class: 'duplicate', auto: true, groups: 3_000, files: 3_400, bytes: 14e9 },
    { class: 'same_photo', auto: true, groups: 200, files: 220, bytes: 1e9 },
    { class: 'resaved', auto: false, groups: 120, files: 130, bytes: 0.6e9 },
    { class: 'burst', auto: false, groups: 40, files: 95, bytes: 0.3e9 },
    { class: 'lookalike', auto: false, groups: 60, files: 70, bytes: 0.2e9 },
  ],
  summary: {},
};

const SPACE = {
  library: null, library_ok: false, library_error: null, output_bytes: 396e9, recovery_bytes: 16e9, manifest_bytes: 2e7,
  peak_bytes: 412e9, free_bytes: null, enough: false, files_in: 104_250, files_kept: 100_000, files_set_aside: 4_250,
  files_proven: 3_620, proven_bytes: 15e9, unresolved_groups: 220, shared_disk: null,
};

const PLACES = ['Lisbon', 'Porto', null, 'Seville', null, 'Nice'];
const NAMES = ['Beach day', 'Birthday', 'Hike', 'Grandma visit', 'School play', 'Lake weekend', 'Road trip'];

/** A plan of 2,000 events holding 100,000 files over twenty years: most in folders of
 * their own, every twentieth inside its month. */
function bigPlan() {
  const events = [];
  const months = new Map();
  for (let i = 0; i < 2000; i++) {
    const year = 2000 + Math.floor(i / 100);
    const month = 1 + (i % 12);
    const day = 1 + (i % 27);
    const start = `${year}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
    const end = i % 3 === 0 ? `${year}-${String(month).padStart(2, '0')}-${String(day + 1).padStart(2, '0')}` : start;
    const inMonth = i % 20 === 19;
    const name = inMonth ? (i % 40 === 39 ? '' : 'Afternoon') : `${NAMES[i % NAMES.length]} ${i}`;
    const folder = inMonth ? null : `${year}/${start} ${name}`;
    if (inMonth) {
      const m = `${year}/${start.slice(0, 7)}`;
      months.set(m, (months.get(m) ?? 0) + 50);
    }
    events.push({
      key: `ev${i}`, name, folder, start: `${start}T10:00:00`, end: `${end}T18:00:00`, files: 50, assets: 50,
      samples: [1, 2, 3, 4, 5, 6].map((k) => i * 10 + k), source: ['folder', 'album', 'place', 'cluster'][i % 4],
      place: PLACES[i % PLACES.length], renamed: i === 4,
    });
  }
  return {
    layout: 'events', files: 100_000, events,
    months: [...months].map(([folder, files]) => ({ folder, files })),
    collections: [{ folder: '_Collections/Wedding album', files: 120 }],
    undated: [
      { folder: '_NoDate/Scans/Box 3', files: 40 },
      { folder: '_NoDate/Old CDs', files: 25 },
      ...Array.from({ length: 13 }, (_, k) => ({ folder: `_NoDate/Downloads/Batch ${k + 1}`, files: 3 + k })),
    ],
    albums: [{ name: 'Best of 2019', files: 48, kind: 'long' }, { name: 'Family', files: 310, kind: 'takeout' }],
  };
}

const DATES = {
  takeout_dates_repaired: 1_800, timezones_fixed: 420, timezones_from_gps: 400, undated: 310, scans_dated: 0, enriched: 0,
  clock_offsets: [
    { body_key: 'b2', make: 'Apple', model: 'iPhone 8', serial: null, offset_seconds: 90, support: 1, files: 40, status: 'accepted' },
    { body_key: 'b1', make: 'Canon', model: 'Canon EOS 5D Mark II', serial: null, offset_seconds: -3660, support: 14, files: 220, status: 'proposed' },
  ],
  suggestions: [
    { id: 's1', kind: 'game_guess', file_id: 7, folder: null, year: 1998, month: 7, status: 'pending', files: 1 },
    { id: 's2', kind: 'folder', file_id: null, folder: '_NoDate/Scans/Box 3', year: 1987, month: null, status: 'pending', files: 40 },
    { id: 's3', kind: 'folder', file_id: null, folder: '_NoDate/Old CDs', year: 2001, month: null, status: 'rejected', files: 25 },
  ],
};

for (const size of SIZES) {
  test(`the plan's states at ${size.width} x ${size.height}: a tree of 2,000 events, refusals, dates, space`, async (t) => {
    const plan = bigPlan();
    const { page } = await openApp(t, size, {
      beforeGo: async (p) => {
        await answer(p, 'scan_summary', SUMMARY);
        await answer(p, 'analysis_counts', COUNTS);
        await answer(p, 'analysis_running', false);
        await answer(p, 'plan_space', SPACE);
        await answer(p, 'organize_plan', plan);
        await answer(p, 'dates_summary', DATES);
        await answer(p, 'ai_names_status', { enabled: true, cli_found: true, cli_path: '/usr/bin/claude', version: '2.0' });
        await answer(p, 'ai_names_suggestions', [
          { event_key: 'ev8', what: 'time', name: 'Picnic by the river', folder: '2000/2000-09-09 Hike 8', status: 'pending', final_name: null, start: '2000-09-09T10:00:00', place: 'Porto' },
          { event_key: 'ev9', what: 'time', name: 'Beach volleyball', folder: '2000/2000-10-10 Grandma visit 9', status: 'accepted', final_name: null, start: '2000-10-10T10:00:00', place: null },
        ]);
      },
    });
    await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();

    // First paint of the step with the plan in hand: from the click to the tree's rows
    // on screen, measured inside the page.
    await page.evaluate(() => {
      window.__planPaint = new Promise((resolve) => {
        document.addEventListener('click', () => {
          const t0 = performance.now();
          // The tree's first rows on screen: from the click, and from the moment the plan
          // itself had arrived.
          const painted = () => {
            const now = performance.now();
            const plan = performance.getEntriesByType('resource').find((e) => e.name.includes('/ipc/organize_plan'));
            resolve({ click: now - t0, plan: plan ? now - plan.responseEnd : null });
          };
          const check = () => (document.querySelector('.tree-row') ? requestAnimationFrame(painted) : requestAnimationFrame(check));
          requestAnimationFrame(check);
        }, { once: true, capture: true });
      });
    });
    await page.getByRole('button', { name: 'See the plan' }).click();
    const paint = await page.evaluate(() => window.__planPaint);
    console.log(`plan step first paint at ${size.width}x${size.height}, 2,000 events and 100,000 files: ` +
      `${paint.click.toFixed(0)} ms from the click, ${paint.plan.toFixed(0)} ms with the plan in hand`);

    const organize = page.getByRole('region', { name: 'How your library is organized' });
    const folders = organize.getByRole('tree', { name: 'Folders of your new library' });
    await organize.getByText('100,000 files in your new library').waitFor();
    await organize.getByText('1,900 event folders, named from your old folders, albums, places and time. Click a name to change it.').waitFor();
    // The groups to glance at are those the plan space counts as undecided.
    await page.getByRole('region', { name: 'What was found' }).getByText('220', { exact: true }).waitFor();

    const controls = await tabWalk(page);
    assert.ok(controls > 30, `the step has its controls (${controls})`);

    // A refused layout change says why and shows the plan as it stays.
    await answer(page, 'organize_set_layout', { refuse: 'apply_started', code: 'apply_started' });
    await organize.getByText('Months', { exact: true }).click();
    await organize.getByRole('alert').waitFor();
    // The plan asked again shows the layout as it stays.
    await organize.getByRole('radio', { name: /Events/, checked: true }).waitFor({ state: 'attached' });
    await organize.getByRole('alert').waitFor();
    await page.unroute('**/ipc/organize_set_layout');

    // Every year open: the tree still holds only the rows in view.
    await organize.getByRole('button', { name: 'Expand all' }).click();
    await organize.getByRole('button', { name: 'Collapse all' }).waitFor();
    const rowsShown = await folders.getByRole('treeitem').count();
    assert.ok(rowsShown < 60, `only the rows in view exist (${rowsShown})`);
    // A wheel's pace (120 px a frame) for 150 frames, then a jump to the end.
    const scroll = await folders.evaluate(async (el) => {
      const frames = [];
      let last = performance.now();
      for (let i = 0; i < 150; i++) {
        el.scrollTop += 120;
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        frames.push(now - last);
        last = now;
      }
      frames.sort((a, b) => a - b);
      el.scrollTop = el.scrollHeight;
      await new Promise((r) => requestAnimationFrame(r));
      return { median: frames[75], p95: frames[142], rows: el.querySelectorAll('[role=treeitem]').length };
    });
    console.log(`tree scroll over 2,000 events at 120 px a frame: median frame ${scroll.median.toFixed(1)} ms, 95th percentile ${scroll.p95.toFixed(1)} ms`);
    await folders.getByRole('treeitem', { name: 'Downloads/Batch 13' }).waitFor();
    assert.ok(scroll.rows < 60, 'scrolled to the end, the tree still holds only the rows in view');
    await shoot(page, size, '09-big-tree-end');

    // The keyboard: Home goes to the first year, End to the last row, the arrows walk.
    await folders.focus();
    await page.keyboard.press('Home');
    assert.equal(await folders.getAttribute('aria-activedescendant'), 'tree-y:2000');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const active = await folders.getAttribute('aria-activedescendant');
    assert.match(active, /^tree-(e|m):/);
    await shoot(page, size, '10-tree-keyboard');

    // A refused rename keeps the editor open with the refusal's sentence.
    await answer(page, 'organize_rename_event', { refuse: 'name_taken: that name is taken', code: 'name_taken' });
    const first = folders.getByRole('treeitem', { name: /^2000-01-01 / });
    await first.getByRole('button', { name: /Beach day 0/ }).click();
    const input = folders.getByRole('textbox', { name: 'Folder name' });
    await input.fill('Hike 12');
    await page.keyboard.press('Enter');
    await folders.getByRole('alert').getByText('Another folder that day already has that name. Add a word or a place to tell them apart.').waitFor();
    await input.waitFor();
    await shoot(page, size, '11-rename-refused');
    // Escape cancels; a rename to the same name makes no call.
    await page.keyboard.press('Escape');
    await input.waitFor({ state: 'detached' });
    let renames = 0;
    await answer(page, 'organize_rename_event', () => {
      renames++;
      return plan;
    });
    await first.getByRole('button', { name: /Beach day 0/ }).click();
    await input.fill('  Beach day 0  ');
    await page.keyboard.press('Enter');
    await input.waitFor({ state: 'detached' });
    assert.equal(renames, 0, 'the same name after trimming makes no call');

    // Open date decisions: camera clocks, dates to confirm, undated folders.
    const dates = page.getByRole('region', { name: 'Dates' });
    await dates.scrollIntoViewIfNeeded();
    await dates.getByText('Canon EOS 5D Mark II runs 1 h 1 min ahead, 220 photos.').waitFor();
    await dates.getByText('iPhone 8 runs 2 min behind, 40 photos.').waitFor();
    await dates.getByText('You guessed Jul 1998 in Guess the Year').waitFor();
    await dates.getByText('Box 3: 1987').waitFor();
    await dates.getByRole('heading', { name: /Camera clocks/ }).scrollIntoViewIfNeeded();
    await shoot(page, size, '12-dates-open');
    const undated = dates.locator('.undated-row');
    assert.equal(await undated.count(), 12, 'the first 12 undated folders');
    await dates.getByText('2 more folders').waitFor();
    assert.equal(await undated.filter({ hasText: 'Box 3' }).count(), 0, 'a folder with a pending suggestion waits under Dates to confirm');
    await undated.filter({ hasText: 'Old CDs' }).waitFor();
    await undated.first().scrollIntoViewIfNeeded();
    await shoot(page, size, '12b-undated-folders');

    // A clock fixed: the answer's summary replaces the shown one.
    await answer(page, 'clock_offset_decide', (args) => ({
      ...DATES,
      clock_offsets: DATES.clock_offsets.map((c) => (c.body_key === args.bodyKey ? { ...c, status: args.accept ? 'accepted' : 'rejected' } : c)),
    }));
    await dates.getByRole('button', { name: 'Fix it' }).click();
    await dates.getByText('Fixed', { exact: true }).nth(1).waitFor();

    // Dates to confirm: the guess used, the folder's date turned down, which brings the
    // folder back among the undated ones.
    let summary = DATES;
    const decisions = [];
    await answer(page, 'date_suggestion_decide', (args) => {
      decisions.push(args);
      summary = { ...summary, suggestions: summary.suggestions.map((x) => (x.id === args.id ? { ...x, status: args.accept ? 'accepted' : 'rejected' } : x)) };
      return summary;
    });
    const confirm = dates.locator('.date-section').filter({ has: page.getByRole('heading', { name: /Dates to confirm/ }) });
    await confirm.locator('li').filter({ hasText: 'You guessed' }).getByRole('button', { name: 'Use it' }).click();
    await confirm.locator('li').filter({ hasText: 'Box 3: 1987' }).getByRole('button', { name: 'Not sure' }).click();
    await undated.filter({ hasText: 'Box 3' }).waitFor();
    assert.equal(await confirm.count(), 0, 'nothing left to confirm');
    assert.deepEqual(decisions, [{ id: 's1', accept: true, year: null, month: null }, { id: 's2', accept: false, year: null, month: null }]);

    // A year refused, then a folder dated with a year and a month.
    const old = undated.filter({ hasText: 'Old CDs' });
    await old.getByRole('button', { name: 'Date this folder' }).click();
    const year = old.getByRole('textbox', { name: 'Year' });
    for (const bad of ['1825', String(new Date().getFullYear() + 1), '98']) {
      await year.fill(bad);
      await year.press('Enter');
      await old.getByText('Type a year like 1998.').waitFor();
    }
    await shoot(page, size, '13-year-refused');
    let dated = null;
    await answer(page, 'date_folder', (args) => {
      dated = args;
      return { id: 's9', kind: 'folder', file_id: null, folder: args.folder, year: args.year, month: args.month, status: 'pending', files: 25 };
    });
    await answer(page, 'date_suggestion_decide', () => DATES);
    await year.fill('2001');
    await old.getByRole('combobox', { name: 'Month (optional)' }).selectOption('3');
    await old.getByRole('button', { name: 'Date it' }).click();
    await old.getByText('Mar 2001').waitFor();
    assert.deepEqual(dated, { folder: '_NoDate/Old CDs', year: 2001, month: 3 });

    // The library on a disk too small, shared with a source.
    await answer(page, 'set_library', {
      ...SPACE, library: '/media/ana/Old disk/Lumbra', library_ok: true, free_bytes: 300e9, enough: false,
      shared_disk: { source: 'Backup', hard_disk: true, extra_secs: 5400 },
    });
    const library = page.getByRole('region', { name: 'Your new library' });
    await page.route('**/plugin/dialog/open', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify('/media/ana/Old disk/Lumbra') }));
    await library.getByRole('button', { name: 'Choose a folder' }).click();
    await library.getByText('Not enough room: you need 412.0 GB and that disk has 300.0 GB. Pick a bigger disk, or make 112.0 GB more room on it.').waitFor();
    await library.getByText(/This folder is on the same disk as “Backup”\..* adds about 1\.5 hours to the build\./).waitFor();
    await page.getByText('Pick a disk with enough room to build').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Skip review and keep everything' }).isDisabled(), true);
    await library.scrollIntoViewIfNeeded();
    await assertNoOverflow(page, 'not enough space');
    await shoot(page, size, '14-not-enough-space');
    await library.getByText(/^Not enough room/).scrollIntoViewIfNeeded();
    await shoot(page, size, '14b-not-enough-space-note');

    // An empty plan, and no review groups: "Build my library" waits for a library.
    await answer(page, 'organize_plan', { layout: 'events', files: 0, events: [], months: [], collections: [], undated: [], albums: [] });
    await answer(page, 'dates_summary', { ...DATES, clock_offsets: [], suggestions: [], takeout_dates_repaired: 0, timezones_fixed: 0, timezones_from_gps: 0, undated: 0 });
    await answer(page, 'analysis_counts', { classes: [], summary: {} });
    await answer(page, 'plan_space', { ...SPACE, files_proven: 0, proven_bytes: 0, unresolved_groups: 0 });
    await page.reload();
    await page.getByRole('button', { name: 'See the plan' }).click();
    await page.getByText('No folders yet. They show up here once your photos are compared.').waitFor();
    await page.getByText('No extra copies found').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Build my library' }).isDisabled(), true);
    await page.getByText('Choose a library folder to build').waitFor();
    await assertNoOverflow(page, 'empty plan');
    await shoot(page, size, '15-empty-plan');
    await page.getByRole('region', { name: 'How your library is organized' }).scrollIntoViewIfNeeded();
    await shoot(page, size, '15b-empty-plan-cards');
  });
}

/** The page's event stream served from here, one connection per step: each step waits
 * for the test to release it, then sends its events and closes; the page's stream comes
 * back at once for the next. */
function eventSteps(page, steps) {
  const gates = steps.map(() => {
    let release;
    const opened = new Promise((resolve) => (release = resolve));
    return { opened, release };
  });
  let next = 0;
  return page.route('**/events', async (route) => {
    const at = next++;
    if (at >= steps.length) return route.abort();
    await gates[at].opened;
    const body = 'retry: 20\n\n' + steps[at].map(([name, data]) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`).join('');
    await route.fulfill({ status: 200, contentType: 'text/event-stream', body });
  }).then(() => gates.map((g) => g.release));
}

for (const size of SIZES) {
  test(`the comparison running and its end at ${size.width} x ${size.height}: meter, finds, no flight with reduced motion`, async (t) => {
    let groupsAsked = 0;
    let release;
    const { page } = await openApp(t, size, {
      beforeGo: async (p) => {
        await answer(p, 'scan_summary', SUMMARY);
        await answer(p, 'analysis_counts', null);
        await answer(p, 'analysis_running', true);
        await answer(p, 'plan_space', SPACE);
        await answer(p, 'organize_plan', bigPlan());
        await answer(p, 'dates_summary', DATES);
        await answer(p, 'review_groups', () => {
          groupsAsked++;
          return [];
        });
        release = await eventSteps(p, [
          [],
          [['analysis-progress', { phase: 'verdicts', done: 40, total: 100 }]],
          [['analysis-progress', { phase: 'a_new_phase', done: 41, total: 100 }]],
          [['analysis-done', {}]],
        ]);
      },
    });
    await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();
    await page.getByRole('button', { name: 'See the plan' }).click();
    await page.getByRole('heading', { name: 'Looking through your photos…' }).waitFor();
    const meter = page.getByRole('region', { name: 'Comparison' });
    await meter.getByText('Starting').waitFor();
    release[0]();
    release[1]();
    await meter.getByText('Comparing pixels').waitFor();
    await meter.getByText('40 of 100').waitFor();
    assert.equal(await meter.getByRole('progressbar', { name: 'Comparison progress' }).getAttribute('aria-valuenow'), '40');
    assert.equal(await page.getByRole('region', { name: 'How your library is organized' }).count(), 0, 'no plan cards while comparing');
    await assertNoOverflow(page, 'comparing');
    await shoot(page, size, '16-comparing');
    release[2]();
    await meter.getByText('a_new_phase').waitFor();

    // The end: the counts arrive, the finds show one after another, and with reduced
    // motion no thumbnails fly, so no groups are asked for.
    // Each find shows for a moment only, so the page notes every one it draws: a loaded
    // machine may look later than the moment one is shown.
    await page.evaluate(() => {
      window.__finds = [];
      new MutationObserver(() => {
        for (const chip of document.querySelectorAll('.finds-chip')) {
          const text = chip.textContent.trim();
          if (text && !window.__finds.includes(text)) window.__finds.push(text);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await answer(page, 'analysis_counts', COUNTS);
    await answer(page, 'analysis_running', false);
    release[3]();
    await page.getByRole('heading', { name: "Here's the plan" }).waitFor();
    const shown = (texts) => page.waitForFunction((texts) => texts.every((t) => window.__finds.includes(t)), texts);
    await shown(['Found 3,620 copies!', '95 burst shots']);
    await shoot(page, size, '17-comparison-done');
    await shown(['Found 3,620 copies!', '95 burst shots', '70 look-alikes']);
    assert.equal(groupsAsked, 0, 'no review_groups call with reduced motion');
  });
}

test('a comparison that ends before its start is answered stays ended', async (t) => {
  const size = SIZES[0];
  let release;
  const { page } = await openApp(t, size, {
    beforeGo: async (p) => {
      await answer(p, 'scan_summary', SUMMARY);
      await answer(p, 'analysis_counts', null);
      await answer(p, 'analysis_running', false);
      await answer(p, 'plan_space', SPACE);
      await answer(p, 'organize_plan', bigPlan());
      await answer(p, 'dates_summary', DATES);
      await answer(p, 'review_groups', []);
      release = await eventSteps(p, [[], [['analysis-done', {}]]]);
    },
  });
  await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();
  await page.getByRole('button', { name: 'See the plan' }).click();
  release[0]();
  // A small job, a loaded machine: "analysis-done" reaches the page before
  // start_analysis's answer does.
  const heard = await hearEvent(page, 'analysis-done');
  await answer(page, 'analysis_counts', COUNTS);
  await answer(page, 'start_analysis', async () => {
    release[1]();
    await heard();
    return null;
  });
  const answered = page.waitForResponse('**/ipc/start_analysis');
  await page.getByRole('button', { name: 'Compare photos' }).click();
  await answered;
  await page.evaluate(() => new Promise((done) => setTimeout(() => requestAnimationFrame(() => done()), 0)));
  await page.getByRole('heading', { name: "Here's the plan" }).waitFor();
  assert.equal(await page.getByRole('region', { name: 'Comparison' }).count(), 0, 'the ended comparison is not shown running');
});

test('smarter folder names: turned on, a run with its progress, a rate limit, a name used', async (t) => {
  const size = SIZES[0];
  let release;
  let runs = 0;
  const plan = bigPlan();
  const suggestion = { event_key: 'ev8', what: 'time', name: 'Picnic by the river', folder: '2000/2000-09-09 Hike 8', status: 'pending',
    final_name: null, start: '2000-09-09T10:00:00', place: 'Porto' };
  const { page } = await openApp(t, size, {
    beforeGo: async (p) => {
      await answer(p, 'scan_summary', SUMMARY);
      await answer(p, 'analysis_counts', COUNTS);
      await answer(p, 'analysis_running', false);
      await answer(p, 'plan_space', SPACE);
      await answer(p, 'organize_plan', plan);
      await answer(p, 'dates_summary', DATES);
      await answer(p, 'ai_names_status', { enabled: false, cli_found: true, cli_path: '/usr/bin/claude', version: '2.0' });
      await answer(p, 'ai_names_set_enabled', (args) => ({ enabled: args.enabled, cli_found: true, cli_path: '/usr/bin/claude', version: '2.0' }));
      await answer(p, 'ai_names_suggestions', []);
      await answer(p, 'ai_names_run', () => {
        runs++;
        return null;
      });
      release = await eventSteps(p, [
        [],
        [['ai-names-progress', { done: 2, total: 3, current: 'Hike 8' }]],
        [['ai-names-progress', { done: 3, total: 3, current: 'Hike 8' }]],
        [['ai-names-done', { total: 3, suggested: 0, cached: 0, skipped: 0, failed: 1, errors: [],
          stopped: { code: 'rate_limited', message: 'rate limited' } }]],
        [['ai-names-done', { total: 3, suggested: 1, cached: 0, skipped: 2, failed: 0, errors: [], stopped: null }]],
      ]);
    },
  });
  await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();
  await page.getByRole('button', { name: 'See the plan' }).click();
  const ai = page.getByRole('region', { name: /Smarter folder names/ });
  await ai.getByText('Off. Your folders get names from old folders, albums, places and time.').waitFor();
  const toggle = ai.getByRole('switch', { name: 'Smarter folder names' });
  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-checked'), 'true');
  await ai.getByRole('button', { name: 'Suggest names' }).click();
  await ai.getByText('Starting').waitFor();
  assert.equal(runs, 1);
  assert.equal(await toggle.isDisabled(), true, 'the switch waits while names are suggested');
  release[0]();
  release[1]();
  await ai.getByText('Looking at Hike 8 (3 of 3)').waitFor();
  release[2]();
  await ai.getByText('Looking at Hike 8 (3 of 3)').waitFor();
  await ai.scrollIntoViewIfNeeded();
  await shoot(page, size, '18-ai-running');

  // Stopped by a rate limit: its note and "Try again", no error box.
  release[3]();
  await ai.getByText('Your Claude account needs a short break. Try again in a little while; names already suggested are kept.').waitFor();
  assert.equal(await ai.getByRole('alert').count(), 0);
  await shoot(page, size, '19-ai-rate-limited');

  // Again, ending with a name, which is used.
  await answer(page, 'ai_names_suggestions', [suggestion]);
  let decided = null;
  await answer(page, 'ai_names_decide', (args) => {
    decided = args;
    return [{ ...suggestion, status: 'accepted' }];
  });
  await ai.getByRole('button', { name: 'Try again' }).click();
  assert.equal(runs, 2);
  release[4]();
  await ai.getByText('1 name suggested.').waitFor();
  await ai.getByText('Picnic by the river').waitFor();
  await shoot(page, size, '20-ai-suggested');
  await ai.getByRole('button', { name: 'Use it' }).click();
  await ai.getByText('Picnic by the river').waitFor({ state: 'detached' });
  assert.deepEqual(decided, { eventKey: 'ev8', action: 'accept', name: null });
  await ai.getByRole('button', { name: 'Suggest names again' }).waitFor();
});
