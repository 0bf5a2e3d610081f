// The build's rules that the Apply and Done steps share: the phase words, the percent a
// build status shows, what a read-back check says, and where the tidy-up animation puts
// its prints. Pure functions, so that the tests run the very rules the page runs.
import type { ApplyProgress } from '../types';
import { errorString, humanizeError, libraryFolderError, type ErrorText } from './errorText';
import { formatCount, plural, t } from './text';

const PHASES: Record<string, string> = {
  copy: 'Copying your photos into the new library',
  recovery: 'Filling the Set Aside folder',
  verify: 'Reading everything back to check it',
  manifest: 'Writing the manifest',
  done: 'Done',
};

/** The words of a build phase; a phase without words is shown as it arrives. */
export function phaseText(phase: string): string {
  return PHASES[phase] ?? phase;
}

/** The percent of the whole build, 0 to 100: the whole work when it is known, else the
 * bytes of the current step. Only a finished build reads 100: the last steps weigh almost
 * nothing, and a build stopped there must not look finished. */
export function buildPercent(s: Pick<ApplyProgress, 'state' | 'work_done' | 'work_total' | 'done_bytes' | 'total_bytes'>): number {
  if (s.state === 'done') return 100;
  let p = 0;
  if (s.work_total > 0) p = (s.work_done / s.work_total) * 100;
  else if (s.total_bytes > 0) p = (s.done_bytes / s.total_bytes) * 100;
  return Math.max(0, Math.min(99, p));
}

/** A read-back of the library: files listed, files whose digests all matched, and files
 * missing, changed or unreadable. Every field is a count: `ok` counts the files that
 * matched, it is not a yes or no. */
export interface VerifyCounts {
  files: number;
  ok: number;
  problems: number;
}

/** Good only when every listed file was read back and matched: no problems, and as many
 * matching files as listed, at least one. A library where no file matched (an empty
 * listing) has proven nothing, so it is not good. */
export function verifyGood(c: VerifyCounts): boolean {
  return c.problems === 0 && c.files > 0 && c.ok === c.files;
}

/** The verify card's sentence for a check. */
export function verifyLine(c: VerifyCounts): string {
  if (verifyGood(c)) return t('All {n} files read back and match. Nothing lost.', { n: formatCount(c.files) });
  if (c.files === 0) return 'No files were read back, so nothing is proven yet. Keep your sources until this is fixed.';
  // Files listed but neither matched nor counted as problems are unproven all the same.
  const p = Math.max(c.problems, c.files - c.ok);
  return plural(
    p,
    '{p} problem in {files} files. Keep your sources until this is fixed.',
    '{p} problems in {files} files. Keep your sources until this is fixed.',
    { p: formatCount(p), files: formatCount(c.files) },
  );
}

/** The Park-Miller generator from a seed: each call answers the next draw in (0, 1). */
export function parkMiller(seed: number): () => number {
  let state = (Math.trunc(seed) % 2_147_483_646) + 1;
  return () => {
    state = (state * 16_807) % 2_147_483_647;
    return state / 2_147_483_647;
  };
}

/** The four drawings a print can be. */
export const PRINT_KINDS = ['portrait', 'landscape', 'film', 'album'] as const;

export interface TidyPrint {
  i: number;
  /** Position on the stage, percent. */
  x: number;
  y: number;
  kind: (typeof PRINT_KINDS)[number];
  /** Degrees. */
  rotation: number;
}

/** The nine prints of the tidy-up, placed from the bytes that can be won back, so that
 * the same receipt always shows the same pile. */
export function tidyPrints(bytesFreed: number): TidyPrint[] {
  const draw = parkMiller(Math.round(bytesFreed / 1e6));
  return Array.from({ length: 9 }, (_, i) => {
    const x = 8 + ((i * 97) % 84) + draw() * 6;
    const y = 18 + draw() * 52;
    const rotation = draw() * 60 - 30;
    return { i, x, y, kind: PRINT_KINDS[i % 4], rotation };
  });
}

/** The order the mascot picks the prints up in: left to right, equal x by index. */
export function visitOrder(prints: TidyPrint[]): TidyPrint[] {
  return [...prints].sort((a, b) => a.x - b.x || a.i - b.i);
}

export const TIDY_LINES = [
  '*sniff* …smells like 2014',
  'Ooh, the same sunset again!',
  'Mine! …I mean, yours.',
  'Blurry twin. Bye-bye.',
  'Wheee!',
];

/** One moment of the tidy-up, at `at` ms after the tap. */
export type TidyStep =
  | { at: number; kind: 'move'; x: number; y: number; facing: 'left' | 'right' }
  | { at: number; kind: 'collect'; k: number; line: string | null }
  | { at: number; kind: 'trip' }
  | { at: number; kind: 'trip-end' }
  | { at: number; kind: 'bring' }
  | { at: number; kind: 'done' };

/** The whole tidy-up as a timeline: walk to each print in visiting order, pick it up
 * (a speech line after every third), stumble once, then carry the bag to the middle. */
export function tidyTimeline(prints: TidyPrint[]): TidyStep[] {
  const steps: TidyStep[] = [];
  let at = 250;
  let lastX = 50;
  visitOrder(prints).forEach((p, k) => {
    steps.push({ at, kind: 'move', x: p.x, y: p.y + 8, facing: p.x >= lastX ? 'right' : 'left' });
    lastX = p.x;
    at += 420;
    steps.push({ at, kind: 'collect', k, line: k % 3 === 1 ? TIDY_LINES[Math.floor(k / 3) % 5] : null });
    if (k === 4) {
      at += 120;
      steps.push({ at, kind: 'trip' });
      at += 650;
      steps.push({ at, kind: 'trip-end' });
    }
    at += 90;
  });
  steps.push({ at: at + 150, kind: 'bring' });
  steps.push({ at: at + 1100, kind: 'done' });
  return steps;
}

// Refusals of a start, and of the library folder checked again when the build begins
// (it may have changed since it was chosen), whose bare codes would otherwise read as a
// technical failure.
const START_REFUSALS: Record<string, string> = {
  no_library: 'Choose a library folder on the plan first.',
  backup_running: 'A second copy is already being made. Wait for it to finish.',
  not_a_folder: 'A file now sits where the library folder goes. Move it away, or choose another folder on the plan.',
};
const FOLDER_CODES = ['inside_source', 'contains_source', 'not_writable'];

/** A failure of the build or of its start, as a sentence. */
export function applyError(error: unknown): ErrorText {
  const code = errorString(error).trim();
  const sentence = START_REFUSALS[code];
  if (sentence) return { text: sentence, detail: null };
  if (FOLDER_CODES.includes(code)) return libraryFolderError(error);
  return humanizeError(error);
}

/** The receipt's chips: what kinds of extra copies the comparison found, in the page's
 * order of classes, each only when there is one. */
export function receiptChips(classes: ReadonlyArray<{ class: string; files: number }>): string[] {
  const files = (...names: string[]) => classes.filter((c) => names.includes(c.class)).reduce((s, c) => s + c.files, 0);
  const chips: Array<[number, string, string]> = [
    [files('burst'), '{n} burst shot', '{n} burst shots'],
    [files('resaved', 'smaller_copy'), '{n} re-saved or smaller copy', '{n} re-saved or smaller copies'],
    [files('lookalike'), '{n} look-alike', '{n} look-alikes'],
    [files('screenshot'), '{n} screenshot', '{n} screenshots'],
  ];
  return chips.filter(([n]) => n > 0).map(([n, one, many]) => plural(n, one, many));
}
