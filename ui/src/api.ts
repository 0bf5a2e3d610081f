// The only module that talks to the native side: named commands over POST /ipc/<name>,
// native events over one EventSource on /events, the shell's plugin calls, and the URL
// forms of the thumb and card routes. The page's token travels in its cookie.

import type {
  AnalysisCounts,
  AppPrefs,
  ApplyProgress,
  ClassRule,
  Decision,
  GamePhotos,
  GateStatus,
  Json,
  Receipt,
  ReviewGroup,
  ScanSummary,
  SourceEntry,
  TwinPair,
} from './types';

/** Calls a native command with a JSON object of camelCase keys. Resolves to the
 * command's JSON answer; rejects with a CommandError (the command's error text and code). */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>(`/ipc/${encodeURIComponent(command)}`, args);
}

/** Calls a window-shell plugin operation ("dialog/open", "opener/open_url", ...). */
export async function plugin<T = unknown>(name: string, op: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>(`/plugin/${name}/${op}`, args);
}

/** The header in which the native side sends a failed command's code. */
const ERROR_CODE_HEADER = 'X-Lumbra-Error-Code';

/** A failed call: its message is the error text exactly as the native side wrote it, so
 * that errorString(e), String(e) and `${e}` read that text; `code` names the kind of
 * failure ("busy", "not_found", "disk_full", "refused", ...), null when none came with
 * it (the native side could not be reached, or a shell call that sends none). */
export class CommandError extends Error {
  readonly code: string | null;

  constructor(text: string, code: string | null = null) {
    super(text);
    this.name = 'CommandError';
    this.code = code;
  }

  toString(): string {
    return this.message;
  }
}

async function post<T>(url: string, args: Record<string, unknown>): Promise<T> {
  let response: Response;
  try {
    response = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
      credentials: 'same-origin',
    });
  } catch (e) {
    throw new CommandError(`Lumbra is not answering: ${e instanceof Error ? e.message : String(e)}`);
  }
  const text = await response.text();
  let value: unknown = null;
  try {
    value = text === '' ? null : JSON.parse(text);
  } catch {
    value = text;
  }
  if (response.ok) return value as T;
  const failure = typeof value === 'string' ? value : `Request failed with status ${response.status}`;
  throw new CommandError(failure, response.headers.get(ERROR_CODE_HEADER));
}

type Listener = (payload: unknown) => void;

const listeners = new Map<string, Set<Listener>>();
let source: EventSource | null = null;
let opened: Promise<void> | null = null;

function ensureSource(): EventSource {
  if (source) return source;
  source = new EventSource('/events', { withCredentials: true });
  opened = new Promise((resolve) => source!.addEventListener('open', () => resolve(), { once: true }));
  return source;
}

function deliver(event: string, data: string) {
  let payload: unknown = null;
  try {
    payload = JSON.parse(data);
  } catch {
    payload = data;
  }
  for (const fn of listeners.get(event) ?? []) {
    try {
      fn(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

/** Subscribes to a native event by name; answers the function that unsubscribes.
 * The payload arrives as the event's JSON value. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const es = ensureSource();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
    es.addEventListener(event, (e) => deliver(event, (e as MessageEvent<string>).data));
  }
  const fn = handler as Listener;
  set.add(fn);
  return () => {
    set!.delete(fn);
  };
}

/** Resolves once the event stream is open, so that events sent from then on arrive. */
export function eventsReady(): Promise<void> {
  ensureSource();
  return opened!;
}

/** URL of a name in one of the shell's custom schemes ("thumb", "card"). */
export function schemeUrl(scheme: 'thumb' | 'card', name: string): string {
  return `/${scheme}/${encodeURIComponent(name)}`;
}

/** A name filter of a file dialog, such as { name: 'Zip', extensions: ['zip'] }. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The open dialog: a path, a list of paths (multiple), or null when cancelled. Without a
 * window (headless) it rejects with a "dialog_unavailable: " text. */
export function openDialog(options: {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}): Promise<string | string[] | null> {
  return plugin('dialog', 'open', options);
}

/** The save dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null> {
  return plugin('dialog', 'save', options);
}

/** The application's version text. */
export function appVersion(): Promise<string> {
  return plugin('app', 'version');
}

/** Restarts the application (the page reloads from the new process). */
export function restartApp(): Promise<void> {
  return plugin('process', 'restart');
}

/** The thumbnail of a file (large: 1600 px). With the file's `thumb_key` in the address the
 * browser may keep the image; without it the image is fetched each time, since a file id
 * can later name another photo. */
export function thumbUrl(fileId: number, key: string | null = null, large = false): string {
  const query = [key ? `k=${encodeURIComponent(key)}` : '', large ? 's=1600' : ''].filter(Boolean).join('&');
  return schemeUrl('thumb', String(fileId)) + (query ? `?${query}` : '');
}

/** The image of a rendered card, from the path render_card answered. */
export function cardUrl(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  return schemeUrl('card', trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1));
}

// The client objects: one method per command the page calls. Answers are typed where
// a screen of the page reads them; the others stay JSON until their screens read them.

export const ScanApi = {
  addSource: (path: string) => invoke<SourceEntry[]>('add_source', { path }),
  listSources: () => invoke<SourceEntry[]>('list_sources'),
  scanRunning: () => invoke<boolean>('scan_running'),
  startScan: () => invoke<null>('start_scan'),
  cancelScan: () => invoke<boolean>('cancel_scan'),
  scanSummary: () => invoke<ScanSummary | null>('scan_summary'),
  startAnalysis: () => invoke<null>('start_analysis'),
  cancelAnalysis: () => invoke<boolean>('cancel_analysis'),
  analysisRunning: () => invoke<boolean>('analysis_running'),
  analysisCounts: () => invoke<AnalysisCounts | null>('analysis_counts'),
};

export const ReviewApplyApi = {
  planSpace: (library?: string) => invoke<Json>('plan_space', library === undefined ? {} : { library }),
  setLibrary: (path: string) => invoke<Json>('set_library', { path }),
  reviewGroups: (cls: string, offset: number, limit: number) =>
    invoke<ReviewGroup[]>('review_groups', { class: cls, offset, limit }),
  saveDecision: (decision: Decision) =>
    invoke<null>('save_decision', { decision }),
  clearDecision: (groupId: number) => invoke<null>('clear_decision', { groupId }),
  classRule: (cls: string) => invoke<ClassRule>('class_rule', { class: cls }),
  applyToAll: (cls: string) => invoke<number>('apply_to_all', { class: cls }),
  startThumbnails: () => invoke<null>('start_thumbnails'),
  applySummary: () => invoke<Json>('apply_summary'),
  startApply: () => invoke<null>('start_apply'),
  pauseApply: () => invoke<boolean>('pause_apply'),
  applyStatus: () => invoke<ApplyProgress | null>('apply_status'),
  applyReceipt: () => invoke<Receipt | null>('apply_receipt'),
  openLibrary: () => invoke<null>('open_library'),
  runVerify: () => invoke<{ files: number; ok: number; problems: Json[] }>('run_verify'),
  manifestPath: () => invoke<string>('manifest_path'),
  openManifest: () => invoke<null>('open_manifest'),
};

export const GamesApi = {
  twins: (count: number) => invoke<TwinPair[]>('game_twins', { count }),
  photos: (dated: number, undated: number) => invoke<GamePhotos>('game_photos', { dated, undated }),
  feedback: (groupId: number, kind: string) => invoke<null>('game_feedback', { groupId, kind }),
  suggestYear: (fileId: number, year: number) => invoke<null>('game_suggest_year', { fileId, year }),
};

export const OrganizeApi = {
  plan: () => invoke<Json>('organize_plan'),
  rename: (key: string, name: string) => invoke<Json>('organize_rename_event', { key, name }),
  setLayout: (layout: string) => invoke<null>('organize_set_layout', { layout }),
  attributions: () => invoke<string[]>('attributions'),
};

export const DatesApi = {
  summary: () => invoke<Json>('dates_summary'),
  decideClock: (bodyKey: string, accept: boolean) => invoke<Json>('clock_offset_decide', { bodyKey, accept }),
  decideSuggestion: (id: number, accept: boolean, year?: number, month?: number) =>
    invoke<Json>('date_suggestion_decide', { id, accept, year: year ?? null, month: month ?? null }),
  dateFolder: (folder: string, year: number, month?: number) =>
    invoke<{ id: number }>('date_folder', { folder, year, month: month ?? null }),
};

export const AiNamesApi = {
  status: () => invoke<{ enabled: boolean; cli_found: boolean }>('ai_names_status'),
  setEnabled: (enabled: boolean) => invoke<{ enabled: boolean; cli_found: boolean }>('ai_names_set_enabled', { enabled }),
  run: () => invoke<null>('ai_names_run'),
  cancel: () => invoke<null>('ai_names_cancel'),
  suggestions: () => invoke<Json[]>('ai_names_suggestions'),
  decide: (eventKey: string, action: string, name?: string) =>
    invoke<Json[]>('ai_names_decide', { eventKey, action, name: name ?? null }),
};

/** The keys of a card: its kind and size, and what it shows when present. */
export interface CardKeys {
  kind: string;
  size: string;
  planIds?: string[];
  year?: number;
  collageFileIds?: number[];
}

export const LeaveCloudApi = {
  cloudProof: (sourceId: number) => invoke<Json>('cloud_proof', { sourceId }),
  cloudOnlyItems: (sourceId: number, offset: number, limit: number) =>
    invoke<Json[]>('cloud_only_items', { sourceId, offset, limit: Math.min(limit, 500) }),
  storagePlans: () => invoke<Json>('storage_plans'),
  savings: (planIds: string[]) => invoke<Json>('savings', { planIds }),
  gateStatus: () => invoke<GateStatus>('gate_status'),
  sourceGate: (sourceId: number) => invoke<Json>('source_gate', { sourceId }),
  backupCheckTarget: (path: string) => invoke<{ folder: string; ok: boolean; refused: string | null }>('backup_check_target', { path }),
  startBackup: (path: string) => invoke<null>('start_backup', { path }),
  startBackupVerify: (path: string) => invoke<null>('start_backup_verify', { path }),
  cancelBackup: () => invoke<null>('cancel_backup'),
  backupStatus: () => invoke<Json>('backup_status'),
  backupRecords: () => invoke<Json[]>('backup_records'),
  revealInFinder: (path: string) => invoke<null>('reveal_in_finder', { path }),
  openUrl: (url: string) => invoke<null>('open_url', { url }),
  certificate: (planIds: string[]) => invoke<Json>('certificate', { planIds }),
  lifeMap: (year?: number) => invoke<Json>('life_map', year === undefined ? {} : { year }),
  worldOutline: () => invoke<{ view_box: string; path: string }>('world_outline'),
  renderCard: (card: CardKeys) => invoke<{ path: string }>('render_card', { ...card }),
  saveCard: (card: CardKeys, outPath: string) => invoke<null>('save_card', { ...card, outPath }),
  copyCard: (card: CardKeys) => invoke<null>('copy_card', { ...card }),
  shareCard: (card: CardKeys, outPath: string) => invoke<null>('share_card', { ...card, outPath }),
};

/** The product's web site and support address, settings of the build. */
export const SITE_URL: string = import.meta.env.VITE_LUMBRA_SITE ?? 'https://lumbra.app';
export const SUPPORT_EMAIL: string = import.meta.env.VITE_LUMBRA_SUPPORT ?? 'support@lumbra.app';

export const PrefsApi = {
  prefs: () => invoke<AppPrefs>('app_prefs'),
  setOnboarded: (done: boolean) => invoke<null>('set_onboarded', { done }),
  logUi: (level: string, message: string) => invoke<null>('log_ui', { level, message }),
  exportDiagnostics: (outPath: string) => invoke<string>('export_diagnostics', { outPath }),
  openSite: () => invoke<null>('open_url', { url: SITE_URL }),
};
