// The after-build section's rules that need no window: the card request an editor state
// makes, file names, collage picking, the cloud export the proof is for and where chosen
// plans are stored, the certificate's good mark, the checklist entry's words and the life
// map's dots. The page's own modules, bundled for node.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { bundlePage } from './bundle.mjs';

let m;
let dispose;

before(async () => {
  ({ module: m, dispose } = await bundlePage('after-logic', {
    'lib/cardText.ts': '*',
    'lib/afterText.ts': '*',
    'models/leaveCloudState.ts': ['storeChosenPlans', 'readLeaveCloud'],
  }));
});
after(() => dispose());

describe('card request', () => {
  const state = (over = {}) => ({ ...m.freshCardState(), ...over });
  test('what a state asks for', () => {
    const cases = [
      [state(), [], null, { kind: 'receipt', size: 'portrait' }, 'a fresh editor: receipt, portrait, nothing else'],
      [state({ size: 'wide' }), ['g2'], null, { kind: 'receipt', size: 'wide', planIds: ['g2'] }, 'chosen plans go along'],
      [state({ kind: 'certificate' }), [], 2019, { kind: 'certificate', size: 'portrait' }, 'a year only for the life map'],
      [state({ kind: 'life_map' }), [], 2019, { kind: 'life_map', size: 'portrait', year: 2019 }, 'the life map of a year'],
      [state({ kind: 'life_map' }), [], null, { kind: 'life_map', size: 'portrait' }, 'the life map of every year'],
      [state({ collage: false, picked: [5, 6] }), [], null, { kind: 'receipt', size: 'portrait' }, 'picks wait while the collage is off'],
      [state({ collage: true, picked: [] }), [], null, { kind: 'receipt', size: 'portrait' }, 'a collage without picks'],
      [state({ collage: true, picked: [9, 3, 7, 1, 8] }), ['g2', 'a1'], null,
        { kind: 'receipt', size: 'portrait', planIds: ['g2', 'a1'], collageFileIds: [9, 3, 7, 1] }, 'the first four picks, in order'],
    ];
    for (const [s, plans, year, want, why] of cases) assert.deepEqual(m.cardRequest(s, plans, year), want, why);
  });

  test('a new preview only for a request that differs', () => {
    const a = m.cardRequest(state({ kind: 'life_map' }), [], 2019);
    assert.equal(m.requestKey(a), m.requestKey({ ...a }));
    const others = [
      m.cardRequest(state({ kind: 'life_map' }), [], 2020),
      m.cardRequest(state({ kind: 'life_map' }), [], null),
      m.cardRequest(state({ kind: 'life_map', size: 'wide' }), [], 2019),
      m.cardRequest(state({ kind: 'life_map' }), ['g2'], 2019),
      m.cardRequest(state({ kind: 'life_map', collage: true, picked: [4] }), [], 2019),
      m.cardRequest(state({ kind: 'life_map', collage: true, picked: [4, 5] }), [], 2019),
    ];
    const keys = new Set([a, ...others].map(m.requestKey));
    assert.equal(keys.size, others.length + 1);
  });

  test('default file names', () => {
    const cases = [
      ['receipt', 'portrait', 'Lumbra storage receipt.png'],
      ['receipt', 'wide', 'Lumbra storage receipt wide.png'],
      ['certificate', 'portrait', 'Lumbra certificate.png'],
      ['certificate', 'wide', 'Lumbra certificate wide.png'],
      ['life_map', 'portrait', 'Lumbra life map.png'],
      ['life_map', 'wide', 'Lumbra life map wide.png'],
    ];
    for (const [kind, size, want] of cases) assert.equal(m.cardFileName(kind, size), want);
  });

  test('picking collage photos', () => {
    const pick = (ids) => ids.reduce((p, id) => m.togglePick(p, id), []);
    const cases = [
      [[1], [1], 'one picked'],
      [[1, 2, 3, 4, 5], [1, 2, 3, 4], 'a fifth cannot be picked'],
      [[1, 2, 3, 4, 2], [1, 3, 4], 'unpicking the second moves the rest up a number'],
      [[1, 2, 3, 4, 2, 5], [1, 3, 4, 5], 'room again after an unpick'],
      [[7, 7], [], 'picked twice is unpicked'],
    ];
    for (const [ids, want, why] of cases) assert.deepEqual(pick(ids), want, why);
  });
});

describe('cloud export', () => {
  const src = (id, kind) => ({ id, kind });
  test('which export the proof is for', () => {
    const google = src(3, 'takeout_zip');
    const cases = [
      [[src(1, 'folder'), src(2, 'disk')], null, null, 'no export among the sources'],
      [[src(1, 'folder'), google], null, { sourceId: 3, service: 'google_photos' }, 'a Takeout zip'],
      [[src(4, 'takeout_folder'), google], null, { sourceId: 4, service: 'google_photos' }, 'the first source of the service'],
      [[src(5, 'amazon'), google], null, { sourceId: 3, service: 'google_photos' }, 'Google Photos before the first found'],
      [[src(5, 'amazon'), google], 'amazon_photos', { sourceId: 5, service: 'amazon_photos' }, 'the wizard service first'],
      [[google], 'amazon_photos', { sourceId: 3, service: 'google_photos' }, 'a wizard service without its export'],
      [[src(6, 'icloud'), src(5, 'amazon')], null, { sourceId: 6, service: 'icloud' }, 'else the first found'],
    ];
    for (const [sources, wizard, want, why] of cases) assert.deepEqual(m.chooseCloudSource(sources, wizard), want, why);
  });

  test('asked again only when the exports change', () => {
    const a = m.cloudSourcesKey([src(1, 'folder'), src(3, 'takeout_zip')]);
    assert.equal(a, m.cloudSourcesKey([src(3, 'takeout_zip'), src(8, 'disk')]), 'folders and disks do not count');
    assert.notEqual(a, m.cloudSourcesKey([src(3, 'takeout_zip'), src(5, 'amazon')]));
    assert.notEqual(a, m.cloudSourcesKey([src(4, 'takeout_zip')]));
  });

  test('headings and the savings lead', () => {
    const cases = [
      ['google_photos', 'Leaving Google Photos', 'google_one'],
      ['amazon_photos', 'Leaving Amazon Photos', 'amazon_photos'],
      ['icloud', 'Your iCloud export', 'google_one'],
    ];
    for (const [service, heading, provider] of cases) {
      assert.equal(m.cloudHeading(service), heading);
      assert.equal(m.primaryProvider(service), provider);
    }
  });
});

describe('chosen plans are stored', () => {
  let stored;
  beforeEach(() => {
    stored = new Map();
    globalThis.window = {
      localStorage: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => stored.set(k, String(v)) },
    };
  });
  after(() => delete globalThis.window);

  test('into the wizard state, or a new one at its last step', () => {
    const cases = [
      [{ service: 'amazon_photos', step: 2, plans: { google_one: 'g1' } }, 'google_photos',
        { service: 'amazon_photos', step: 2, plans: { amazon_photos: 'a1' } }, 'the stored state keeps its service and step'],
      [null, 'amazon_photos', { service: 'amazon_photos', step: 4, plans: { amazon_photos: 'a1' } }, 'a new state for Amazon Photos'],
      [null, 'icloud', { service: 'google_photos', step: 4, plans: { amazon_photos: 'a1' } }, 'iCloud keeps its plans under Google Photos'],
    ];
    for (const [before, service, want, why] of cases) {
      stored.clear();
      if (before) stored.set('lu.leave', JSON.stringify(before));
      m.storeChosenPlans({ amazon_photos: 'a1' }, m.stateService(service));
      assert.deepEqual(m.readLeaveCloud(), want, why);
    }
  });
});

describe('certificate and checklist entry', () => {
  test('a certificate is good only when nothing is lost and all are accounted for', () => {
    const cases = [
      [{ lost: 0, files_accounted_for: 10, files_total: 10 }, true],
      [{ lost: 1, files_accounted_for: 10, files_total: 10 }, false],
      [{ lost: 0, files_accounted_for: 9, files_total: 10 }, false],
      [{ lost: 0, files_accounted_for: 0, files_total: 0 }, true],
    ];
    for (const [c, want] of cases) assert.equal(m.certificateGood(c), want, JSON.stringify(c));
  });

  test('the entry counts the sources that pass all three checks', () => {
    const items = (pass) => ['ledger_complete', 'library_verified', 'second_copy'].map((id) => ({ id, pass, reason: '', at: null }));
    const source = (safe) => ({ source_id: 1, source_path: '/p', source_kind: 'folder', safe, explanation: '', items: items(safe) });
    const gate = (safe, sources) => ({ safe, explanation: '', sources });
    const cases = [
      [null, 'Safe to erase your sources?', 'Three checks per source: accounted for, read back, second copy.'],
      [gate(false, []), 'Safe to erase your sources?', 'Three checks per source: accounted for, read back, second copy.'],
      [gate(false, [source(false)]), 'Safe to erase your sources?', '0 of 1 source passes all three checks.'],
      [gate(true, [source(true)]), 'Your sources are safe to erase', '1 of 1 source passes all three checks.'],
      [gate(false, [source(true), source(false)]), 'Safe to erase your sources?', '1 of 2 sources pass all three checks.'],
    ];
    for (const [g, heading, line] of cases) {
      assert.equal(m.entryHeading(g), heading);
      assert.equal(m.entryLine(g), line);
    }
  });
});

describe('life map', () => {
  test('dot positions and sizes', () => {
    const cases = [
      [{ lat: 0, lon: 0, count: 5 }, 10, { x: 180, y: 84 }, 0.9 + 3.1 * Math.sqrt(0.5)],
      [{ lat: 84, lon: -180, count: 10 }, 10, { x: 0, y: 0 }, 4],
      [{ lat: -57, lon: 180, count: 0 }, 10, { x: 360, y: 141 }, 0.9],
      [{ lat: 48.25, lon: 16.25, count: -3 }, 10, { x: 196.25, y: 35.75 }, 0.9],
      [{ lat: 1, lon: 1, count: 1 }, 0, { x: 181, y: 83 }, 4],
    ];
    for (const [p, largest, at, r] of cases) {
      assert.deepEqual(m.dotAt(p), at, JSON.stringify(p));
      assert.ok(Math.abs(m.dotRadius(p.count, largest) - r) < 1e-9, `radius of ${JSON.stringify(p)}`);
    }
    assert.equal(m.largestCount([]), 0);
    assert.equal(m.largestCount([{ count: 3 }, { count: 12 }, { count: 7 }]), 12);
    assert.deepEqual([0, 1, 39, 40, 41, 500].map(m.dotDelayIndex), [0, 1, 39, 40, 40, 40]);
  });

  test('the map says what it shows', () => {
    assert.equal(m.mapLabel(null), 'World map with your photo places');
    assert.equal(m.mapLabel({ countries: 2, cities: 3, photos_with_place: 1234 }),
      `World map with your photo places: 2 countries, 3 cities, ${(1234).toLocaleString()} photos with a place`);
    assert.equal(m.photosText(1), '1 photo');
    assert.equal(m.photosText(2), '2 photos');
  });
});
