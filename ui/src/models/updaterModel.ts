// The About dialog's updates: a check, an update available with its version, notes and
// date, its download with progress, then install and restart. The window shell's calls
// are passed in, so that the model runs without a window in the page-logic tests.
import type { UpdateProgress } from '../types';
import { errorString } from '../lib/errorText';

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string | null;
}

/** The shell's answer to a check: `configured` is false in a build without an update
 * address, which looks nothing up online. */
export interface UpdateCheck {
  configured: boolean;
  update: UpdateInfo | null;
}

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'current'; configured: boolean }
  | ({ kind: 'available' } & UpdateInfo)
  | { kind: 'installing'; downloaded: number; total: number | null }
  | { kind: 'failed'; error: string };

export interface UpdaterCalls {
  check: () => Promise<UpdateCheck>;
  /** Downloads, verifies and puts the checked update in place; progress arrives apart. */
  install: () => Promise<void>;
  restart: () => Promise<void>;
}

/** How much of a failure's text the dialog keeps. */
export const ERROR_LIMIT = 200;

/** The text of a failure cut to its first 200 characters (never inside a character). */
export function cutError(error: unknown): string {
  return Array.from(errorString(error)).slice(0, ERROR_LIMIT).join('');
}

/** The whole percent of a download, at most 100; null without a total. */
export function downloadPercent(downloaded: number, total: number | null): number | null {
  return total ? Math.min(100, Math.round((downloaded / total) * 100)) : null;
}

/** A download's progress event applied to the state: "started" gives the total (none
 * when the server sent no length), each "progress" adds its chunk. Outside an install
 * nothing changes. */
export function withProgress(state: UpdateState, p: UpdateProgress): UpdateState {
  if (state.kind !== 'installing') return state;
  if (p.event === 'started') return { ...state, total: p.content_length ?? null };
  if (p.event === 'progress') return { ...state, downloaded: state.downloaded + p.chunk_length };
  return state;
}

export class UpdaterModel {
  state: UpdateState = { kind: 'idle' };
  private watchers = new Set<(s: UpdateState) => void>();

  constructor(private readonly calls: UpdaterCalls) {}

  watch(fn: (s: UpdateState) => void): () => void {
    this.watchers.add(fn);
    return () => this.watchers.delete(fn);
  }

  private set(state: UpdateState) {
    this.state = state;
    for (const fn of this.watchers) fn(state);
  }

  get busy(): boolean {
    return this.state.kind === 'checking' || this.state.kind === 'installing';
  }

  async check(): Promise<void> {
    if (this.busy) return;
    this.set({ kind: 'checking' });
    try {
      const answer = await this.calls.check();
      const u = answer.update;
      this.set(u ? { kind: 'available', version: u.version, notes: u.notes ?? '', date: u.date ?? null }
        : { kind: 'current', configured: answer.configured });
    } catch (e) {
      this.set({ kind: 'failed', error: cutError(e) });
    }
  }

  /** Only with an update available. A failure forgets the update: the install button
   * shows again only when a new check finds it. */
  async install(): Promise<void> {
    if (this.state.kind !== 'available') return;
    this.set({ kind: 'installing', downloaded: 0, total: null });
    try {
      await this.calls.install();
      await this.calls.restart();
    } catch (e) {
      this.set({ kind: 'failed', error: cutError(e) });
    }
  }

  progress(p: UpdateProgress) {
    const next = withProgress(this.state, p);
    if (next !== this.state) this.set(next);
  }
}
