// The Plan step's rules that need no window: the finds of a comparison, the words of a
// shared disk's extra time, the folder tree built from the organize plan and its rows
// as they show, the date range of an event, the camera clocks' sentences and the year
// check of an undated folder. The screens draw from these; the browser-free tests run
// them as they are.
import type { ClassTotals, ClockOffset, DateSuggestion, OrganizeEvent, OrganizePlan, PlanSpace } from '../types';
import { PROVEN_CLASSES, REVIEW_CLASSES } from './reviewText';
import { plural, t } from './text';

export interface Find {
  /** "copies", "bursts", "resaved", "lookalikes" or "screenshots". */
  key: string;
  text: string;
}

/** The finds of a comparison, in their order, each only when above 0. */
export function findsOf(classes: readonly ClassTotals[] | null | undefined): Find[] {
  const files = (...names: string[]) =>
    (classes ?? []).filter((c) => names.includes(c.class)).reduce((sum, c) => sum + c.files, 0);
  const out: Find[] = [];
  const add = (key: string, n: number, one: string, many: string) => n > 0 && out.push({ key, text: plural(n, one, many) });
  add('copies', files('duplicate', 'same_photo'), 'Found {n} copy!', 'Found {n} copies!');
  add('bursts', files('burst'), '{n} burst shot', '{n} burst shots');
  add('resaved', files('resaved', 'smaller_copy'), '{n} re-saved or smaller copy', '{n} re-saved or smaller copies');
  add('lookalikes', files('lookalike'), '{n} look-alike', '{n} look-alikes');
  add('screenshots', files('screenshot'), '{n} screenshot', '{n} screenshots');
  return out;
}

export interface PlanFigures {
  provenFiles: number;
  provenBytes: number;
  /** The review classes with groups, in their order. */
  review: ClassTotals[];
  reviewGroups: number;
  /** The groups still to glance at. */
  openGroups: number;
  reviewFiles: number;
  reviewBytes: number;
}

/** The sums the plan shows, from the class counts and the plan space record. */
export function planFigures(classes: readonly ClassTotals[], space: PlanSpace | null): PlanFigures {
  const of = (cls: string) => classes.find((c) => c.class === cls);
  const proven = PROVEN_CLASSES.map(of).filter((c) => c != null);
  const review = REVIEW_CLASSES.map(of).filter((c): c is ClassTotals => c != null && c.groups > 0);
  const provenFiles = space?.files_proven ?? proven.reduce((s, c) => s + c!.files, 0);
  const provenBytes = space?.proven_bytes ?? proven.reduce((s, c) => s + c!.bytes, 0);
  const reviewGroups = review.reduce((s, c) => s + c.groups, 0);
  return {
    provenFiles,
    provenBytes,
    review,
    reviewGroups,
    // The groups still to glance at: those without a decision, which the plan space
    // counts, so the number goes down as groups are decided in review.
    openGroups: space ? Math.min(space.unresolved_groups, reviewGroups) : reviewGroups,
    reviewFiles: review.reduce((s, c) => s + c.files, 0),
    reviewBytes: review.reduce((s, c) => s + c.bytes, 0),
  };
}

/** The words of the time a disk shared by a source and the library adds to the build. */
export function sharedDiskTime(seconds: number): string {
  if (seconds < 60) return 'less than a minute';
  if (seconds < 3000) {
    const exact = seconds / 60;
    const minutes = Math.max(1, seconds < 600 ? Math.round(exact) : Math.round(exact / 5) * 5);
    return minutes === 1 ? 'about a minute' : t('about {n} minutes', { n: minutes });
  }
  const hours = Math.round((seconds / 3600) * 2) / 2;
  return hours === 1 ? 'about an hour' : t('about {n} hours', { n: hours });
}

export type NodeKind = 'year' | 'event' | 'month' | 'folder' | 'collections' | 'nodate';

export interface TreeNode {
  id: string;
  kind: NodeKind;
  label: string;
  path: string;
  files: number;
  children: TreeNode[];
  event?: OrganizeEvent;
  /** An event without a folder of its own, shown inside its month. */
  inMonth?: boolean;
}

const lastPart = (path: string) => path.replace(/\/+$/, '').split('/').pop() ?? path;
const firstPart = (path: string) => path.split('/')[0];
const collator = new Intl.Collator();
const byLabel = (a: TreeNode, b: TreeNode) => collator.compare(a.label, b.label);

/** The folder tree of a plan: years with their event and month folders, then the
 * collections and the undated folders. Every list is walked once; events wait for their
 * month in a map keyed by "YYYY-MM". */
export function buildTree(plan: OrganizePlan): TreeNode[] {
  const years = new Map<string, TreeNode>();
  const yearOf = (name: string) => {
    let y = years.get(name);
    if (!y) {
      y = { id: `y:${name}`, kind: 'year', label: name, path: name, files: 0, children: [] };
      years.set(name, y);
    }
    return y;
  };
  const events = plan.layout !== 'month';
  const waiting = new Map<string, OrganizeEvent[]>();
  for (const e of plan.events) {
    if (e.folder) {
      if (events) {
        yearOf(firstPart(e.folder)).children.push({
          id: `e:${e.key}`, kind: 'event', label: lastPart(e.folder), path: e.folder, files: e.files, children: [], event: e,
        });
      }
    } else {
      const month = e.start.slice(0, 7);
      const list = waiting.get(month);
      if (list) list.push(e);
      else waiting.set(month, [e]);
    }
  }
  for (const m of plan.months) {
    const label = lastPart(m.folder);
    const node: TreeNode = { id: `m:${m.folder}`, kind: 'month', label, path: m.folder, files: m.files, children: [] };
    if (events) {
      for (const e of waiting.get(label.slice(-7)) ?? []) {
        node.children.push({
          id: `e:${e.key}`, kind: 'event', label: e.name, path: m.folder, files: e.files, children: [], event: e, inMonth: true,
        });
      }
      node.children.sort(byLabel);
    }
    yearOf(firstPart(m.folder)).children.push(node);
  }
  const out = [...years.values()].sort((a, b) => (a.label < b.label ? -1 : a.label > b.label ? 1 : 0));
  for (const y of out) {
    y.children.sort(byLabel);
    y.files = y.children.reduce((sum, c) => sum + c.files, 0);
  }
  const group = (kind: 'collections' | 'nodate', label: string, folders: OrganizePlan['collections']) => {
    if (folders.length === 0) return;
    const prefix = new RegExp(`^${label}/?`);
    const children = folders.map((f): TreeNode => ({
      id: `f:${f.folder}`, kind: 'folder', label: f.folder.replace(prefix, ''), path: f.folder, files: f.files, children: [],
    }));
    out.push({ id: `g:${label}`, kind, label, path: label, files: children.reduce((s, c) => s + c.files, 0), children });
  };
  group('collections', '_Collections', plan.collections);
  group('nodate', '_NoDate', plan.undated);
  return out;
}

/** The ids of every node with children. */
export function openableIds(nodes: readonly TreeNode[]): string[] {
  const out: string[] = [];
  const walk = (list: readonly TreeNode[]) => {
    for (const n of list) {
      if (n.children.length === 0) continue;
      out.push(n.id);
      walk(n.children);
    }
  };
  walk(nodes);
  return out;
}

/** The newest year, open at the start. */
export function startOpen(nodes: readonly TreeNode[]): Set<string> {
  const years = nodes.filter((n) => n.kind === 'year' && n.children.length > 0);
  return new Set(years.length ? [years[years.length - 1].id] : []);
}

export interface TreeRow {
  node: TreeNode;
  depth: number;
}

/** The rows that show: every node whose parents are all open, in order. */
export function visibleRows(nodes: readonly TreeNode[], open: ReadonlySet<string>): TreeRow[] {
  const out: TreeRow[] = [];
  const walk = (list: readonly TreeNode[], depth: number) => {
    for (const node of list) {
      out.push({ node, depth });
      if (node.children.length && open.has(node.id)) walk(node.children, depth + 1);
    }
  };
  walk(nodes, 0);
  return out;
}

const SHORT_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function noonUtc(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!m) return null;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12));
  return Number.isNaN(d.getTime()) ? null : d;
}

const enGB = (d: Date, options: Intl.DateTimeFormatOptions) => d.toLocaleDateString('en-GB', { timeZone: 'UTC', ...options });

/** An event's days: "5 Jul 2019", "5–7 Jul 2019" or "30 Jun – 2 Jul 2019"; a start that
 * is not a date as it is. */
export function dateRange(start: string, end: string): string {
  const a = noonUtc(start);
  if (!a) return start;
  const b = noonUtc(end) ?? a;
  const full = (d: Date) => enGB(d, { day: 'numeric', month: 'short', year: 'numeric' });
  if (a.getTime() === b.getTime()) return full(a);
  if (a.getUTCFullYear() === b.getUTCFullYear() && a.getUTCMonth() === b.getUTCMonth()) {
    return `${a.getUTCDate()}–${b.getUTCDate()} ${enGB(b, { month: 'short', year: 'numeric' })}`;
  }
  return `${enGB(a, { day: 'numeric', month: 'short' })} – ${full(b)}`;
}

/** The tag of where an event's name came from. */
export function originTag(e: OrganizeEvent): string {
  if (e.renamed) return 'Your name';
  return { folder: 'From folder', album: 'From album', place: 'From place' }[e.source as string] ?? 'From time';
}

/** The camera's name from its make and model. */
export function cameraName(make: string | null, model: string | null): string {
  const mo = (model ?? '').trim();
  const mk = (make ?? '').trim();
  if (!mo) return mk || 'A camera';
  const firstWord = mk.split(/\s+/)[0] ?? '';
  if (!mk || mo.toLowerCase().startsWith(firstWord.toLowerCase())) return mo;
  return `${mk} ${mo}`;
}

/** The words of a clock's offset: "1 h 1 min", "2 h" or "2 min". */
export function offsetWords(seconds: number): string {
  const minutes = Math.round(Math.abs(seconds) / 60);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h && m) return `${h} h ${m} min`;
  if (h) return `${h} h`;
  return `${m} min`;
}

export function clockTitle(c: ClockOffset): string {
  const values = { cam: cameraName(c.make, c.model), d: offsetWords(c.offset_seconds) };
  return c.offset_seconds >= 0
    ? plural(c.files, '{cam} runs {d} behind, {n} photo.', '{cam} runs {d} behind, {n} photos.', values)
    : plural(c.files, '{cam} runs {d} ahead, {n} photo.', '{cam} runs {d} ahead, {n} photos.', values);
}

export function clockLine(c: ClockOffset): string {
  if (c.status === 'accepted') return 'Fixed: its dates move to match your other photos.';
  if (c.status === 'rejected') return 'Skipped: its dates stay as the camera wrote them.';
  return plural(c.support, 'Matched against {n} photo taken at the same moments. Fix it?',
    'Matched against {n} photos taken at the same moments. Fix it?');
}

/** Proposed clocks first, then by files, most first. */
export function sortClocks(list: readonly ClockOffset[]): ClockOffset[] {
  const rank = (c: ClockOffset) => (c.status === 'proposed' ? 0 : 1);
  return [...list].sort((a, b) => rank(a) - rank(b) || b.files - a.files);
}

/** "Jul 2019", or the year alone. */
export function whenText(year: number, month: number | null | undefined): string {
  return month && month >= 1 && month <= 12 ? `${SHORT_MONTHS[month - 1]} ${year}` : String(year);
}

export const MONTHS = SHORT_MONTHS;

/** A folder under "_NoDate" without that prefix. */
export function undatedPath(folder: string): string {
  return folder.replace(/^_NoDate\/?/, '');
}

/** The undated folders still to date: those without a folder suggestion that is not
 * rejected. */
export function undatedToDate(plan: OrganizePlan | null, suggestions: readonly DateSuggestion[]): OrganizePlan['undated'] {
  const taken = new Set(suggestions.filter((s) => s.kind === 'folder' && s.status !== 'rejected').map((s) => s.folder));
  return (plan?.undated ?? []).filter((f) => !taken.has(f.folder));
}

/** The year typed for a folder: four digits from 1826 to this year (blanks around them
 * allowed), else null. */
export function validYear(text: string, now: Date = new Date()): number | null {
  const m = /^\s*(\d{4})\s*$/.exec(text);
  if (!m) return null;
  const y = Number(m[1]);
  return y >= 1826 && y <= now.getFullYear() ? y : null;
}
