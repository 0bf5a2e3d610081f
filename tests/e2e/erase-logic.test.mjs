// The checklist's rules that need no window: which sources pass all three checks, the
// bar and words of a backup run, and what an earlier run says. The page's own modules,
// bundled for node.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bundlePage } from './bundle.mjs';

let m;
let dispose;

before(async () => {
  ({ module: m, dispose } = await bundlePage('erase-logic', { 'lib/eraseText.ts': '*' }));
});
after(() => dispose());

const item = (id, pass) => ({ id, pass, reason: id, at: null });
const source = (safe, passes) => ({
  source_id: 1, source_path: '/p', source_kind: 'folder', safe, explanation: null,
  items: ['ledger_complete', 'library_verified', 'second_copy'].map((id, i) => item(id, passes[i])),
});

describe('gate checks', () => {
  test('a source passes all only when safe and each check passes', () => {
    const cases = [
      [source(true, [true, true, true]), 3, true, 'all good'],
      [source(false, [true, true, true]), 3, false, 'the gate says not safe'],
      [source(true, [true, false, true]), 2, false, 'one check missing'],
      [{ ...source(true, [true, true, true]), items: [item('ledger_complete', true), item('library_verified', true)] }, 2, false,
        'a check without an item'],
    ];
    for (const [s, n, all, why] of cases) {
      assert.equal(m.checksPassed(s), n, why);
      assert.equal(m.passesAll(s), all, why);
    }
  });
});

describe('backup runs', () => {
  const p = (over) => ({ ...m.freshProgress('create'), ...over });
  test('the bar: full when done, else bytes, else files, else empty', () => {
    const cases = [
      [p({ state: 'done' }), 100],
      [p({ done_bytes: 25, total_bytes: 100, done_files: 9, total_files: 10 }), 25],
      [p({ done_files: 3, total_files: 4 }), 75],
      [p({}), 0],
      [p({ done_bytes: 300, total_bytes: 100 }), 100],
    ];
    for (const [progress, want] of cases) assert.equal(m.backupPercent(progress), want, JSON.stringify(progress));
  });

  test('what a run is doing', () => {
    assert.equal(m.backupDoing(p({})), 'Copying and reading back');
    assert.equal(m.backupDoing(p({ phase: 'proof' })), 'Writing the proof files');
    assert.equal(m.backupDoing(m.freshProgress('verify')), 'Checking the backup');
    assert.equal(m.backupDoing(p({ kind: 'verify', phase: 'proof' })), 'Checking the backup');
    assert.equal(m.backupDoing(p({ state: 'done', phase: 'proof' })), 'Copied and read back');
    assert.equal(m.backupDoing(p({ state: 'done', kind: 'verify' })), 'Backup checked');
  });

  test('an earlier run: good files, stopped, or its problems summed', () => {
    const r = (over) => ({ result: 'ok', ok_files: 0, missing: 0, mismatched: 0, unreadable: 0, same_volume: false, ...over });
    const cases = [
      [r({ ok_files: 1 }), '1 file good'],
      [r({ ok_files: 1200 }), `${(1200).toLocaleString()} files good`],
      [r({ result: 'cancelled' }), 'Stopped'],
      [r({ result: 'failed', missing: 2, mismatched: 1 }), '3 problems'],
      [r({ result: 'failed', unreadable: 1 }), '1 problem'],
      [r({ ok_files: 5, same_volume: true }), '5 files good · same disk as the library'],
    ];
    for (const [record, want] of cases) assert.equal(m.recordOutcome(record), want);
  });
});
