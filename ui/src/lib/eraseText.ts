// The words and figures of the safe-to-erase checklist and its backup card, kept apart
// from the components so the page's logic tests can hold them to their cases.
import type { BackupProgress, BackupRecord, SourceGate } from '../types';
import { formatCount, plural } from './text';

/** The gate's three checks in the order the card shows them, with their titles. */
export const GATE_CHECKS = [
  { id: 'ledger_complete', title: 'Every file accounted for' },
  { id: 'library_verified', title: 'New library read back and checked' },
  { id: 'second_copy', title: 'A second copy on another disk' },
] as const;

/** How many of the three checks have a passing item. */
export function checksPassed(source: SourceGate): number {
  return GATE_CHECKS.filter((c) => source.items.some((i) => i.id === c.id && i.pass)).length;
}

/** Safe, and each of the three checks passes: only then may the card say "Safe to erase". */
export function passesAll(source: SourceGate): boolean {
  return source.safe && checksPassed(source) === GATE_CHECKS.length;
}

/** A time in Unix seconds as short month, day, hour and two-digit minutes. */
export function shortWhen(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

/** The bar of a backup run: full when done, else by bytes, else by files. */
export function backupPercent(p: BackupProgress): number {
  if (p.state === 'done') return 100;
  if (p.total_bytes > 0) return Math.min(100, (p.done_bytes / p.total_bytes) * 100);
  if (p.total_files > 0) return Math.min(100, (p.done_files / p.total_files) * 100);
  return 0;
}

/** What a run is doing now, or did once it is done, in words. */
export function backupDoing(p: BackupProgress): string {
  // A finished run's bar stays full under the card; it says what was done, not what is.
  if (p.state === 'done') return p.kind === 'verify' ? 'Backup checked' : 'Copied and read back';
  if (p.phase === 'verify' || p.kind === 'verify') return 'Checking the backup';
  if (p.phase === 'proof') return 'Writing the proof files';
  return 'Copying and reading back';
}

export const problemsText = (n: number) => plural(n, '{n} problem', '{n} problems', { n: formatCount(n) });

/** The outcome of an earlier run: its good files, "Stopped", or its problems. */
export function recordOutcome(r: BackupRecord): string {
  const main =
    r.result === 'ok'
      ? plural(r.ok_files, '{n} file good', '{n} files good', { n: formatCount(r.ok_files) })
      : r.result === 'cancelled'
        ? 'Stopped'
        : problemsText(r.missing + r.mismatched + r.unreadable);
  return r.same_volume ? `${main} · same disk as the library` : main;
}

/** A running progress the page shows at once after a start, before the first event. */
export function freshProgress(kind: 'create' | 'verify'): BackupProgress {
  return {
    kind,
    state: 'running',
    phase: kind === 'create' ? 'copy' : 'verify',
    done_files: 0,
    total_files: 0,
    done_bytes: 0,
    total_bytes: 0,
    copied: 0,
    already_there: 0,
    problems: 0,
    eta_secs: null,
    elapsed_secs: 0,
    error: null,
  };
}
