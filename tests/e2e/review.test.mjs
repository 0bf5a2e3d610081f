// The Review step in Chromium against `lumbra --headless`: a scanned tree of real
// pictures with every class of copies, its groups stored as a finished comparison; the
// Plan step leads to Review, where a person pages through groups, changes a keeper and
// undoes it, settles a class by its rule, compares two photos, and plays the three games
// offered while a comparison runs. Every decision is read back through the commands.
// A second test measures the feed over 10,000 groups. Screenshots go to test-output/.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { apiHref, openApp, shoot as shootPage } from './lumbra.mjs';
import { makePhotoTree, sql, storeGroups, storeManyGroups } from './photos.mjs';


const SIZES = [
  { width: 1100, height: 720 },
  { width: 860, height: 560 },
];

const shoot = (page, size, name) => shootPage(page, size, `review-${name}`);

async function openReview(t, size) {
  // What the page reports as broken (a script error, a ResizeObserver loop) goes to log_ui.
  const logged = [];
  const { home, page, picks } = await openApp(t, size, {
    beforeGo: (p) => p.on('request', (r) => {
      if (new URL(r.url()).pathname === '/ipc/log_ui') logged.push(r.postData());
    }),
  });
  await page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();
  return { home, page, picks, logged, db: join(home.home, 'data', 'lumbra', 'lumbra.db') };
}

/** Calls a command through the page's own client layer. */
async function call(page, command, args = {}) {
  const href = await apiHref(page);
  return page.evaluate(async ({ href, command, args }) => (await import(href)).invoke(command, args), { href, command, args });
}

/** Scans the folders through the page, waits for any comparison the scan started to
 * end, and replaces its results by the groups given (stored as a finished run). */
async function scanAndStore(page, picks, db, folders, store) {
  picks.push(folders);
  await page.getByRole('button', { name: 'Add folder' }).click();
  await page.getByRole('button', { name: 'Scan', exact: true }).click();
  await page.getByRole('region', { name: 'Scan summary' }).waitFor({ timeout: 120000 });
  for (let i = 0; i < 600 && (await call(page, 'analysis_running')); i++) await page.waitForTimeout(200);
  sql(db, 'DELETE FROM analysis_members; DELETE FROM analysis_groups; DELETE FROM review_decisions; DELETE FROM analysis_runs;');
  const totals = store();
  await page.reload();
  await page.getByRole('button', { name: 'See the plan' }).click();
  return totals;
}

/** The stored decision of a group, read back through review_groups. */
async function decisionOf(page, cls, groupId) {
  const groups = await call(page, 'review_groups', { class: cls, offset: 0, limit: 500 });
  const group = groups.find((g) => g.id === groupId);
  assert.ok(group, `group ${groupId} is listed`);
  return group.decision;
}

/** The stored decision once `ready` holds for it (stores are sent as decisions are
 * made, but they take their time on a busy machine); the last one read after 10 s. */
async function storedDecision(page, cls, groupId, ready) {
  let d;
  for (let i = 0; i < 50; i++) {
    d = await decisionOf(page, cls, groupId);
    if (ready(d)) return d;
    await page.waitForTimeout(200);
  }
  return d;
}

function card(page, n) {
  return page.getByRole('article', { name: `Group ${n}`, exact: true });
}

async function groupIdOf(locator) {
  return Number(await locator.getAttribute('data-group'));
}

/** Plays Photo Twins to its end: cards showing the same file, or files of one group,
 * are tried together first; what a turned card shows is recorded by the page itself as it
 * draws, so a card that turns back before the test reads it is still known. Every turn
 * waits for the game to settle (both cards gone or face down again) and reads the
 * outcome in one look. A match that clears the round is not reported: the next round
 * deals new cards a moment later and takes its button away. */
async function playTwins(panel, page, partnerOf) {
  const cards = panel.locator('.memory-card');
  let notes = 0;
  await page.evaluate(() => {
    window.__twinsSeen = {};
    const note = () => {
      const grid = document.querySelectorAll('.memory-grid .memory-card');
      grid.forEach((el, i) => {
        const img = el.querySelector('img:not(.card-back)');
        if (img?.getAttribute('src')) window.__twinsSeen[i] = img.getAttribute('src');
      });
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['src', 'class'] });
  });
  const settled = () => page.waitForFunction(() => document.querySelectorAll('.memory-grid .memory-card.face:not(.gone)').length === 0);
  const faceUp = (i) => page.waitForFunction((i) => document.querySelectorAll('.memory-grid .memory-card')[i]?.classList.contains('face'), i);
  for (let round = 1; round <= 2; round++) {
    await panel.getByText(new RegExp(`round ${round} of 2`)).waitFor();
    await page.evaluate(() => { window.__twinsSeen = {}; });
    for (let guard = 0; guard < 200; guard++) {
      const open = await cards.evaluateAll((els) => els.map((el, i) => ({ i, gone: el.classList.contains('gone') })));
      const left = open.filter((c) => !c.gone).map((c) => c.i);
      if (left.length === 0) break;
      const [first] = left;
      await cards.nth(first).click();
      await faceUp(first);
      const seen = new Map(Object.entries(await page.evaluate(() => window.__twinsSeen)).map(([i, src]) => [Number(i), src]));
      const a = seen.get(first);
      const known = left.find((i) => i !== first && seen.has(i) && (seen.get(i) === a || partnerOf(seen.get(i)) === partnerOf(a)));
      const second = known ?? left.find((i) => i !== first && !seen.has(i)) ?? left.find((i) => i !== first);
      await cards.nth(second).click();
      await settled();
      const outcome = await panel.evaluate((el) => ({
        over: /All twins found/.test(el.textContent),
        clear: /Round clear!/.test(el.textContent),
        report: [...el.querySelectorAll('button')].some((b) => b.textContent === 'These two are not the same!'),
      }));
      if (outcome.over) return notes;
      if (outcome.clear) break;
      if (outcome.report) {
        await panel.getByRole('button', { name: 'These two are not the same!' }).click();
        await panel.getByText('Thanks, noted. Nothing in your plan changed.').waitFor();
        notes++;
      }
    }
  }
  await panel.getByText(/All twins found/).waitFor();
  return notes;
}

for (const size of SIZES) {
  test(`review at ${size.width} x ${size.height}: groups, keeper, undo, rule, compare, games`, async (t) => {
    const { home, page, picks, logged, db } = await openReview(t, size);
    const tree = makePhotoTree(join(home.home, 'Pictures'));
    const totals = await scanAndStore(page, picks, db, [tree.camera, tree.backup], () => {
      const stored = storeGroups(db, tree.groups);
      sql(db, "UPDATE analysis_groups SET keeper_reason='Kept: original from disk, has the original date' WHERE class='resaved';");
      // As after a rescan that kept three decisions and dropped one whose group changed.
      sql(db, "UPDATE analysis_runs SET summary=json_set(summary, '$.decisions_kept', 3, '$.decisions_reopened', 1);");
      return stored;
    });
    assert.equal(totals.resaved.groups, 4);

    // Plan: the groups that need a look, and the way on.
    await page.getByText('groups to glance at').waitFor();
    await shoot(page, size, '01-plan');
    await page.getByRole('button', { name: 'Review the rest' }).click();

    // The passes, riskiest first, with thumbnails from the thumbnail route.
    const tabs = page.getByRole('tablist', { name: 'Passes' });
    for (const name of ['Re-saved copies', 'Smaller copies', 'Bursts', 'Look-alikes', 'Screenshots']) {
      await tabs.getByRole('tab', { name: new RegExp(name) }).waitFor();
    }
    const first = card(page, 1);
    await first.waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.group-card img.thumb')].some((img) => img.complete && img.naturalWidth > 0),
      null, { timeout: 30000 });
    await shoot(page, size, '02-review-start');
    // What the rescan did to the review, said where the review starts.
    await page.getByText('After the new scan, 3 of your review decisions are kept. 1 group changed and needs a new look.').waitFor();
    // The keeper's reasons in plain words.
    await first.getByText('Kept: the original, from your disk, has the original date').waitFor();
    // The first card is whole on screen, its buttons too, in the short window as well.
    const looksRight = first.getByRole('button', { name: /Looks right/ });
    const button = await looksRight.boundingBox();
    const feedBox = await page.getByRole('feed').boundingBox();
    assert.ok(button && button.y + button.height <= feedBox.y + feedBox.height,
      `the card's buttons are above the fold (${JSON.stringify(button)} in ${JSON.stringify(feedBox)})`);
    // Every tile says which file it is: its name and format, its folder on hover.
    const line = first.locator('.file-line').first();
    assert.match((await line.locator('.file-name').innerText()).replace(/\u200e/g, ''), /\.png$/);
    assert.equal(await line.locator('.file-format').innerText(), 'PNG');
    assert.match(await line.getAttribute('title'), /Pictures\/(Camera|Backup)$/);
    // Up to 980 px wide the side column sits above the feed.
    await page.setViewportSize({ width: 960, height: size.height });
    const side = await page.getByRole('complementary', { name: 'Review tools' }).boundingBox();
    const feedTop = await first.boundingBox();
    assert.ok(side.y + side.height <= feedTop.y, 'the review tools sit above the feed');
    await shootPage(page, { width: 960, height: size.height }, 'review-02b-review-narrow');
    await page.setViewportSize(size);

    // A keeper changed, then undone: each step is stored at once.
    const g1 = await groupIdOf(first);
    const other = first.getByRole('button', { name: 'Keep this one instead' }).first();
    await other.click();
    await first.getByText('Your pick').waitFor();
    const picked = await storedDecision(page, 'resaved', g1, (d) => d != null);
    assert.ok(picked && picked.keeper_file_id != null, 'the new keeper is stored');
    const groups = await call(page, 'review_groups', { class: 'resaved', offset: 0, limit: 10 });
    assert.notEqual(picked.keeper_file_id, groups.find((g) => g.id === g1).keeper_file_id, 'another keeper than the proposed one');
    await shoot(page, size, '03-keeper-changed');
    await page.getByRole('button', { name: /^Undo/ }).click();
    const drawer = page.getByRole('region', { name: 'Recent decisions' });
    await drawer.getByText('Picked another keeper').waitFor();
    // The entry names the group as the card shows it, by its class and file name.
    await drawer.getByText(/^Re-saved copies · \S.*\.png and 1 copy$/).waitFor();
    assert.equal(await drawer.getByText(/group \d+/).count(), 0, 'no internal group number');
    const box = await drawer.boundingBox();
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height,
      `the undo drawer is on screen (${JSON.stringify(box)})`);
    await shoot(page, size, '04-undo-drawer');
    await drawer.getByRole('button', { name: 'Undo', exact: true }).click();
    await first.getByRole('button', { name: /Looks right/ }).waitFor();
    assert.equal(await storedDecision(page, 'resaved', g1, (d) => d == null), null, 'undo took the decision back natively');

    // Approving with the keyboard stores the default and moves on; Z undoes it again.
    await page.locator('.feed-head h2').click();
    await page.keyboard.press('Enter');
    await first.getByText('Looks right', { exact: true }).waitFor();
    assert.deepEqual(await storedDecision(page, 'resaved', g1, (d) => d != null), { group_id: g1, keeper_file_id: groups.find((g) => g.id === g1).keeper_file_id, saved_file_ids: [] });
    await page.keyboard.press('z');
    await first.getByRole('button', { name: /Looks right/ }).waitFor();

    // Paging to the end of the pass.
    for (let i = 0; i < 4; i++) await page.keyboard.press('j');
    await page.getByText("That's the last group. Apply the rule or leave the rest as they are.").waitFor();

    // A whole class by its rule.
    await tabs.getByRole('tab', { name: /Bursts/ }).click();
    const rule = page.getByRole('region', { name: 'Apply to all' });
    const sentence = /Set aside 6 extra burst shots from your folders; keep the best copy/;
    await rule.getByText(sentence).first().waitFor({ state: 'attached' });
    await shoot(page, size, '05-bursts-rule');
    // Before it applies, the rule says what it does and how many groups and files it sets
    // aside (a short window says the rule's sentence there only).
    await rule.getByRole('button', { name: /Looks right — apply to all 3/ }).click();
    const question = rule.getByRole('group', { name: 'Apply to all?' });
    await question.getByText('This sets aside 6 files from 3 groups.').waitFor();
    await rule.getByText(sentence).filter({ visible: true }).first().waitFor();
    await shoot(page, size, '05b-bursts-question');
    await question.getByRole('button', { name: 'Not yet' }).click();
    assert.equal((await call(page, 'class_rule', { class: 'burst' })).undecided_groups, 3, 'nothing applied without the answer');
    await rule.getByRole('button', { name: /Looks right — apply to all 3/ }).click();
    await question.getByRole('button', { name: 'Set them aside' }).click();
    await page.getByText('3 groups sorted in one go!').waitFor();
    await rule.getByText('Bursts: all sorted').waitFor();
    await shoot(page, size, '06-bursts-applied');
    // The rule is one undo step that reopens every group it decided.
    await page.getByRole('button', { name: /^Undo/ }).click();
    await drawer.getByText('Looks right: applied to 3 groups').waitFor();
    await drawer.getByText('Bursts · 6 files set aside').waitFor();
    await shoot(page, size, '06b-rule-in-undo');
    await drawer.getByRole('button', { name: 'Undo', exact: true }).click();
    await rule.getByRole('button', { name: /Looks right — apply to all 3/ }).waitFor();
    for (const g of await call(page, 'review_groups', { class: 'burst', offset: 0, limit: 10 })) {
      assert.equal(g.decision, null, `burst group ${g.id} is undecided again`);
    }
    await drawer.getByText('Nothing to undo yet.').waitFor();
    await drawer.getByRole('button', { name: 'Close' }).click();
    // Applied again from the keyboard: A asks, Enter answers.
    await page.locator('.feed-head h2').click();
    await page.keyboard.press('a');
    await question.getByRole('button', { name: 'Set them aside' }).waitFor();
    await page.keyboard.press('Enter');
    await rule.getByText('Bursts: all sorted').waitFor();
    assert.equal((await call(page, 'class_rule', { class: 'burst' })).undecided_groups, 0);
    for (const g of await call(page, 'review_groups', { class: 'burst', offset: 0, limit: 10 })) {
      assert.deepEqual(g.decision?.saved_file_ids, [], `burst group ${g.id} decided with its default`);
      assert.equal(g.decision?.keeper_file_id, g.keeper_file_id);
    }

    // Two look-alikes side by side; the other one saved from the comparison.
    await rule.getByRole('button', { name: /Next:/ }).click();
    await tabs.getByRole('tab', { name: /Re-saved copies/, selected: true }).waitFor();

    // A swipe towards the pile approves an undecided card.
    const swiped = card(page, 1);
    await swiped.getByRole('button', { name: /Looks right/ }).waitFor();
    const from = await swiped.locator('.verdict').boundingBox();
    const pileBox = await page.locator('.pile').boundingBox();
    const [sx, sy] = [from.x + from.width / 2, from.y + from.height / 2];
    const [px, py] = [pileBox.x + pileBox.width / 2, pileBox.y + pileBox.height / 2];
    const len = Math.hypot(px - sx, py - sy);
    await page.mouse.move(sx, sy);
    await page.mouse.down();
    for (let k = 1; k <= 10; k++) await page.mouse.move(sx + ((px - sx) / len) * 16 * k, sy + ((py - sy) / len) * 16 * k);
    await page.mouse.up();
    await swiped.getByText('Looks right', { exact: true }).waitFor();
    assert.deepEqual((await storedDecision(page, 'resaved', g1, (d) => d != null)).saved_file_ids, [], 'the swipe stored the default');
    await tabs.getByRole('tab', { name: /Look-alikes/ }).click();
    const look = card(page, 1);
    const lookId = await groupIdOf(look);
    await look.getByRole('button', { name: 'Compare (Space)' }).click();
    const compare = page.getByRole('dialog', { name: 'Compare' });
    await compare.locator('.pane-label', { hasText: 'Keep' }).waitFor();
    await compare.locator('.pane-label', { hasText: 'Set aside' }).waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.compare img.thumb')].every((img) => img.complete && img.naturalWidth > 0));
    await shoot(page, size, '07-compare');
    await page.keyboard.press('s');
    await compare.locator('.pane-label', { hasText: 'Saved too' }).waitFor();
    await page.keyboard.press('Escape');
    await compare.waitFor({ state: 'detached' });
    const saved = await storedDecision(page, 'lookalike', lookId, (d) => d != null);
    assert.equal(saved.saved_file_ids.length, 1, 'the compared copy is saved too');
    assert.deepEqual(logged, [], 'the page reported no error, opening the comparison neither');

    // A change in the class asks for a tick before its rule applies.
    const applyLook = rule.getByRole('button', { name: /Looks right — apply to all 2/ });
    await applyLook.waitFor();
    assert.ok(await applyLook.isDisabled(), 'the rule waits for the check of the changes');
    await rule.getByText('You changed 1 group here. The rule still uses the default for the rest.').waitFor();
    await shoot(page, size, '08-changed-needs-tick');
    await rule.getByLabel(/I checked my changes/).check();
    await applyLook.click();
    await question.getByText('This sets aside 2 files from 2 groups.').waitFor();
    await question.getByRole('button', { name: 'Set them aside' }).click();
    await page.getByText('2 groups sorted in one go!').waitFor();
    assert.deepEqual((await decisionOf(page, 'lookalike', lookId)).saved_file_ids, saved.saved_file_ids, 'the rule keeps the change');

    // Screenshots have no keeper: a tile saves its screenshot.
    await tabs.getByRole('tab', { name: /Screenshots/ }).click();
    const shot = card(page, 1);
    await shot.getByText('Screenshot: set aside unless you save it').waitFor();
    await shot.getByRole('button', { name: /^Set aside: .*Click to save it too$/ }).click();
    await shot.getByText('Saved: stays in your library').waitFor();
    await shoot(page, size, '09-screenshot-saved');
    const shotDecision = await storedDecision(page, 'screenshot', await groupIdOf(shot), (d) => d != null);
    assert.equal(shotDecision.keeper_file_id, null);
    assert.equal(shotDecision.saved_file_ids.length, 1);

    // The games, offered on the Plan step while a (long) comparison reports progress.
    let done = 0;
    await page.route('**/events', (route) => {
      done += 7;
      const progress = JSON.stringify({ phase: 'verdicts', done, total: 100000 });
      route.fulfill({ status: 200, contentType: 'text/event-stream', body: `retry: 300\n\nevent: analysis-progress\ndata: ${progress}\n\n` });
    });
    await page.reload();
    await page.getByRole('button', { name: 'See the plan' }).click();
    const offer = page.getByRole('region', { name: 'Play while you wait' });
    await offer.waitFor({ timeout: 30000 });
    await shoot(page, size, '10-play-offer');
    await offer.getByRole('button', { name: 'Play' }).click();
    const panel = page.getByRole('dialog', { name: 'Play while you wait' });

    const ids = new Map();
    for (const [cls, lists] of Object.entries(tree.groups)) {
      for (const list of lists) {
        const names = list.map((p) => `'${p.split('/').pop()}'`).join(',');
        for (const id of sql(db, `SELECT id FROM files WHERE rel_path IN (${names});`).trim().split('\n')) {
          ids.set(`/thumb/${id}`, `${cls}:${list[0]}`);
        }
      }
    }
    await panel.locator('.memory-card').first().waitFor({ timeout: 30000 });
    await shoot(page, size, '11-twins');
    const notes = await playTwins(panel, page, (src) => ids.get(src) ?? src);
    await shoot(page, size, '12-twins-over');

    await panel.getByRole('tab', { name: /Guess the Year/ }).click();
    await panel.getByRole('slider', { name: 'Your guess: year' }).waitFor({ timeout: 30000 });
    await shoot(page, size, '13-guess');
    // Up to 560 px wide the photo and the slider stack.
    const narrow = { width: 540, height: size.height };
    await page.setViewportSize(narrow);
    const photoBox = await panel.getByRole('img', { name: 'One of your photos' }).boundingBox();
    const sliderBox = await panel.getByRole('slider', { name: 'Your guess: year' }).boundingBox();
    assert.ok(sliderBox.y >= photoBox.y + photoBox.height, 'the slider sits under the photo');
    await shootPage(page, narrow, 'review-13b-guess-narrow');
    await page.setViewportSize(size);
    for (let i = 0; i < 12; i++) {
      const guess = panel.getByRole('button', { name: /^Guess \d{4}$/ });
      if (await guess.count()) await guess.click();
      else await panel.getByRole('button', { name: 'Skip' }).click();
      if (i === 0) await shoot(page, size, '14-guess-result');
      const next = panel.getByRole('button', { name: /Next photo|See the result/ });
      const label = await next.innerText();
      await next.click();
      if (label === 'See the result') break;
    }
    await panel.getByRole('button', { name: 'Play again' }).waitFor();
    await shoot(page, size, '15-guess-over');

    await panel.getByRole('tab', { name: /Fennock Sort/ }).click();
    await panel.getByRole('button', { name: 'Start' }).click({ timeout: 30000 });
    // The print's picture arrives from the thumbnail route after the print itself.
    await panel.locator('.print img').evaluate((img) => img.decode());
    await shoot(page, size, '16-sort');
    for (let i = 0; i < 40 && !(await panel.getByText(/prints sorted/).count()); i++) {
      await page.keyboard.press(String((i % 3) + 1));
      await page.waitForTimeout(60);
    }
    await panel.getByText(/prints sorted/).waitFor();
    await shoot(page, size, '17-sort-over');
    await panel.getByRole('button', { name: 'Close' }).click();
    await panel.waitFor({ state: 'detached' });

    // What the games stored: one note per matched pair reported as not the same photo.
    assert.equal(Number(sql(db, "SELECT count(*) FROM game_feedback WHERE kind='not_same';").trim()), notes);
  });
}

test('the feed over 10,000 groups: first paint and scrolling to the end', async (t) => {
  const size = SIZES[0];
  const { home, page, picks, db } = await openReview(t, size);
  const tree = makePhotoTree(join(home.home, 'Pictures'));
  await scanAndStore(page, picks, db, [tree.camera], () => storeManyGroups(db, 10000));
  await page.getByRole('button', { name: 'Review the rest' }).click();
  const started = Date.now();
  await card(page, 1).waitFor({ timeout: 60000 });
  const firstPaint = Date.now() - started;

  const scrollStart = Date.now();
  const end = page.getByText("That's the last group. Apply the rule or leave the rest as they are.");
  for (let i = 0; i < 2000 && !(await end.count()); i++) {
    await page.evaluate(() => {
      const feed = document.querySelector('.vfeed');
      feed.scrollTop = feed.scrollHeight;
    });
    await page.waitForTimeout(20);
  }
  await end.waitFor();
  const toEnd = Date.now() - scrollStart;
  // The last page may have arrived after the last scroll: one more brings its end in.
  await page.evaluate(() => {
    const feed = document.querySelector('.vfeed');
    feed.scrollTop = feed.scrollHeight;
  });
  await card(page, 10000).waitFor();
  const drawn = await page.locator('.group-card').count();
  assert.ok(drawn < 40, `only the cards in view are drawn (${drawn})`);
  await shoot(page, size, '20-feed-end-10000');
  console.log(`feed of 10,000 groups: first card after ${firstPaint} ms, end reached after ${toEnd} ms, ${drawn} cards drawn`);
});
