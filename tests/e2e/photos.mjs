// Real pictures for the review's browser tests: PNG files drawn here (zlib is all a PNG
// needs), laid out so that every class of copies appears: exact copies, re-saves,
// smaller copies, bursts, screenshots and look-alikes. `classGroups` names which files
// belong together, so that a test can store the groups the comparison would find.
import { execFileSync } from 'node:child_process';
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGB PNG of w x h whose pixel (x, y) is paint(x, y) -> [r, g, b]; `level` is the
 * zlib level, so the same picture can be saved again with other bytes. */
export function png(w, h, paint, level = 6) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const [r, g, b] = paint(x, y);
      const at = y * (w * 3 + 1) + 1 + x * 3;
      raw[at] = r;
      raw[at + 1] = g;
      raw[at + 2] = b;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A landscape of one hue: sky, hills and a sun that `shift` moves. */
function scene(seed, shift = 0, scale = 1) {
  const hue = (seed * 67) % 360;
  const [r0, g0, b0] = hsl(hue, 0.55, 0.62);
  const [r1, g1, b1] = hsl((hue + 120) % 360, 0.45, 0.38);
  return (x, y) => {
    const X = x / scale;
    const Y = y / scale;
    const hill = 80 + 18 * Math.sin((X + seed * 13) / 23);
    const sun = (X - 50 - shift) ** 2 + (Y - 30) ** 2 < 140;
    if (sun) return [250, 220, 90];
    return Y > hill ? [r1, g1, b1] : [r0, Math.min(255, g0 + Math.round(Y / 2)), b0];
  };
}

function hsl(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function screen(seed) {
  return (x, y) => (y < 40 ? [30, 30, 36] : (Math.floor(y / 60) + seed) % 2 ? [245, 245, 248] : [225, 230, 240]);
}

const W = 160;
const H = 120;

/** The name of a camera file taken in `year` (the date is in the name, as phones write
 * it), with a tail that keeps names apart. */
function dated(year, n, tail = '') {
  const month = String((n % 12) + 1).padStart(2, '0');
  const day = String((n % 27) + 1).padStart(2, '0');
  return `IMG_${year}${month}${day}_1403${String(n % 60).padStart(2, '0')}${tail}.png`;
}

// Years spread over four decades, so that every game has prints to sort.
const YEARS = [1987, 1989, 1994, 1996, 1998, 2003, 2005, 2008, 2011, 2014, 2016, 2019, 2021];

/** Writes the photo tree under `root` and answers the groups by class, each a list of
 * file paths relative to the folders given ("Camera/..." or "Backup/..."), keeper first. */
export function makePhotoTree(root) {
  const camera = join(root, 'Camera');
  const backup = join(root, 'Backup');
  mkdirSync(camera, { recursive: true });
  mkdirSync(backup, { recursive: true });
  const groups = { duplicate: [], resaved: [], smaller_copy: [], burst: [], screenshot: [], lookalike: [] };
  let n = 0;
  const put = (folder, name, bytes, year) => {
    const path = join(folder === 'Camera' ? camera : backup, name);
    writeFileSync(path, bytes);
    const when = Date.UTC(year, 6, 5) / 1000;
    utimesSync(path, when, when);
    return `${folder}/${name}`;
  };
  const year = () => YEARS[n % YEARS.length];
  for (let i = 0; i < 3; i++, n++) {
    const bytes = png(W, H, scene(n + 1));
    const name = dated(year(), n);
    groups.duplicate.push([put('Camera', name, bytes, year()), put('Backup', name.replace('.png', ' copy.png'), bytes, year())]);
  }
  for (let i = 0; i < 4; i++, n++) {
    const name = dated(year(), n);
    groups.resaved.push([
      put('Camera', name, png(W, H, scene(n + 1), 9), year()),
      put('Backup', name.replace('.png', ' edit.png'), png(W, H, scene(n + 1), 1), year()),
    ]);
  }
  for (let i = 0; i < 3; i++, n++) {
    const name = dated(year(), n);
    groups.smaller_copy.push([
      put('Camera', name, png(W * 2, H * 2, scene(n + 1, 0, 2)), year()),
      put('Backup', name.replace('.png', ' small.png'), png(W, H, scene(n + 1)), year()),
    ]);
  }
  for (let i = 0; i < 3; i++, n++) {
    groups.burst.push([0, 1, 2].map((k) => put('Camera', dated(year(), n, `_BURST${k}`), png(W, H, scene(n + 1, k * 12)), year())));
  }
  for (let i = 0; i < 3; i++, n++) {
    const name = `Screenshot 2021-0${i + 1}-1${i} at 10.0${i}.00.png`;
    groups.screenshot.push([put('Camera', name, png(90, 195, screen(i)), 2021)]);
  }
  for (let i = 0; i < 3; i++, n++) {
    groups.lookalike.push([
      put('Camera', dated(year(), n), png(W, H, scene(n + 1)), year()),
      put('Camera', dated(year(), n, '_2'), png(W, H, scene(n + 1, 40)), year()),
    ]);
  }
  // Photos of their own, in every decade, for the games.
  for (let i = 0; i < 12; i++, n++) put('Camera', dated(year(), n), png(W, H, scene(n + 1)), year());
  return { camera, backup, groups };
}

const AUTO = new Set(['duplicate', 'same_photo']);
const CLASSES = ['duplicate', 'same_photo', 'resaved', 'smaller_copy', 'burst', 'lookalike', 'screenshot'];
const REASONS = { resaved: 'The original file', smaller_copy: 'The larger copy', burst: 'The sharpest shot', lookalike: 'The original file' };

/** Runs SQL against the job database with the sqlite3 program (5 s busy timeout, so it
 * waits for the application's own writes). */
export function sql(db, text) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', db], { input: text, encoding: 'utf8' });
}

/** Stores the groups that the comparison of `makePhotoTree` finds, as a finished run:
 * one group per list (keeper first; screenshots have none), its files and bytes those
 * that would be set aside, and the run's summary. */
export function storeGroups(db, groups) {
  const rows = sql(db, "SELECT f.id, s.path || '|' || f.rel_path FROM files f JOIN sources s ON s.id=f.source_id;")
    .trim().split('\n').map((line) => line.split('|'));
  const idOf = new Map(rows.map(([id, src, rel]) => [`${src.split('/').pop()}/${rel}`, Number(id)]));
  const sizeOf = new Map(sql(db, 'SELECT id, size FROM files;').trim().split('\n').map((l) => l.split('|').map(Number)));
  const job = Number(sql(db, 'SELECT max(id) FROM jobs;').trim());
  const statements = ['BEGIN;'];
  const totals = Object.fromEntries(CLASSES.map((c) => [c, { groups: 0, files: 0, bytes: 0 }]));
  for (const [cls, lists] of Object.entries(groups)) {
    for (const list of lists) {
      const ids = list.map((p) => {
        const id = idOf.get(p);
        if (id == null) throw new Error(`the scan did not record ${p}`);
        return id;
      });
      const keeper = cls === 'screenshot' ? null : ids[0];
      const extras = cls === 'screenshot' ? ids : ids.slice(1);
      const bytes = extras.reduce((s, id) => s + sizeOf.get(id), 0);
      const reason = keeper == null ? 'NULL' : `'${REASONS[cls] ?? 'The original file'}'`;
      statements.push(
        `INSERT INTO analysis_groups(job_id, class, keeper_file_id, keeper_reason, auto, files, bytes) VALUES (${job}, '${cls}', ${keeper ?? 'NULL'}, ${reason}, ${AUTO.has(cls) ? 1 : 0}, ${extras.length}, ${bytes});`,
      );
      ids.forEach((id) =>
        statements.push(`INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (last_insert_rowid_group(), ${job}, ${id}, ${id === keeper ? 1 : 0});`),
      );
      totals[cls].groups++;
      totals[cls].files += extras.length;
      totals[cls].bytes += bytes;
    }
  }
  statements.push(`INSERT OR REPLACE INTO analysis_runs(job_id, finished_at, summary) VALUES (${job}, strftime('%s','now'), '${JSON.stringify(summaryOf(totals))}');`);
  statements.push('COMMIT;');
  sql(db, groupRowids(statements).join('\n'));
  return totals;
}

/** sqlite3 has no variable for "the group just inserted": each member row reads it from
 * the groups table instead. */
function groupRowids(statements) {
  return statements.map((s) => s.replace('last_insert_rowid_group()', '(SELECT max(id) FROM analysis_groups)'));
}

/** A finished run's summary with the class totals (the rest of its counters are 0). */
export function summaryOf(totals) {
  const zero = ['files', 'assets', 'live_photos', 'raw_jpeg', 'with_sidecars', 'duplicates', 'hard_links', 'merged', 'auto_bytes'];
  const after = ['candidate_clusters', 'hash_pairs', 'burst_links', 'pixel_checks', 'digest_checks', 'stored_checks',
    'stored_declined', 'source_reads', 'source_read_bytes', 'side_reads', 'side_read_bytes', 'thumbs_rendered', 'too_large',
    'decode_failed', 'decode_peak_bytes', 'resumed_clusters'];
  const summary = Object.fromEntries(zero.map((k) => [k, 0]));
  summary.classes = CLASSES.map((c) => ({ class: c, ...(totals[c] ?? { groups: 0, files: 0, bytes: 0 }) }));
  for (const k of after) summary[k] = 0;
  summary.ledger_complete = false;
  summary.elapsed_secs = 1.0;
  return summary;
}

/** Stores n look-alike groups of two members over n x 2 file rows of a made-up source
 * (nothing on disk: their thumbnails answer an error and show the placeholder). */
export function storeManyGroups(db, n) {
  const job = Number(sql(db, 'SELECT max(id) FROM jobs;').trim());
  const statements = [
    'BEGIN;',
    `INSERT INTO sources(job_id, kind, path) VALUES (${job}, 'folder', '/nonexistent/many');`,
    'CREATE TEMP TABLE seq(i INTEGER PRIMARY KEY);',
    `WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < ${n}) INSERT INTO seq SELECT i FROM c;`,
    `INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext, width, height, best_date)
       SELECT ${job}, (SELECT max(id) FROM sources), 'many/IMG_' || i || '_' || k || '.jpg', 50000 + k * 900, 0, 'photo', 'jpg', 4000, 3000,
              '2019-07-05 14:0' || k || ':00'
       FROM seq, (SELECT 0 AS k UNION ALL SELECT 1);`,
    `INSERT INTO analysis_groups(job_id, class, keeper_file_id, keeper_reason, auto, files, bytes)
       SELECT ${job}, 'lookalike', f.id, 'The original file', 0, 1, 50900 FROM files f
       WHERE f.rel_path LIKE 'many/%\\_0.jpg' ESCAPE '\\' ORDER BY f.id;`,
    `INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper)
       SELECT g.id, ${job}, f.id, f.id = g.keeper_file_id FROM analysis_groups g
       JOIN files k ON k.id = g.keeper_file_id
       JOIN files f ON f.job_id = k.job_id AND f.source_id = k.source_id
         AND f.rel_path IN (k.rel_path, replace(k.rel_path, '_0.jpg', '_1.jpg'))
       WHERE g.class = 'lookalike' AND k.rel_path LIKE 'many/%';`,
  ];
  const totals = { lookalike: { groups: n, files: n, bytes: 50900 * n } };
  statements.push(`INSERT OR REPLACE INTO analysis_runs(job_id, finished_at, summary) VALUES (${job}, strftime('%s','now'), '${JSON.stringify(summaryOf(totals))}');`);
  statements.push('COMMIT;');
  sql(db, statements.join('\n'));
}
