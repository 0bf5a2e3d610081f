// Words of the review: class names and nouns, risk chips, source kinds, the class rule's
// sentence, member dates, and how a member differs from its group's keeper.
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
