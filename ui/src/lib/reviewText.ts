// Words of the review: class names and nouns, risk chips, source kinds, the class rule's
// sentence, member dates, how a member differs from its group's keeper, a member's file
// name, format, folder and source, and the keeper's reasons in plain words.
import type { ClassRule, Decision, ReviewMember } from '../types';
import { formatBytes, plural, t } from './text';

/** The review classes, in the order they appear everywhere on the page. */
export const REVIEW_CLASSES = ['resaved', 'smaller_copy', 'burst', 'lookalike', 'screenshot'] as const;
export const PROVEN_CLASSES = ['duplicate', 'same_photo'] as const;

export const CLASS_NAMES: Record<string, string> = {
  resaved: 'Re-saved copies',
  smaller_copy: 'Smaller copies',
  burst: 'Bursts',
  lookalike: 'Look-alikes',
  screenshot: 'Screenshots',
  duplicate: 'Same file',
  same_photo: 'Same photo',
};

export const CLASS_NOTES: Record<string, string> = {
  resaved: 'Same picture, saved again with a tiny difference',
  smaller_copy: 'Same picture at a lower resolution',
  burst: 'Shots taken seconds apart',
  lookalike: 'Similar, but maybe really different shots',
  screenshot: 'Screen captures',
};

const NOUNS: Record<string, [string, string]> = {
  resaved: ['re-saved copy', 're-saved copies'],
  smaller_copy: ['smaller copy', 'smaller copies'],
  burst: ['extra burst shot', 'extra burst shots'],
  lookalike: ['look-alike', 'look-alikes'],
  screenshot: ['screenshot', 'screenshots'],
  duplicate: ['copy', 'copies'],
  same_photo: ['copy', 'copies'],
};

export function className(cls: string): string {
  return CLASS_NAMES[cls] ?? cls;
}

export function classNoun(cls: string, n: number): string {
  const [one, many] = NOUNS[cls] ?? ['copy', 'copies'];
  return n === 1 ? one : many;
}

const RISKS: Record<string, string> = {
  truncated: 'Cut-off file',
  payload: 'Hidden extras',
  large_diff: 'Bigger difference',
  mixed_cameras: 'Different cameras',
  different_dates: 'Different dates',
  different_sizes: 'Different sizes',
};

export function riskChip(code: string): string {
  return RISKS[code] ?? code;
}

const SOURCE_WORDS: Record<string, string> = {
  takeout_zip: 'Takeout',
  takeout_folder: 'Takeout',
  takeout: 'Takeout',
  disk: 'disk',
  amazon: 'Amazon Photos',
  icloud: 'iCloud',
  folder: 'your folders',
};

function sourceWords(kind: string): string {
  return SOURCE_WORDS[kind] ?? kind;
}

/** The kinds that have a count above zero, Takeout's three kinds as one. */
function kindsOf(map: Record<string, number>): string[] {
  const words = Object.entries(map)
    .filter(([, n]) => n > 0)
    .map(([kind]) => sourceWords(kind));
  return [...new Set(words)];
}

/** What the keepers are, from the reasons the analysis gave for them. */
function keeperWhat(reasons: Record<string, number>): string {
  const counted = Object.entries(reasons)
    .filter(([, n]) => n > 0)
    .map(([r]) => r.toLowerCase());
  if (counted.length === 0) return 'the best copy';
  for (const [word, what] of [
    ['original', 'the original'],
    ['larger', 'the larger copy'],
    ['cleanly', 'the undamaged copy'],
  ]) {
    if (counted.every((r) => r.includes(word))) return what;
  }
  return 'the best copy';
}

/** The sentence of a class rule. */
export function ruleText(cls: string, rule: ClassRule): string {
  const extraKinds = kindsOf(rule.extras_by_source);
  const from = extraKinds.length === 1 ? ` from ${extraKinds[0]}` : extraKinds.length > 1 ? ` from ${extraKinds.length} sources` : '';
  const keeperKinds = kindsOf(rule.keepers_by_source);
  const keepFrom = keeperKinds.length === 1 ? ` from ${keeperKinds[0]}` : '';
  const values = { n: rule.extras, noun: classNoun(cls, rule.extras), from, what: keeperWhat(rule.keeper_reasons), keepFrom };
  if (cls === 'screenshot') return t('Set aside {n} {noun}{from}. Tap one to save it.', values);
  return t('Set aside {n} {noun}{from}; keep {what}{keepFrom}.', values);
}

export function ruleBytesText(rule: ClassRule): string {
  return t('{size} goes to Set Aside, never erased.', { size: formatBytes(rule.extras_bytes) });
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DATE_RE = /^(\d{4})[-:](\d{2})[-:](\d{2})(?:[T ](\d{2}):(\d{2}))?/;

interface ParsedDate {
  minutes: number;
  text: string;
}

/** A member's date: the day, short month and year, with hours and minutes when given;
 * the minutes since the epoch (UTC-free) serve the comparison. Null when not in that form. */
export function parseMemberDate(date: string): ParsedDate | null {
  const m = DATE_RE.exec(date);
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const hasTime = m[4] != null;
  const hours = hasTime ? Number(m[4]) : 0;
  const mins = hasTime ? Number(m[5]) : 0;
  const text = `${day} ${MONTHS[month - 1] ?? m[2]} ${year}` + (hasTime ? `, ${m[4]}:${m[5]}` : '');
  return { minutes: Date.UTC(year, month - 1, day, hours, mins) / 60000, text };
}

export function dateText(date: string | null): string {
  if (!date) return 'No date';
  return parseMemberDate(date)?.text ?? date;
}

function datesDiffer(a: string | null, b: string | null): boolean {
  if (!a || !b) return !a !== !b;
  const pa = parseMemberDate(a);
  const pb = parseMemberDate(b);
  if (!pa || !pb) return a !== b;
  return Math.abs(pa.minutes - pb.minutes) > 1;
}

export function resolutionText(m: ReviewMember): string | null {
  return m.width != null && m.height != null ? `${m.width}×${m.height}` : null;
}

export interface MemberDiff {
  date: boolean;
  resolution: boolean;
  size: boolean;
  gps: boolean;
  camera: boolean;
}

const SAME: MemberDiff = { date: false, resolution: false, size: false, gps: false, camera: false };

/** How a member differs from the keeper; the keeper itself (or no keeper) never differs. */
export function memberDiff(m: ReviewMember, keeper: ReviewMember | null): MemberDiff {
  if (!keeper || keeper.file_id === m.file_id) return SAME;
  return {
    date: datesDiffer(m.date, keeper.date),
    resolution: resolutionText(m) !== resolutionText(keeper),
    size: Math.abs(m.size - keeper.size) > Math.max(2048, keeper.size * 0.02),
    gps: m.has_gps !== keeper.has_gps,
    camera: keeper.camera != null && m.camera !== keeper.camera,
  };
}

/** What an undo entry changed, in words. */
export function undoText(prev: Decision | null, next: Decision | null, groupKeeper: number | null, members: number): string {
  if (next == null) return 'Back to undecided';
  if (members > 1 && next.saved_file_ids.length === members - 1) return 'Kept all';
  const before = prev?.keeper_file_id ?? groupKeeper;
  if ((next.keeper_file_id ?? null) !== (before ?? null)) return 'Picked another keeper';
  const savedBefore = prev?.saved_file_ids.length ?? 0;
  if (next.saved_file_ids.length > savedBefore) return 'Saved a copy';
  if (next.saved_file_ids.length < savedBefore) return 'Set a copy aside again';
  return 'Looks right';
}

export function scopeText(n: number): string {
  return plural(n, "Only the 1 group here you haven't decided. Nothing else changes.",
    "Only the {n} groups here you haven't decided. Nothing else changes.");
}

// ---- which file is which ----

/** The zip a member was read from, by its file name; null for a plain file. The display
 * path of a zip member is the zip's path, "!", and the entry inside it. */
export function zipName(path: string): string | null {
  const m = /([^/\\]*\.zip)!/i.exec(path);
  return m ? m[1] : null;
}

/** The member's own file name: the last part of its path, inside a zip the entry's. */
export function memberFileName(path: string): string {
  const inner = path.includes('!') ? path.slice(path.lastIndexOf('!') + 1) : path;
  return inner.slice(Math.max(inner.lastIndexOf('/'), inner.lastIndexOf('\\')) + 1) || inner;
}

/** Where the file sits: its path without its name (a zip member's folder inside the zip). */
export function memberFolder(path: string): string {
  const name = memberFileName(path);
  return path.slice(0, path.length - name.length).replace(/[/\\]$/, '');
}

const FORMATS: Record<string, string> = {
  jpg: 'JPEG', jpeg: 'JPEG', jpe: 'JPEG', png: 'PNG', heic: 'HEIC', heif: 'HEIF', tif: 'TIFF', tiff: 'TIFF',
  webp: 'WebP', gif: 'GIF', bmp: 'BMP', dng: 'DNG', mov: 'MOV', mp4: 'MP4',
};

/** The file's format as people name it ("JPEG", "PNG"), from its extension; empty
 * when it has none. */
export function formatName(path: string): string {
  const name = memberFileName(path);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return '';
  const ext = name.slice(dot + 1).toLowerCase();
  return FORMATS[ext] ?? ext.toUpperCase();
}

/** The source a member came from: a Takeout member by the zip's name, not the folder
 * the zip sits in; else the source's label, else its kind. */
export function memberSource(m: { path: string; source_label: string; source_kind: string }): string {
  return zipName(m.path) ?? (m.source_label || m.source_kind);
}

// ---- the keeper's reasons ----

/** The analysis's reasons as a person would say them; a reason not listed stays as it is. */
const PLAIN_REASONS: Record<string, string> = {
  'from disk': 'from your disk',
  'original from disk': 'the original, from your disk',
  'original from Google Takeout': 'the original, from Google Takeout',
  'original from Amazon Photos': 'the original, from Amazon Photos',
  'original from iCloud': 'the original, from iCloud',
  'decodes cleanly (the other copy is cut off or damaged)': 'opens whole (the other copy is cut off or damaged)',
  'has the HDR gain map / extra frames': 'has the HDR and extra frames inside',
  'has extra embedded data': 'has extra data inside',
  'complete asset (Live Photo video, RAW or sidecars)': 'keeps its Live Photo video, RAW file or side files with it',
  larger: 'more pixels',
  'has GPS': 'has the place it was taken',
  'identical copies, shortest path': 'identical copies; this one sits in the simplest folder',
  'shortest path': 'sits in the simplest folder',
};

/** The reasons of a "Kept: " text, split at the commas outside brackets. */
function reasonParts(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '(') depth++;
    else if (c === ')') depth = Math.max(0, depth - 1);
    else if (c === ',' && depth === 0 && text[i + 1] === ' ') {
      parts.push(text.slice(start, i));
      start = i + 2;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

/** The keeper's reason in plain words ("Kept: the original, from your disk, has the
 * original date"). "identical copies, shortest path" is one reason although it holds a
 * comma. */
export function plainReason(reason: string): string {
  if (!reason.startsWith('Kept: ')) return reason;
  const parts = reasonParts(reason.slice('Kept: '.length));
  const joined: string[] = [];
  for (let i = 0; i < parts.length; i++) {
    if (parts[i] === 'identical copies' && parts[i + 1] === 'shortest path') {
      joined.push('identical copies, shortest path');
      i++;
    } else {
      joined.push(parts[i]);
    }
  }
  return 'Kept: ' + joined.map((p) => PLAIN_REASONS[p] ?? p).join(', ');
}
