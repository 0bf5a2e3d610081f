// Texts, counts, sizes and time-left words shared by every screen. All texts are
// English literals; `t` fills "{name}" placeholders and `plural` picks the form by count.

import { readKey } from './storage';

export type Values = Record<string, string | number>;

/** Replaces each "{name}" with its value; a placeholder without a value stays. */
export function t(text: string, values: Values = {}): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** The singular text exactly when n is 1; "{n}" is the count unless `values` gives it. */
export function plural(n: number, one: string, many: string, values: Values = {}): string {
  return t(n === 1 ? one : many, { n: formatCount(n), ...values });
}

/** The page's language: "lu.lang" and the browser's languages are consulted, but
 * English is the only language there is. */
export function pageLanguage(): 'en' {
  const wanted = [readKey('lu.lang'), ...(navigator.languages ?? [])];
  return wanted.find((code) => code === 'en') ? 'en' : 'en';
}

/** A count with the thousands separators of the user's locale. */
export function formatCount(n: number): string {
  return n.toLocaleString();
}

/** A count in the "en-US" form (animated counts and some totals). */
export function formatCountUS(n: number): string {
  return n.toLocaleString('en-US');
}

/** Byte sizes in the usual form: decimal units, 0 to 2 decimals by range. */
export function formatBytes(bytes: number): string {
  if (bytes >= 1e12) return `${(bytes / 1e12).toFixed(2)} TB`;
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  if (bytes >= 1e3) return `${Math.round(bytes / 1e3)} KB`;
  return `${bytes} B`;
}

/** Byte sizes in the short form of the tidy-up animation. */
export function formatBytesShort(bytes: number): string {
  if (bytes < 1e3) return `${bytes} B`;
  if (bytes < 1e6) return `${Math.round(bytes / 1e3)} KB`;
  if (bytes < 1e9) return `${(bytes / 1e6).toFixed(bytes < 1e7 ? 1 : 0)} MB`;
  return `${(bytes / 1e9).toFixed(bytes < 1e10 ? 2 : 1)} GB`;
}

/** The words for an estimate of seconds left (none: still working it out). */
export function timeLeftWords(seconds: number | null | undefined): string {
  if (seconds == null || !Number.isFinite(seconds)) return 'working out the time left';
  if (seconds < 60) return 'less than a minute left';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return plural(minutes, 'about {n} minute left', 'about {n} minutes left');
  return t('about {h} h {m} min left', { h: Math.floor(minutes / 60), m: minutes % 60 });
}

/** The last component of a path (trailing separators removed first); the whole text
 * when nothing is left. */
export function baseName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  const name = trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1);
  return name || path;
}

/** The highest multiple of `step` crossed going from `prev` to `next`, or null. */
export function milestone(prev: number, next: number, step: number): number | null {
  if (!(step > 0) || !(next > prev)) return null;
  const reached = Math.floor(next / step);
  return reached > Math.floor(prev / step) && reached > 0 ? reached * step : null;
}

interface Sample {
  time: number;
  done: number;
}

/** Seconds left for a job that reports only done and total: a rate over the samples of
 * the last 30 s of one series (a drop in done or a new phase starts a new series). */
export class ProgressEstimator {
  private samples: Sample[] = [];
  private phase: string | null = null;

  /** Adds a report; answers the estimate, or null while there is none. */
  add(time: number, phase: string | null, done: number, total: number): number | null {
    const last = this.samples[this.samples.length - 1];
    if (phase !== this.phase || (last && done < last.done)) this.samples = [];
    this.phase = phase;
    this.samples.push({ time, done });
    this.samples = this.samples.filter((s) => s.time >= time - 30_000);
    return this.estimate(total);
  }

  /** No samples and no estimate (the job is not running). */
  reset() {
    this.samples = [];
    this.phase = null;
  }

  private estimate(total: number): number | null {
    if (this.samples.length < 2) return null;
    const first = this.samples[0];
    const last = this.samples[this.samples.length - 1];
    const span = (last.time - first.time) / 1000;
    const progressed = last.done - first.done;
    if (span < 3 || last.done <= 0 || progressed <= 0) return null;
    return Math.max(0, (total - last.done) / (progressed / span));
  }
}
