// The Build and Done steps' rules that need no window: the percent a build status shows,
// what a read-back check says (its `ok` is a count of matching files), the refusals of a
// start, the receipt's chips, and where the tidy-up puts its prints and when it picks
// them up. The page's own modules, bundled for node.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bundlePage } from './bundle.mjs';

let m;
let dispose;

before(async () => {
  ({ module: m, dispose } = await bundlePage('build-logic', { 'lib/buildText.ts': '*' }));
});
after(() => dispose());

const status = (over) => ({ state: 'running', work_done: 0, work_total: 0, done_bytes: 0, total_bytes: 0, ...over });

describe('build progress', () => {
  test('percent: the whole work first, else the step bytes; only a finished build reads 100', () => {
    const cases = [
      [status({}), 0, 'nothing known yet'],
      [status({ work_done: 25, work_total: 100, done_bytes: 90, total_bytes: 100 }), 25, 'the whole work wins'],
      [status({ done_bytes: 30, total_bytes: 120 }), 25, 'the step bytes without whole work'],
      [status({ work_done: 100, work_total: 100, state: 'failed' }), 99, 'a stopped build never looks finished'],
      [status({ work_done: 140, work_total: 100, state: 'paused' }), 99, 'more work than planned stays below 100'],
      [status({ state: 'done' }), 100, 'done'],
    ];
    for (const [s, want, why] of cases) assert.equal(m.buildPercent(s), want, why);
  });

  test('phase words, and a phase without words as it arrives', () => {
    assert.equal(m.phaseText('copy'), 'Copying your photos into the new library');
    assert.equal(m.phaseText('recovery'), 'Filling the Set Aside folder');
    assert.equal(m.phaseText('verify'), 'Reading everything back to check it');
    assert.equal(m.phaseText('manifest'), 'Writing the manifest');
    assert.equal(m.phaseText('xmp sidecars'), 'xmp sidecars');
  });

  test('refusals of a start read as sentences; other failures follow the general rules', () => {
    assert.equal(m.applyError('no_library').text, 'Choose a library folder on the plan first.');
    assert.equal(m.applyError('backup_running').text, 'A second copy is already being made. Wait for it to finish.');
    assert.match(m.applyError('not_a_folder').text, /^A file now sits where the library folder goes\./);
    assert.equal(m.applyError('not_writable').text, "Lumbra can't write there. Pick a folder on a disk you can write to.");
    const sentence = 'Wait for the scan and the comparison to finish.';
    assert.deepEqual(m.applyError(sentence), { text: sentence, detail: null });
    const full = m.applyError('/L/x.jpg: No space left on device (os error 28)');
    assert.match(full.text, /^The disk is full\./);
    assert.equal(full.detail, '/L/x.jpg: No space left on device (os error 28)');
  });
});

describe('verify check', () => {
  test('good only when every listed file matched: ok is the count of matching files', () => {
    const cases = [
      [{ files: 320, ok: 320, problems: 0 }, true, 'All 320 files read back and match. Nothing lost.'],
      [{ files: 320, ok: 319, problems: 1 }, false, '1 problem in 320 files. Keep your sources until this is fixed.'],
      [{ files: 320, ok: 317, problems: 3 }, false, '3 problems in 320 files. Keep your sources until this is fixed.'],
      // Read as a yes or no, an ok of 0 is not false and this would pass as fine.
      [{ files: 0, ok: 0, problems: 0 }, false, 'No files were read back, so nothing is proven yet. Keep your sources until this is fixed.'],
      [{ files: 5, ok: 0, problems: 0 }, false, '5 problems in 5 files. Keep your sources until this is fixed.'],
    ];
    for (const [check, good, line] of cases) {
      assert.equal(m.verifyGood(check), good, JSON.stringify(check));
      assert.equal(m.verifyLine(check), line.replace(/\d{4,}/g, (n) => Number(n).toLocaleString()));
    }
  });
});

describe('receipt', () => {
  test('chips: bursts, re-saved or smaller copies, look-alikes, screenshots; none for a zero', () => {
    const classes = [
      { class: 'duplicate', files: 40 },
      { class: 'resaved', files: 2 },
      { class: 'smaller_copy', files: 1 },
      { class: 'burst', files: 1 },
      { class: 'lookalike', files: 0 },
      { class: 'screenshot', files: 7 },
    ];
    assert.deepEqual(m.receiptChips(classes), ['1 burst shot', '3 re-saved or smaller copies', '7 screenshots']);
    assert.deepEqual(m.receiptChips([]), []);
  });
});

describe('tidy-up', () => {
  test('Park-Miller from a seed; a seed of 0 starts from 1', () => {
    const draw = m.parkMiller(0);
    assert.equal(draw(), 16807 / 2147483647);
    assert.equal(draw(), (16807 * 16807) / 2147483647);
    const again = m.parkMiller(2147483646);
    assert.equal(again(), 16807 / 2147483647, 'the seed is taken modulo 2,147,483,646');
  });

  test('nine prints, placed by the freed bytes the same way every time', () => {
    const prints = m.tidyPrints(0);
    assert.equal(prints.length, 9, 'a freed size of 0 still places nine prints');
    const draw = m.parkMiller(0);
    const [x0, y0, r0] = [draw(), draw(), draw()];
    assert.deepEqual(prints[0], { i: 0, x: 8 + x0 * 6, y: 18 + y0 * 52, kind: 'portrait', rotation: r0 * 60 - 30 });
    assert.deepEqual(prints.map((p) => p.kind), ['portrait', 'landscape', 'film', 'album', 'portrait', 'landscape', 'film', 'album', 'portrait']);
    for (const p of prints) {
      assert.ok(p.x >= 8 + ((p.i * 97) % 84) && p.x < 14 + ((p.i * 97) % 84));
      assert.ok(p.y >= 18 && p.y < 70 && p.rotation >= -30 && p.rotation < 30);
    }
    assert.deepEqual(m.tidyPrints(12_600_000), m.tidyPrints(12_600_000));
    assert.notDeepEqual(m.tidyPrints(12_600_000), prints);
  });

  test('visited left to right, equal x by index', () => {
    const prints = [{ i: 0, x: 40 }, { i: 1, x: 10 }, { i: 2, x: 40 }, { i: 3, x: 5 }];
    assert.deepEqual(m.visitOrder(prints).map((p) => p.i), [3, 1, 0, 2]);
  });

  test('the timeline: walk, pick up, a line after every third, one stumble, then home', () => {
    const prints = m.tidyPrints(13_000_000);
    const steps = m.tidyTimeline(prints);
    const order = m.visitOrder(prints);
    const moves = steps.filter((s) => s.kind === 'move');
    const collects = steps.filter((s) => s.kind === 'collect');
    assert.equal(moves.length, 9);
    assert.equal(moves[0].at, 250);
    assert.equal(collects[0].at, 670);
    assert.equal(moves[1].at, 760, 'the next walk starts 90 ms after a pick-up');
    assert.deepEqual(moves.map((s) => s.x), order.map((p) => p.x));
    assert.deepEqual(moves.map((s) => s.y), order.map((p) => p.y + 8));
    assert.equal(moves[0].facing, order[0].x >= 50 ? 'right' : 'left');
    assert.deepEqual(collects.map((s) => s.line), [
      null, '*sniff* …smells like 2014', null, null, 'Ooh, the same sunset again!', null, null, 'Mine! …I mean, yours.', null,
    ]);
    const trip = steps.find((s) => s.kind === 'trip');
    const tripEnd = steps.find((s) => s.kind === 'trip-end');
    assert.equal(trip.at, collects[4].at + 120);
    assert.equal(tripEnd.at, trip.at + 650);
    assert.equal(moves[5].at, tripEnd.at + 90);
    const last = collects[8].at + 90;
    assert.deepEqual(steps.slice(-2), [{ at: last + 150, kind: 'bring' }, { at: last + 1100, kind: 'done' }]);
    for (let i = 1; i < steps.length; i++) assert.ok(steps[i].at >= steps[i - 1].at, 'in time order');
  });
});
