// The figures and words of the cloud proof: album bars, year columns, when "Show more"
// applies, the plural texts and the legend. The page's own module, bundled for node.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bundlePage } from './bundle.mjs';

let m;
let dispose;

before(async () => {
  ({ module: m, dispose } = await bundlePage('cloud-logic', { 'lib/cloudText.ts': '*' }));
});
after(() => dispose());

/** A proof with every count 0 but those given. */
function proof(fields = {}) {
  const zero = ['total', 'total_bytes', 'in_library', 'set_aside', 'already_had', 'same_in_cloud', 'unreadable', 'skipped',
    'missing', 'in_library_total', 'cloud_only', 'also_elsewhere', 'verified', 'other_files', 'other_files_accounted', 'not_in_album'];
  return {
    service: 'google_photos', service_label: 'Google Photos', source_ids: [1], library_done: true, by_album: [], by_year: [],
    metadata: { dates_from_json: 0, gps_from_json: 0, captions: 0, titles: 0, albums_used: 0, written_into_files: 0 },
    complete: false, ...Object.fromEntries(zero.map((k) => [k, 0])), ...fields,
  };
}

describe('the cloud-only pages', () => {
  test('"Show more" only while a full page came back and more are left', () => {
    const cases = [
      // [last page, shown, cloud_only, more]
      [24, 24, 24, false, 'exactly 24: one full page is all'],
      [24, 24, 25, true, 'one more than a page'],
      [10, 10, 10, false, 'a short first page'],
      [24, 48, 48, false, 'two full pages are all'],
      [24, 48, 60, true, 'a third page to come'],
      [12, 36, 60, false, 'a short page ends the list even when the count says more'],
      [0, 24, 30, false, 'an empty page ends it'],
    ];
    for (const [page, shown, cloudOnly, want, why] of cases) assert.equal(m.moreItems(page, shown, cloudOnly), want, why);
  });

  test('a thumbnail tooltip joins what is known', () => {
    assert.equal(m.itemTitle({ name: 'IMG_1.jpg', album: 'Trip', year: 2019 }), 'IMG_1.jpg · Trip · 2019');
    assert.equal(m.itemTitle({ name: 'IMG_1.jpg', album: null, year: null }), 'IMG_1.jpg');
    assert.equal(m.itemTitle({ name: 'IMG_1.jpg', album: null, year: 2001 }), 'IMG_1.jpg · 2001');
  });
});

describe('album bars', () => {
  test('widths: a share of the largest, at least 2 %, none for nothing', () => {
    const cases = [
      [1, 1000, 2, 'one item of a thousand is drawn at 2 %'],
      [500, 1000, 50],
      [1000, 1000, 100],
      [0, 1000, 0, 'an empty album has no bar'],
      [5, 0, 0, 'no largest value draws nothing'],
    ];
    for (const [value, max, want, why] of cases) assert.equal(m.barPercent(value, max), want, why);
  });

  test('the largest eight albums, most first, then the items without one, then the count of the rest', () => {
    const albums = Array.from({ length: 10 }, (_, i) => ({ album: `A${i}`, items: i + 1, cloud_only: i % 2 }));
    const { bars, more } = m.albumBars(albums, 40);
    assert.deepEqual(bars.map((b) => b.label), ['A9', 'A8', 'A7', 'A6', 'A5', 'A4', 'A3', 'A2', 'Not in an album']);
    assert.equal(more, 2);
    assert.equal(m.moreAlbumsText(more), 'and 2 more albums');
    assert.equal(m.moreAlbumsText(1), 'and 1 more album');
    assert.equal(m.moreAlbumsText(0), null);
    // The items without an album are the largest here, so they set the scale.
    assert.equal(bars.at(-1).width, 100);
    assert.equal(bars[0].width, 25);
    assert.equal(bars[0].cloudShare, 10, 'A9: 1 of its 10 items only in the export');
  });

  test('no "Not in an album" row when every item has one; the scale is then the largest album', () => {
    const { bars, more } = m.albumBars([{ album: 'B', items: 3, cloud_only: 3 }, { album: 'C', items: 1000, cloud_only: 0 }, { album: 'A', items: 1, cloud_only: 0 }], 0);
    assert.deepEqual(bars.map((b) => [b.label, b.width]), [['C', 100], ['B', 2], ['A', 2]]);
    assert.equal(bars[1].cloudShare, 100);
    assert.equal(more, 0);
  });
});

describe('year columns', () => {
  test('ascending, the undated last, heights of the tallest, labels and spoken texts', () => {
    const cols = m.yearColumns([
      { year: null, items: 2, cloud_only: 1 },
      { year: 2019, items: 8, cloud_only: 2 },
      { year: 2005, items: 4, cloud_only: 0 },
      { year: 2000, items: 1, cloud_only: 1 },
    ]);
    assert.deepEqual(cols.map((c) => c.label), ["'00", "'05", "'19", 'No date']);
    assert.deepEqual(cols.map((c) => c.height), [12.5, 50, 100, 25]);
    assert.deepEqual(cols.map((c) => c.cloudShare), [100, 0, 25, 50]);
    assert.equal(cols[2].title, '2019: 8');
    assert.equal(cols[2].spoken, '2019: 8 items, 2 only in the export');
    assert.equal(cols[3].title, 'No date: 2');
  });

  test('no years draws no columns', () => {
    assert.deepEqual(m.yearColumns([]), []);
  });
});

describe('words', () => {
  test('the service by name', () => {
    const cases = [
      ['google_photos', 'Google Photos', 'Google Photos'],
      ['google_photos', '', 'Google Photos'],
      ['amazon_photos', 'Amazon Photos', 'Amazon Photos'],
      ['icloud', 'iCloud Photos', 'iCloud Photos'],
      ['icloud', '', 'the cloud'],
      [null, null, 'the cloud'],
    ];
    for (const [service, label, want] of cases) assert.equal(m.serviceName(service, label), want);
  });

  test('the line under the cloud-only count', () => {
    const none = "Everything in the export was already on your disks too.";
    const some = "Photos and videos that weren't on any of your disks. They're in your library now.";
    assert.equal(m.cloudOnlyLine({ cloud_only: 0, also_elsewhere: 0 }), none);
    assert.equal(m.cloudOnlyLine({ cloud_only: 3, also_elsewhere: 0 }), some);
    assert.equal(m.cloudOnlyLine({ cloud_only: 3, also_elsewhere: 1200 }), `${some} The other 1,200 were also on a disk.`);
  });

  test('chips of the details the export gave, singular at 1', () => {
    const chips = m.metadataChips({ dates_from_json: 1, gps_from_json: 2, captions: 0, titles: 1, albums_used: 3, written_into_files: 9 });
    assert.deepEqual(chips, ['1 date from the export', '2 places', '1 title', '3 albums kept']);
    assert.deepEqual(m.metadataChips({ dates_from_json: 0, gps_from_json: 1, captions: 2, titles: 0, albums_used: 1, written_into_files: 0 }),
      ['1 place', '2 captions', '1 album kept']);
  });

  test('the legend names the rare parts only when some items are in them', () => {
    const plain = m.whereLegend(proof({ in_library: 5, already_had: 0 }));
    assert.deepEqual(plain.map((r) => r.text), ['found in your library', 'already had it from your disk']);
    const all = m.whereLegend(proof({ in_library: 5, set_aside: 2, already_had: 1, same_in_cloud: 1, unreadable: 1, skipped: 3 }));
    assert.deepEqual(all.map((r) => [r.n, r.text]), [
      [5, 'found in your library (2 of them set aside)'],
      [1, 'already had it from your disk'],
      [1, 'in the export twice (one kept)'],
      [1, "couldn't be read (listed in the manifest)"],
      [3, 'skipped (not photos or videos)'],
    ]);
  });

  test('plans by size and the prices date', () => {
    const plans = [
      { id: 'b', provider: 'google_one', storage_gb: 2000 },
      { id: 'x', provider: 'amazon_photos', storage_gb: 100 },
      { id: 'a', provider: 'google_one', storage_gb: 100 },
    ];
    assert.deepEqual(m.plansOf(plans, 'google_one').map((p) => p.id), ['a', 'b']);
    assert.deepEqual(m.plansOf(plans, 'icloud'), []);
    assert.equal(m.pricesDate('Jan 2027', 'Dec 2026'), 'Jan 2027');
    assert.equal(m.pricesDate(null, 'Nov 2026'), 'Nov 2026');
    assert.equal(m.pricesDate('', ''), 'Dec 2026');
  });
});
