// The page's rules that need no window: the review state's actions, what counts as a
// difference between two copies, the class rule's sentence, the games' scoring and
// dealing, and the sentences of failures. The page's own modules are bundled for node with the esbuild of the page's
// build, so these are the very functions the page runs.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bundlePage } from './bundle.mjs';

let m;
let dispose;

before(async () => {
  ({ module: m, dispose } = await bundlePage('page-logic', {
    'models/reviewState.ts': '*',
    'lib/reviewText.ts': '*',
    'components/games/PlayOffer.tsx': ['offerShown'],
    'components/games/PhotoTwins.tsx': ['buildPairs', 'dealRound'],
    'components/games/GuessTheYear.tsx': ['dealDeck', 'scoreGuess', 'yearRange'],
    'components/games/FennockSort.tsx': ['pickDecades', 'multiplierFor'],
    'api.ts': ['CommandError'],
    'lib/errorText.ts': ['aiNamesError', 'asFailure', 'backupError', 'datesError', 'errorCode', 'errorString', 'FALLBACK',
      'humanizeError', 'libraryFolderError', 'renameError', 'saveFileError'],
    'lib/text.ts': ['baseName', 'formatBytes', 'formatBytesShort', 'milestone', 'plural', 'ProgressEstimator', 't', 'timeLeftWords'],
    'lib/retry.ts': ['retryWhenBusy'],
    'models/updaterModel.ts': ['cutError', 'downloadPercent', 'UpdaterModel'],
    'screens/SourcesScreen.tsx': ['scanPercent'],
    'components/review/CarriedNote.tsx': ['carriedText'],
  }));
});
after(() => dispose());

const member = (file_id, extra = {}) => ({
  file_id, size: 50_000, is_keeper: false, keeper_reason: null, path: `/p/${file_id}.jpg`, asset_kind: 'single', flags: [],
  date: '2019:07:05 14:03:11', date_source: 'exif', width: 4000, height: 3000, has_gps: false, camera: null,
  source_label: 'Camera', source_kind: 'folder', ...extra,
});
const group = (id, cls = 'resaved', keeper = id * 10) => ({
  id, class: cls, keeper_file_id: cls === 'screenshot' ? null : keeper, keeper_reason: null, risk_reasons: [], decision: null,
  members: [member(id * 10, { is_keeper: cls !== 'screenshot' }), member(id * 10 + 1), member(id * 10 + 2)],
});

describe('review state', () => {
  test('a decision equal to the current one changes nothing and is not undoable', () => {
    let s = m.reviewReducer(m.emptyReview(), { type: 'loaded', groups: [group(1)] });
    const d = { group_id: 1, keeper_file_id: 10, saved_file_ids: [12, 11] };
    s = m.reviewReducer(s, { type: 'decide', groupId: 1, decision: d });
    const again = m.reviewReducer(s, { type: 'decide', groupId: 1, decision: { ...d, saved_file_ids: [11, 12] } });
    assert.equal(again, s, 'the same set of saved ids in another order is the same decision');
    assert.equal(s.undo.length, 1);
  });

  test('groups loaded again keep the decisions made here; new groups take their stored one', () => {
    const stored = { group_id: 2, keeper_file_id: 20, saved_file_ids: [] };
    let s = m.reviewReducer(m.emptyReview(), { type: 'loaded', groups: [group(1)] });
    s = m.reviewReducer(s, { type: 'decide', groupId: 1, decision: { group_id: 1, keeper_file_id: 11, saved_file_ids: [] } });
    s = m.reviewReducer(s, { type: 'loaded', groups: [group(1), { ...group(2), decision: stored }] });
    assert.equal(s.decisions.get(1).keeper_file_id, 11);
    assert.deepEqual(s.decisions.get(2), stored);
  });

  test('the 51st decision drops the oldest undo entry; undoing all restores each group in order', () => {
    let s = m.reviewReducer(m.emptyReview(), { type: 'loaded', groups: Array.from({ length: 51 }, (_, i) => group(i + 1)) });
    for (let i = 1; i <= 51; i++) s = m.reviewReducer(s, { type: 'decide', groupId: i, decision: m.defaultDecision(s.groups.get(i)) });
    assert.equal(s.undo.length, m.UNDO_LIMIT);
    assert.equal(s.undo[0].groupId, 2, 'group 1 fell off the list');
    for (let i = 0; i < 50; i++) s = m.reviewReducer(s, { type: 'undo' });
    assert.equal(s.undo.length, 0);
    assert.equal(m.decidedCount(s), 1, 'only the dropped entry stays decided');
    assert.notEqual(s.decisions.get(1), null);
    assert.equal(m.reviewReducer(s, { type: 'undo' }), s, 'undo with nothing left changes nothing');
  });

  test('a change clears the class tick; a default decision does not; the rule fills only undecided groups', () => {
    let s = m.reviewReducer(m.emptyReview(), { type: 'loaded', groups: [group(1), group(2), group(3), group(4, 'burst')] });
    s = m.reviewReducer(s, { type: 'confirm', cls: 'resaved', on: true });
    s = m.reviewReducer(s, { type: 'decide', groupId: 2, decision: m.defaultDecision(s.groups.get(2)) });
    assert.equal(s.confirmed.resaved, true);
    s = m.reviewReducer(s, { type: 'decide', groupId: 1, decision: { group_id: 1, keeper_file_id: 10, saved_file_ids: [11] } });
    assert.equal(s.confirmed.resaved, false);
    assert.equal(m.changedCount(s, 'resaved'), 1);
    s = m.reviewReducer(s, { type: 'appliedAll', cls: 'resaved', groups: 1, extras: 2, bytes: 100_000 });
    assert.deepEqual(s.decisions.get(1).saved_file_ids, [11], 'a decided group keeps its decision');
    assert.deepEqual(s.decisions.get(3), m.defaultDecision(s.groups.get(3)));
    assert.equal(s.decisions.get(4), null, 'another class is not touched');
    // Pile: group 1 sets 1 aside, group 2 sets 2 aside; group 3 counts through the rule's sums.
    assert.deepEqual(m.pileTotals(s), { files: 3 + 2, bytes: 150_000 + 100_000 });
  });

  test('a screenshot group has no keeper: its default sets every member aside', () => {
    const s = m.reviewReducer(m.emptyReview(), { type: 'loaded', groups: [group(5, 'screenshot')] });
    assert.deepEqual(m.defaultDecision(s.groups.get(5)), { group_id: 5, keeper_file_id: null, saved_file_ids: [] });
  });
});

describe('differences from the keeper', () => {
  const keeper = (extra) => member(1, { is_keeper: true, ...extra });
  test('sizes, dates, GPS, camera and resolution', () => {
    const cases = [
      ['2,000 bytes on 50,000 is within 2,048', { size: 52_000 }, {}, 'size', false],
      ['2,100 bytes on 50,000 is beyond 2,048', { size: 52_100 }, {}, 'size', true],
      ['19,000 bytes on 1,000,000 is within 2 %', { size: 1_019_000 }, { size: 1_000_000 }, 'size', false],
      ['21,000 bytes on 1,000,000 is beyond 2 %', { size: 1_021_000 }, { size: 1_000_000 }, 'size', true],
      ['one minute apart, in two forms', { date: '2019-07-05T14:04' }, { date: '2019:07:05 14:03:11' }, 'date', false],
      ['two minutes apart', { date: '2019-07-05 14:05' }, { date: '2019:07:05 14:03' }, 'date', true],
      ['only one has a date', { date: null }, {}, 'date', true],
      ['neither has a date', { date: null }, { date: null }, 'date', false],
      ['GPS on one side only', { has_gps: true }, {}, 'gps', true],
      ['no camera against a known one', { camera: null }, { camera: 'Pixel 7' }, 'camera', true],
      ['a camera against an unknown one', { camera: 'Pixel 7' }, { camera: null }, 'camera', false],
      ['another resolution', { width: 2000, height: 1500 }, {}, 'resolution', true],
    ];
    for (const [name, m2, k, field, want] of cases) {
      assert.equal(m.memberDiff(member(2, m2), keeper(k))[field], want, name);
    }
    assert.deepEqual(Object.values(m.memberDiff(keeper({}), keeper({}))), [false, false, false, false, false], 'the keeper never differs');
  });

  test('dates as the chips show them', () => {
    assert.equal(m.dateText('2019:07:05 14:03:11'), '5 Jul 2019, 14:03');
    assert.equal(m.dateText('2019-12-24'), '24 Dec 2019');
    assert.equal(m.dateText(null), 'No date');
    assert.equal(m.dateText('sometime in 1998'), 'sometime in 1998');
  });
});

describe('class rule sentence', () => {
  const rule = (extra) => ({ class: 'resaved', undecided_groups: 3, extras: 3, extras_bytes: 9, extras_by_source: {}, keepers_by_source: {}, keeper_reasons: {}, ...extra });
  test('sources and keeper reasons', () => {
    const cases = [
      ['resaved', { extras_by_source: { takeout_zip: 2, takeout_folder: 1 }, keepers_by_source: { folder: 3 }, keeper_reasons: { 'The original file': 3 } },
        'Set aside 3 re-saved copies from Takeout; keep the original from your folders.'],
      ['smaller_copy', { extras: 1, extras_by_source: { disk: 1, icloud: 1 }, keepers_by_source: { disk: 1, folder: 2 }, keeper_reasons: { 'Larger copy': 1, 'The LARGER one': 2 } },
        'Set aside 1 smaller copy from 2 sources; keep the larger copy.'],
      ['burst', { keeper_reasons: { 'Original file': 1, 'Larger copy': 2 } }, 'Set aside 3 extra burst shots; keep the best copy.'],
      ['lookalike', { keeper_reasons: { 'Reads cleanly': 1 } }, 'Set aside 3 look-alikes; keep the undamaged copy.'],
      ['screenshot', { extras_by_source: { amazon: 3 } }, 'Set aside 3 screenshots from Amazon Photos. Tap one to save it.'],
    ];
    for (const [cls, extra, want] of cases) assert.equal(m.ruleText(cls, rule(extra)), want);
  });

  test('what an undo entry says', () => {
    const d = (keeper, saved) => ({ group_id: 1, keeper_file_id: keeper, saved_file_ids: saved });
    assert.equal(m.undoText(null, null, 10, 3), 'Back to undecided');
    assert.equal(m.undoText(null, d(10, [11, 12]), 10, 3), 'Kept all');
    assert.equal(m.undoText(null, d(11, []), 10, 3), 'Picked another keeper');
    assert.equal(m.undoText(d(10, []), d(10, [11]), 10, 3), 'Saved a copy');
    assert.equal(m.undoText(d(10, [11]), d(10, []), 10, 3), 'Set a copy aside again');
    assert.equal(m.undoText(null, d(10, []), 10, 3), 'Looks right');
  });
});

describe('which file is which', () => {
  test('a member\'s name, format, folder and source; a Takeout member by its zip', () => {
    const cases = [
      // path, source label, file name, format, folder, source
      ['/home/ann/Pictures/2019/IMG_1234.JPG', 'Pictures', 'IMG_1234.JPG', 'JPEG', '/home/ann/Pictures/2019', 'Pictures'],
      ['/home/ann/Pictures/2019/IMG_1234.png', 'Pictures', 'IMG_1234.png', 'PNG', '/home/ann/Pictures/2019', 'Pictures'],
      ['/home/ann/Downloads/takeout-20240101-001.zip!Takeout/Google Photos/2019/IMG_1234.jpg', 'Downloads',
        'IMG_1234.jpg', 'JPEG', '/home/ann/Downloads/takeout-20240101-001.zip!Takeout/Google Photos/2019', 'takeout-20240101-001.zip'],
      ['/media/disk/DCIM/clip.heic', 'disk', 'clip.heic', 'HEIC', '/media/disk/DCIM', 'disk'],
      ['/media/disk/README', '', 'README', '', '/media/disk', 'folder'],
    ];
    for (const [path, label, name, format, folder, source] of cases) {
      assert.equal(m.memberFileName(path), name, path);
      assert.equal(m.formatName(path), format, path);
      assert.equal(m.memberFolder(path), folder, path);
      assert.equal(m.memberSource({ path, source_label: label, source_kind: 'folder' }), source, path);
    }
  });

  test('the keeper\'s reasons in plain words; a reason not listed stays as it is', () => {
    const cases = [
      ['Kept: from disk, identical copies, shortest path', 'Kept: from your disk, identical copies; this one sits in the simplest folder'],
      ['Kept: original from Google Takeout, larger, has GPS', 'Kept: the original, from Google Takeout, more pixels, has the place it was taken'],
      ['Kept: from disk, complete asset (Live Photo video, RAW or sidecars), has the original date',
        'Kept: from your disk, keeps its Live Photo video, RAW file or side files with it, has the original date'],
      ['Kept: from iCloud, decodes cleanly (the other copy is cut off or damaged), shortest path',
        'Kept: from iCloud, opens whole (the other copy is cut off or damaged), sits in the simplest folder'],
      ['Kept: from disk, the camera\'s own file (the other copy lost its camera data)',
        'Kept: from your disk, the camera\'s own file (the other copy lost its camera data)'],
      ['largest', 'largest'],
    ];
    for (const [reason, plain] of cases) assert.equal(m.plainReason(reason), plain);
  });

  test('what a rescan did to the review', () => {
    const cases = [
      [0, 0, null],
      [5, 0, 'After the new scan, all 5 of your review decisions are kept.'],
      [1, 0, 'After the new scan, your review decision is kept.'],
      [5, 2, 'After the new scan, 5 of your review decisions are kept. 2 groups changed and need a new look.'],
      [0, 1, 'After the new scan, none of your review decisions could be kept. 1 group changed and needs a new look.'],
    ];
    for (const [kept, reopened, text] of cases) {
      assert.equal(m.carriedText({ decisions_kept: kept, decisions_reopened: reopened }), text, `${kept}/${reopened}`);
    }
    assert.equal(m.carriedText(null), null);
  });
});

describe('the undo of a rule', () => {
  test('a rule is one entry; undoing it reopens the groups it filled and takes its sums off the pile', () => {
    let s = m.reviewReducer(m.emptyReview(), { type: 'loaded', groups: [group(1), group(2), group(3)] });
    s = m.reviewReducer(s, { type: 'decide', groupId: 1, decision: { group_id: 1, keeper_file_id: 11, saved_file_ids: [] } });
    const before = m.pileTotals(s);
    s = m.reviewReducer(s, { type: 'appliedAll', cls: 'resaved', groups: 5, extras: 10, bytes: 500_000 });
    assert.equal(s.undo.length, 2);
    assert.deepEqual(s.undo[1], { kind: 'rule', cls: 'resaved', groups: [2, 3], sums: { groups: 5, extras: 10, bytes: 500_000 } });
    assert.equal(m.pileTotals(s).files, before.files + 10);
    s = m.reviewReducer(s, { type: 'undo' });
    assert.equal(s.decisions.get(2), null);
    assert.equal(s.decisions.get(3), null);
    assert.deepEqual(s.decisions.get(1), { group_id: 1, keeper_file_id: 11, saved_file_ids: [] }, 'a decision before the rule stays');
    assert.equal(s.filled.size, 0);
    assert.deepEqual(m.pileTotals(s), before);
    // A rule that decided nothing is no step to undo.
    assert.equal(m.reviewReducer(s, { type: 'appliedAll', cls: 'resaved', groups: 0, extras: 0, bytes: 0 }), s);
  });
});

describe('games', () => {
  test('the offer shows only for more than a minute left while the job runs', () => {
    assert.equal(m.offerShown(60, true, false), false);
    assert.equal(m.offerShown(61, true, false), true);
    assert.equal(m.offerShown(600, true, true), false);
    assert.equal(m.offerShown(null, true, false), false);
    assert.equal(m.offerShown(Infinity, true, false), false);
  });

  test('twin pairs: real pairs of unused files first, then single photos, at most 18', () => {
    const twins = [{ group_id: 1, class: 'burst', a: 1, b: 2 }, { group_id: 2, class: 'burst', a: 2, b: 3 }, { group_id: 3, class: 'lookalike', a: 4, b: 4 }];
    const pairs = m.buildPairs(twins, [1, 5, 6, ...Array.from({ length: 30 }, (_, i) => 100 + i)]);
    assert.equal(pairs.length, 18);
    const real = pairs.filter((p) => p.group_id != null);
    assert.equal(real.length, 1, 'a pair sharing a file with an earlier one, and a pair of one file, are skipped');
    const ids = pairs.flatMap((p) => (p.a === p.b ? [p.a] : [p.a, p.b]));
    assert.equal(new Set(ids).size, ids.length, 'no photo twice');
    const five = m.buildPairs([], [1, 2, 3, 4, 5]);
    assert.equal(m.dealRound(five, 6).pairs.length, 5);
    assert.equal(m.dealRound(five, 8).cards.length, 10);
  });

  test('guess the year: points, streak and multiplier', () => {
    assert.deepEqual(m.scoreGuess(2003, 2000, 4), { off: 3, streak: 0, points: 35 });
    let streak = 0;
    const points = [2001, 1999, 2002].map((g) => {
      const r = m.scoreGuess(g, 2000, streak);
      streak = r.streak;
      return r.points;
    });
    assert.deepEqual(points, [75, 75, Math.round(50 * 1.5)], 'the third close guess is the first with 1.5');
    assert.equal(m.scoreGuess(1988, 2000, 0).points, 0);
    assert.deepEqual(m.yearRange(1987, 2026), [1950, 2026]);
    assert.deepEqual(m.yearRange(1700, 2026), [1826, 2026]);
  });

  test('guess the year deals an undated photo at every 4th place, two at most', () => {
    const dated = Array.from({ length: 10 }, (_, i) => ({ file_id: i + 1, year: 2000 + i }));
    const deck = m.dealDeck(dated, [91, 92, 93], 12);
    assert.deepEqual(deck.map((p) => p.year == null), [false, false, false, true, false, false, false, true, false, false, false, false]);
    const short = m.dealDeck(dated.slice(0, 2), [91, 92, 93], 8);
    assert.equal(short.length, 4, 'undated photos fill in when the dated run out, never more than 2');
  });

  test('sort decades: grown around a single decade, ties to the later one', () => {
    assert.deepEqual(m.pickDecades([1991, 1995, 1999], 2026), [1980, 1990, 2000]);
    const tie = [1971, 1981, 1982, 1983, 1991, 1992, 1993, 2001, 2002, 2003, 2011];
    assert.deepEqual(m.pickDecades(tie, 2026), [1980, 1990, 2000, 2010], 'of the tied 1970s and 2010s the later stays');
    assert.deepEqual(m.pickDecades([2021, 2022], 2026), [2000, 2010, 2020], 'nothing after the current decade');
    assert.deepEqual([0, 4, 5, 10, 15, 40].map(m.multiplierFor), [1, 1, 2, 3, 4, 4]);
  });
});

describe('failures', () => {
  const DISK_FULL = 'The disk is full. Make some room, or pick a folder on a bigger disk, then try again.';
  const NOT_ALLOWED =
    "Lumbra isn't allowed to open that. In Files, open its Properties and allow reading under Permissions, then try again.";
  const GONE = "That file or folder isn't there anymore. If it's on an external disk, plug it back in and try again.";
  const NOTES = "Lumbra couldn't save its notes just now. Wait a moment and try again; if it keeps happening, restart the app.";
  const failed = (text, code = null) => new m.CommandError(text, code);

  test('a failed call reads as its text wherever the page shows it', () => {
    const e = failed('Pick a folder or a full path.', 'refused');
    assert.ok(e instanceof Error);
    assert.equal(e.message, 'Pick a folder or a full path.');
    assert.equal(String(e), 'Pick a folder or a full path.');
    assert.equal(`${e}`, 'Pick a folder or a full path.');
    assert.equal(m.errorString(e), 'Pick a folder or a full path.');
    assert.equal(m.asFailure(e), e, 'kept with its code');
    assert.equal(m.asFailure(new Error('boom')), 'boom');
  });

  test('the code: carried, else read from a text that begins with one', () => {
    const cases = [
      ['code given', failed('Permission denied (os error 13)', 'permission_denied'), 'permission_denied'],
      ['code given for a sentence', failed('A scan is already running.', 'refused'), 'refused'],
      ['refusal with colon', failed('no_library: choose where it goes', 'no_library'), 'no_library'],
      ['bare code', failed('busy', 'busy'), 'busy'],
      ['code absent, refusal with colon', failed('dialog_unavailable: Lumbra runs without a window'), 'dialog_unavailable'],
      ['code absent, a text', 'ai_disabled: AI names are off', 'ai_disabled'],
      ['code absent, bare code', 'busy', null],
      ['code absent, transport', failed('Lumbra is not answering: Failed to fetch'), null],
      ['code absent, system text', 'No space left on device (os error 28)', null],
    ];
    for (const [name, error, want] of cases) assert.equal(m.errorCode(error), want, name);
  });

  test('sentences: a system code decides, the text decides without one', () => {
    const cases = [
      // The code given: its sentence, the text as details.
      ['disk full', failed('No space left on device (os error 28)', 'disk_full'), DISK_FULL, true],
      ['disk full, SQLite', failed('the disk is full (database or disk is full)', 'disk_full'), DISK_FULL, true],
      ['quota', failed('Disk quota exceeded (os error 122)', 'disk_full'), DISK_FULL, true],
      ['denied', failed('Permission denied (os error 13)', 'permission_denied'), NOT_ALLOWED, true],
      ['missing', failed('Cannot open /x/y: No such file or directory', 'not_found'), GONE, true],
      ['read-only', failed('Read-only file system (os error 30)', 'read_only'),
        'That disk is read-only. Pick a folder on a disk Lumbra can write to.', true],
      ['device', failed('Input/output error (os error 5)', 'io'),
        'The disk had trouble reading. Check its cable or connection, then try again.', true],
      ['database', failed('database is locked', 'database'), NOTES, true],
      ['database, a text no pattern knows', failed('disk I/O error', 'database'), NOTES, true],
      ['interrupted', failed('Interrupted system call (os error 4)', 'interrupted'), 'Stopped. Nothing was changed.', true],
      // A code that names no system cause: the text's own rules.
      ['refusal sentence', failed('A scan is already running.', 'refused'), 'A scan is already running.', false],
      ['unavailable', failed('The database is unavailable after an error. Restart Lumbra.', 'unavailable'),
        'The database is unavailable after an error. Restart Lumbra.', false],
      ['another errno', failed('Device or resource busy (os error 16)', 'other'),
        'A file is open in another program. Close it there and try again.', true],
      ['a library text', failed('invalid zip archive', 'other'),
        "A file looks damaged or incomplete. If it's a Takeout zip, download that part again and add it again.", true],
      ['internal', failed('command save_card failed inside; see the log', 'internal'), m.FALLBACK, true],
      ['unknown command', failed('Command Add_Source not found', 'unknown_command'), 'Command Add_Source not found', false],
      // No code: the text alone.
      ['system text', 'No space left on device (os error 28)', DISK_FULL, true],
      ['system text of a call', failed('Permission denied (os error 13)'), NOT_ALLOWED, true],
      ['transport', failed('Lumbra is not answering: Failed to fetch'), 'Lumbra is not answering: Failed to fetch', false],
      ['bare code', 'busy', m.FALLBACK, true],
      ['empty', '', 'Something went wrong. Try again.', false],
    ];
    for (const [name, error, text, detailed] of cases) {
      const got = m.humanizeError(error);
      assert.equal(got.text, text, name);
      assert.equal(got.detail, detailed ? m.errorString(error).trim() : null, name);
    }
  });

  test('a system text gives the same sentence with its code as without', () => {
    const texts = [
      ['No space left on device (os error 28)', 'disk_full'],
      ['the disk is full (disk I/O error)', 'disk_full'],
      ['Read-only file system (os error 30)', 'read_only'],
      ['Permission denied (os error 13)', 'permission_denied'],
      ['Operation not permitted (os error 1)', 'permission_denied'],
      ['No such file or directory (os error 2)', 'not_found'],
      ['Input/output error (os error 5)', 'io'],
      ['No such device or address (os error 6)', 'io'],
      ['database is locked', 'database'],
      ['database disk image is malformed', 'database'],
      ['Interrupted system call (os error 4)', 'interrupted'],
      ['File exists (os error 17)', 'already_exists'],
      ['Invalid argument (os error 22)', 'invalid_input'],
      ['Invalid cross-device link (os error 18)', 'other'],
    ];
    for (const [text, code] of texts) assert.deepEqual(m.humanizeError(failed(text, code)), m.humanizeError(text), text);
  });

  test('a feature sentence by the carried code, or by the text without one', () => {
    const cases = [
      [m.backupError, failed('busy', 'busy'), "Lumbra is busy with a scan or the build. Try again when it's finished."],
      [m.backupError, 'busy', "Lumbra is busy with a scan or the build. Try again when it's finished."],
      [m.backupError, failed('no_library: build it first', 'no_library'), 'Build your new library first, then make its second copy.'],
      [m.backupError, 'no_library: build it first', 'Build your new library first, then make its second copy.'],
      [m.backupError, failed('No space left on device (os error 28)', 'disk_full'), DISK_FULL],
      [m.saveFileError, failed('exists', 'exists'), "There's already a file with that name there. Pick another name."],
      [m.saveFileError, failed('not_absolute', 'not_absolute'), 'Pick a place to save it.'],
      [m.saveFileError, failed('A file of that name is there.', 'exists'), "There's already a file with that name there. Pick another name."],
      [m.libraryFolderError, failed('That folder is inside a source (inside_source)', 'inside_source'),
        'That folder is inside one of your sources. Pick a place outside them, so your originals stay untouched.'],
      [m.libraryFolderError, 'refused: contains_source', 'That folder holds one of your sources. Pick an empty or new folder somewhere else.'],
      [m.libraryFolderError, failed('Pick another folder.', 'refused'), 'Pick another folder.'],
    ];
    for (const [map, error, want] of cases) assert.equal(map(error).text, want, m.errorString(error));
  });
});

describe('helpers', () => {
  test('texts: placeholders and plurals', () => {
    assert.equal(m.t('{a} of {b}', { a: 1 }), '1 of {b}', 'a placeholder without a value stays');
    assert.equal(m.plural(1, '{n} file', '{n} files'), '1 file');
    assert.equal(m.plural(0, '{n} file', '{n} files'), '0 files');
    assert.equal(m.plural(2, '{n} file', '{n} files', { n: 'two' }), 'two files', "the caller's own {n} wins");
  });

  test('time-left words', () => {
    const cases = [
      [null, 'working out the time left'], [Infinity, 'working out the time left'], [0, 'less than a minute left'],
      [59, 'less than a minute left'], [60, 'about 1 minute left'], [90, 'about 2 minutes left'],
      [3599, 'about 1 h 0 min left'], [3660, 'about 1 h 1 min left'], [7 * 3600 + 29 * 60 + 40, 'about 7 h 30 min left'],
    ];
    for (const [seconds, words] of cases) assert.equal(m.timeLeftWords(seconds), words, String(seconds));
  });

  test('byte sizes in the usual and the short form', () => {
    const usual = [[0, '0 B'], [999, '999 B'], [1500, '2 KB'], [999_499, '999 KB'], [2_500_000, '3 MB'],
      [1_234_567_890, '1.2 GB'], [2.5e12, '2.50 TB']];
    for (const [bytes, text] of usual) assert.equal(m.formatBytes(bytes), text, String(bytes));
    const short = [[999, '999 B'], [1500, '2 KB'], [2_345_678, '2.3 MB'], [23_456_789, '23 MB'],
      [2_345_678_901, '2.35 GB'], [23_456_789_012, '23.5 GB']];
    for (const [bytes, text] of short) assert.equal(m.formatBytesShort(bytes), text, String(bytes));
  });

  test('names from paths', () => {
    const cases = [['/a/b/photo.jpg', 'photo.jpg'], ['/a/Photos/', 'Photos'], ['C:\\x\\y', 'y'], ['///', '///'], ['plain', 'plain']];
    for (const [path, name] of cases) assert.equal(m.baseName(path), name, path);
  });

  test('milestones: the highest multiple crossed, none for no crossing', () => {
    const cases = [
      [1950, 3100, 1000, 3000], [0, 999, 1000, null], [999, 1000, 1000, 1000], [1000, 1999, 1000, null],
      [5, 5, 1000, null], [3000, 2000, 1000, null], [0, 5000, 0, null], [0, 2.1e9, 1e9, 2e9],
    ];
    for (const [prev, next, step, want] of cases) assert.equal(m.milestone(prev, next, step), want, `${prev} -> ${next}`);
  });

  test('progress estimate: a series of 30 s, at least 3 s of it, restarted by a drop or a new phase', () => {
    const e = new m.ProgressEstimator();
    assert.equal(e.add(0, 'compare', 0, 100), null, 'one sample');
    assert.equal(e.add(2000, 'compare', 10, 100), null, 'under 3 s');
    assert.equal(e.add(4000, 'compare', 20, 100), 16, '20 done in 4 s: 80 left at 5 a second');
    assert.equal(e.add(5000, 'hash', 30, 100), null, 'a new phase starts afresh');
    assert.equal(e.add(9000, 'hash', 50, 100), 10);
    assert.equal(e.add(10000, 'hash', 40, 100), null, 'fewer done than before starts afresh');
    e.reset();
    for (let s = 0; s <= 60; s += 5) e.add(s * 1000, 'hash', s < 30 ? s * 10 : 300 + (s - 30), 1000);
    // Only the last 30 s count: 30 done in 30 s, 670 left.
    assert.equal(e.add(61_000, 'hash', 331, 1000), 669);
    const never = new m.ProgressEstimator();
    never.add(0, null, 0, 10);
    assert.equal(never.add(5000, null, 0, 10), null, 'no progress, no estimate');
  });

  test('retry while busy: twice after 1.5 s and 3 s, then the failure is passed on', async () => {
    const waits = [];
    const wait = async (ms) => void waits.push(ms);
    let calls = 0;
    const flaky = (failures, text) => async () => {
      calls++;
      if (calls <= failures) throw new Error(text);
      return 'ok';
    };
    assert.equal(await m.retryWhenBusy(flaky(2, 'database is locked'), wait), 'ok');
    assert.deepEqual(waits, [1500, 3000]);
    calls = 0;
    waits.length = 0;
    await assert.rejects(m.retryWhenBusy(flaky(3, 'Database is BUSY'), wait), /BUSY/);
    assert.equal(calls, 3);
    calls = 0;
    waits.length = 0;
    await assert.rejects(m.retryWhenBusy(flaky(1, 'no group 4'), wait), /no group 4/);
    assert.deepEqual(waits, [], 'any other failure is not retried');
  });

  test('the scan bar: bytes seen of the total, indeterminate while the total is unknown', () => {
    const p = (seen, total) => ({ bytes_seen: seen, bytes_total: total });
    assert.equal(m.scanPercent(p(50, 200), true), 25);
    assert.equal(m.scanPercent(p(500, 200), true), 100);
    assert.equal(m.scanPercent(p(5, 0), true), 100, 'a zero total counts as one byte');
    assert.equal(m.scanPercent(p(50, null), true), null);
    assert.equal(m.scanPercent(p(50, null), false), 0);
    assert.equal(m.scanPercent(null, false), 0);
  });
});

describe('error texts', () => {
  const FALLBACK_DETAIL = (text) => ({ text: m.FALLBACK, detail: text });
  test('the general rules: sentences as they are, technical texts by the first pattern that matches', () => {
    const cases = [
      ['Add a folder first.', 'Add a folder first.', null],
      ['permission denied (os error 13)', "Lumbra isn't allowed to open that. In Files, open its Properties and allow reading under Permissions, then try again.", true],
      ['something (os error 12)', m.FALLBACK, true],
      ['Is a directory (os error 21)', 'The disk had trouble reading. Check its cable or connection, then try again.', true],
      ['weird (os error 210)', m.FALLBACK, true],
      ['os error 19 on the card', 'That disk is read-only. Pick a folder on a disk Lumbra can write to.', true],
      ['Resource busy', 'Resource busy', null],
      ['device: resource busy', 'A file is open in another program. Close it there and try again.', true],
      ['error sending request for https://x/y', "Couldn't reach the internet. Check your connection and try again. Everything else works offline.", true],
      ['scan cancelled', 'Stopped. Nothing was changed.', true],
      ['central directory missing', "A file looks damaged or incomplete. If it's a Takeout zip, download that part again and add it again.", true],
      ['SomeError happened', m.FALLBACK, true],
      ['Failed at /tmp', m.FALLBACK, true],
      ['   ', 'Something went wrong. Try again.', null],
      ['Wait for the scan to finish.', 'Wait for the scan to finish.', null],
    ];
    for (const [text, sentence, detailed] of cases) {
      assert.deepEqual(m.humanizeError(text), { text: sentence, detail: detailed ? text.trim() : null }, text);
    }
    assert.deepEqual(m.humanizeError({ toString: () => 'os error 99' }), FALLBACK_DETAIL('os error 99'));
  });

  test('feature tables: rename and dates show the raw refusal, AI names and backup the general sentence', () => {
    assert.equal(m.renameError('name_taken').text, 'Another folder that day already has that name. Add a word or a place to tell them apart.');
    assert.equal(m.renameError('apply_started: too late').text, 'Your library is already being built, so folder names are set now.');
    assert.deepEqual(m.renameError('bad_name: too long'), { text: 'bad_name: too long', detail: null });
    assert.equal(m.datesError('apply_started').text, 'Your library is already being built, so dates are set now.');
    assert.deepEqual(m.datesError('no suggestion 4'), { text: 'no suggestion 4', detail: null });
    assert.equal(m.aiNamesError('rate_limited: wait').text,
      'Your Claude account needs a short break. Try again in a little while; names already suggested are kept.');
    assert.deepEqual(m.backupError('same_volume_x'), m.humanizeError('same_volume_x'), 'a code outside the table: the general rules');
    assert.equal(m.libraryFolderError('not_writable: /media/x').text, "Lumbra can't write there. Pick a folder on a disk you can write to.");
    assert.deepEqual(m.libraryFolderError('Pick another.'), { text: 'Pick another.', detail: null });
  });
});

describe('updates', () => {
  const calls = (over = {}) => ({
    check: async () => ({ configured: true, update: null }),
    install: async () => {},
    restart: async () => {},
    ...over,
  });

  test('check: current, current without an address, available with version, notes and date', async () => {
    const seen = [];
    const u = new m.UpdaterModel(calls());
    u.watch((s) => seen.push(s.kind));
    await u.check();
    assert.deepEqual(u.state, { kind: 'current', configured: true });
    assert.deepEqual(seen, ['checking', 'current']);
    const none = new m.UpdaterModel(calls({ check: async () => ({ configured: false, update: null }) }));
    await none.check();
    assert.deepEqual(none.state, { kind: 'current', configured: false });
    const ready = new m.UpdaterModel(calls({ check: async () => ({ configured: true, update: { version: '1.0.0', notes: null, date: null } }) }));
    await ready.check();
    assert.deepEqual(ready.state, { kind: 'available', version: '1.0.0', notes: '', date: null });
  });

  test("a failure's text is cut at 200 characters, never inside one", async () => {
    const long = '\u{1F4F7}'.repeat(150) + 'x'.repeat(100);
    const u = new m.UpdaterModel(calls({ check: async () => { throw new Error(long); } }));
    await u.check();
    assert.equal(u.state.kind, 'failed');
    assert.equal(Array.from(u.state.error).length, 200);
    assert.equal(u.state.error, '\u{1F4F7}'.repeat(150) + 'x'.repeat(50));
    assert.equal(m.cutError('short'), 'short');
  });

  test('install: progress with and without a total, then restart; a failure hides the install', async () => {
    let finish;
    const restarted = [];
    const u = new m.UpdaterModel(calls({
      check: async () => ({ configured: true, update: { version: '2.0.0', notes: 'n', date: '2026-12-01' } }),
      install: () => new Promise((resolve) => { finish = resolve; }),
      restart: async () => void restarted.push(true),
    }));
    u.progress({ event: 'started', content_length: 10, chunk_length: 0 });
    assert.equal(u.state.kind, 'idle', 'progress outside an install changes nothing');
    await u.check();
    const installing = u.install();
    assert.deepEqual(u.state, { kind: 'installing', downloaded: 0, total: null });
    assert.equal(u.busy, true);
    u.progress({ event: 'started', content_length: 1000, chunk_length: 0 });
    u.progress({ event: 'progress', content_length: null, chunk_length: 400 });
    u.progress({ event: 'progress', content_length: null, chunk_length: 26 });
    assert.equal(m.downloadPercent(u.state.downloaded, u.state.total), 43);
    finish();
    await installing;
    assert.deepEqual(restarted, [true]);

    assert.equal(m.downloadPercent(500, null), null, 'no total: no percent');
    assert.equal(m.downloadPercent(1200, 1000), 100);

    const failing = new m.UpdaterModel(calls({
      check: async () => ({ configured: true, update: { version: '2.0.0', notes: '', date: null } }),
      install: async () => { throw new Error("the download's SHA-256 digest differs from the signed one; nothing was installed"); },
    }));
    await failing.check();
    await failing.install();
    assert.equal(failing.state.kind, 'failed');
    await failing.install();
    assert.equal(failing.state.kind, 'failed', 'no install without a new check');
  });
});
