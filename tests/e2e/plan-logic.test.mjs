// The Plan step's rules that need no window: the folder tree built from a plan, the
// words of dates, clocks and a shared disk's extra time, the year check of an undated
// folder, what a rename sends, the sums of the plan and the AI names' state. The page's
// own modules are bundled for node, so these are the very functions the page runs.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bundlePage } from './bundle.mjs';

let m;
let dispose;

before(async () => {
  ({ module: m, dispose } = await bundlePage('plan-logic', {
    'lib/planText.ts': '*',
    'models/planModel.ts': ['renameTarget', 'dateFailureText'],
    'components/plan/AiNamesSection.tsx': ['aiView', 'namingLine'],
    'api.ts': ['CommandError'],
  }));
});
after(() => dispose());

const event = (key, start, folder, extra = {}) => ({
  key, name: extra.name ?? key, folder, start, end: start, files: 2, assets: 2, samples: [], source: 'cluster', place: null,
  renamed: false, ...extra,
});

const PLAN = {
  layout: 'events', files: 20,
  events: [
    event('b', '2019-07-05T10:00:00', '2019/2019-07-05 Beach'),
    event('a', '2019-03-01T10:00:00', '2019/2019-03-01 Alps'),
    event('old', '2004-05-02T10:00:00', '2004/2004-05-02 Party'),
    event('loose', '2019-08-09T10:00:00', null, { name: 'Afternoon' }),
    event('stray', '2018-08-09T10:00:00', null, { name: 'Stray' }),
  ],
  months: [{ folder: '2019/2019-08', files: 5 }, { folder: '2004/2004-01', files: 1 }],
  collections: [{ folder: '_Collections/Wedding', files: 3 }],
  undated: [{ folder: '_NoDate/Scans/Box 3', files: 4 }, { folder: '_NoDate/Old CDs', files: 1 }],
  albums: [],
};

describe('folder tree', () => {
  test('years sorted, their folders by label, events inside their month, then collections and undated', () => {
    const tree = m.buildTree(PLAN);
    assert.deepEqual(tree.map((n) => [n.kind, n.label, n.files]), [
      ['year', '2004', 3], ['year', '2019', 9], ['collections', '_Collections', 3], ['nodate', '_NoDate', 5],
    ]);
    const y2019 = tree[1];
    assert.deepEqual(y2019.children.map((n) => n.label), ['2019-03-01 Alps', '2019-07-05 Beach', '2019-08']);
    const month = y2019.children[2];
    assert.deepEqual(month.children.map((n) => [n.label, n.inMonth]), [['Afternoon', true]], 'the event stays in its month');
    assert.deepEqual(tree[3].children.map((n) => n.label), ['Scans/Box 3', 'Old CDs']);
    assert.deepEqual([...m.startOpen(tree)], ['y:2019'], 'the newest year starts open');
  });

  test('the month layout has no event folders and no events inside months', () => {
    const tree = m.buildTree({ ...PLAN, layout: 'month' });
    const y2019 = tree.find((n) => n.label === '2019');
    assert.deepEqual(y2019.children.map((n) => [n.label, n.children.length]), [['2019-08', 0]]);
  });

  test('the rows that show follow what is open; every node with children can open', () => {
    const tree = m.buildTree(PLAN);
    const shown = (open) => m.visibleRows(tree, new Set(open)).map((r) => `${r.depth}:${r.node.label}`);
    assert.deepEqual(shown([]), ['0:2004', '0:2019', '0:_Collections', '0:_NoDate']);
    assert.deepEqual(shown(['y:2019']).slice(1, 5), ['0:2019', '1:2019-03-01 Alps', '1:2019-07-05 Beach', '1:2019-08']);
    assert.deepEqual(m.openableIds(tree).sort(), ['g:_Collections', 'g:_NoDate', 'm:2019/2019-08', 'y:2004', 'y:2019'].sort());
    assert.equal(m.visibleRows(tree, new Set(m.openableIds(tree))).length, 13, 'an event of a month without a folder has no row');
  });

  test('an empty plan has no nodes at all', () => {
    assert.deepEqual(m.buildTree({ ...PLAN, events: [], months: [], collections: [], undated: [] }), []);
  });
});

describe('words', () => {
  test('date ranges of a day, a month and across months; a start that is not a date stays', () => {
    const cases = [
      ['2019-07-05T10:00:00', '2019-07-05T23:00:00', '5 Jul 2019'],
      ['2019-07-05', '2019-07-07', '5–7 Jul 2019'],
      ['2019-06-30', '2019-07-02', '30 Jun – 2 Jul 2019'],
      ['2019-12-30', '2020-01-02', '30 Dec – 2 Jan 2020'],
      ['sometime', 'later', 'sometime'],
    ];
    for (const [start, end, want] of cases) assert.equal(m.dateRange(start, end), want, `${start} .. ${end}`);
  });

  test('shared-disk times', () => {
    const cases = [[59, 'less than a minute'], [61, 'about a minute'], [620, 'about 10 minutes'], [2999, 'about 50 minutes'],
      [3000, 'about an hour'], [5400, 'about 1.5 hours'], [599, 'about 10 minutes'], [90, 'about 2 minutes']];
    for (const [s, want] of cases) assert.equal(m.sharedDiskTime(s), want, `${s} s`);
  });

  test('camera clocks: names, offsets ahead and behind, their lines, proposed first', () => {
    const clock = (extra) => ({ body_key: 'k', make: 'Canon', model: 'Canon EOS 5D', serial: null, offset_seconds: 0, support: 1, files: 1, status: 'proposed', ...extra });
    assert.equal(m.clockTitle(clock({ offset_seconds: -3660, files: 220 })), 'Canon EOS 5D runs 1 h 1 min ahead, 220 photos.');
    assert.equal(m.clockTitle(clock({ offset_seconds: 90, files: 1 })), 'Canon EOS 5D runs 2 min behind, 1 photo.');
    assert.equal(m.offsetWords(7200), '2 h');
    const names = [['Canon', 'EOS 5D', 'Canon EOS 5D'], ['', 'iPhone 8', 'iPhone 8'], ['Apple', 'iPhone 8', 'Apple iPhone 8'],
      ['NIKON CORPORATION', 'NIKON D750', 'NIKON D750'], ['Sony', null, 'Sony'], [null, null, 'A camera'], [null, '  X100  ', 'X100']];
    for (const [make, model, want] of names) assert.equal(m.cameraName(make, model), want, `${make} / ${model}`);
    assert.equal(m.clockLine(clock({ support: 14 })), 'Matched against 14 photos taken at the same moments. Fix it?');
    assert.equal(m.clockLine(clock({ status: 'rejected' })), 'Skipped: its dates stay as the camera wrote them.');
    const sorted = m.sortClocks([clock({ body_key: 'a', status: 'accepted', files: 900 }), clock({ body_key: 'b', files: 2 }),
      clock({ body_key: 'c', files: 50 })]);
    assert.deepEqual(sorted.map((c) => c.body_key), ['c', 'b', 'a']);
  });

  test('a folder year: four digits from 1826 to this year, blanks around allowed', () => {
    const now = new Date(2026, 5, 1);
    const cases = [['1998', 1998], [' 1998 ', 1998], ['1826', 1826], ['2026', 2026], ['1825', null], ['2027', null],
      ['98', null], ['19 98', null], ['', null]];
    for (const [text, want] of cases) assert.equal(m.validYear(text, now), want, JSON.stringify(text));
    assert.equal(m.whenText(1998, 7), 'Jul 1998');
    assert.equal(m.whenText(1998, null), '1998');
  });

  test('an undated folder with a pending suggestion waits under Dates to confirm; a rejected one returns', () => {
    const sug = (status) => [{ id: 's', kind: 'folder', file_id: null, folder: '_NoDate/Old CDs', year: 2001, month: null, status, files: 1 }];
    assert.deepEqual(m.undatedToDate(PLAN, sug('pending')).map((f) => f.folder), ['_NoDate/Scans/Box 3']);
    assert.deepEqual(m.undatedToDate(PLAN, sug('rejected')).map((f) => f.folder), ['_NoDate/Scans/Box 3', '_NoDate/Old CDs']);
  });

  test('the finds, in their order, each only above 0', () => {
    const classes = [
      { class: 'screenshot', auto: false, groups: 1, files: 1, bytes: 1 },
      { class: 'duplicate', auto: true, groups: 1, files: 2, bytes: 1 },
      { class: 'same_photo', auto: true, groups: 1, files: 1, bytes: 1 },
      { class: 'smaller_copy', auto: false, groups: 1, files: 1, bytes: 1 },
      { class: 'burst', auto: false, groups: 0, files: 0, bytes: 0 },
    ];
    assert.deepEqual(m.findsOf(classes).map((f) => f.text), ['Found 3 copies!', '1 re-saved or smaller copy', '1 screenshot']);
  });
});

describe('plan figures and actions', () => {
  const classes = [
    { class: 'duplicate', auto: true, groups: 2, files: 3, bytes: 300 },
    { class: 'same_photo', auto: true, groups: 1, files: 1, bytes: 100 },
    { class: 'resaved', auto: false, groups: 4, files: 5, bytes: 50 },
    { class: 'lookalike', auto: false, groups: 0, files: 0, bytes: 0 },
    { class: 'burst', auto: false, groups: 2, files: 4, bytes: 40 },
  ];

  test('without a plan space the proven sums come from the counts; with one, from it', () => {
    const bare = m.planFigures(classes, null);
    assert.deepEqual([bare.provenFiles, bare.provenBytes, bare.reviewGroups, bare.openGroups, bare.reviewFiles, bare.reviewBytes],
      [4, 400, 6, 6, 9, 90]);
    assert.deepEqual(bare.review.map((c) => c.class), ['resaved', 'burst'], 'review classes with groups, in their order');
    const spaced = m.planFigures(classes, { files_proven: 7, proven_bytes: 700, unresolved_groups: 2 });
    assert.deepEqual([spaced.provenFiles, spaced.provenBytes, spaced.openGroups], [7, 700, 2], 'decided groups no longer count');
  });

  test('a rename sends the trimmed text, "" for blanks, nothing for the same name', () => {
    const cases = [['Beach', 'Beach', null], ['Beach', '  Beach ', null], ['Beach', '   ', ''], ['Beach', ' Sea ', 'Sea']];
    for (const [current, typed, want] of cases) assert.equal(m.renameTarget(current, typed), want, JSON.stringify(typed));
  });

  test('a date refused because the build started says so; others show their text', () => {
    assert.equal(m.dateFailureText(new m.CommandError('apply_started: too late', 'apply_started')),
      'Your library is already being built, so dates are set now.');
    assert.equal(m.dateFailureText('apply_started: too late'), 'Your library is already being built, so dates are set now.');
    assert.equal(m.dateFailureText(new m.CommandError('No such folder', 'refused')), 'No such folder');
  });

  test('AI names: the view state and the progress line', () => {
    const on = { enabled: true, cli_found: true, cli_path: null, version: null };
    const cases = [
      [null, false, null, 'off'],
      [{ ...on, enabled: false }, false, null, 'off'],
      [on, true, null, 'running'],
      [{ ...on, cli_found: false }, false, null, 'cli_missing'],
      [on, false, { code: 'rate_limited', message: '' }, 'rate_limited'],
      [on, false, { code: 'not_signed_in', message: '' }, 'not_signed_in'],
      [on, false, { code: 'cancelled', message: '' }, 'ready'],
    ];
    for (const [status, running, error, want] of cases) assert.equal(m.aiView(status, running, error), want);
    assert.equal(m.namingLine(null), 'Starting');
    assert.equal(m.namingLine({ done: 3, total: 3, current: 'Beach' }), 'Looking at Beach (3 of 3)');
    assert.equal(m.namingLine({ done: 0, total: 3, current: '' }), 'Looking at an event (1 of 3)');
  });
});
