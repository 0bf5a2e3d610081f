// The only module that talks to the native side: named commands over POST /ipc/<name>,
// native events over one EventSource on /events, the shell's plugin calls, and the URL
// forms of the thumb and card routes. The page's token travels in its cookie. Commands
// and events are typed by the generated contract (src/generated/contract.ts, written at
// build time from the native declarations): a name that is not declared, an argument of
// another type or an answer read as something else fails the page's build.

import type {
  AiNameAction,
  CardKind,
  CardSize,
  CommandName,
  Commands,
  Decision,
  EventName,
  Events,
  Layout,
} from './generated/contract';

/** The argument object of a command (camelCase keys) and its answer. */
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandAnswer<K extends CommandName> = Commands[K]['answer'];

/** Calls a native command with its JSON object of camelCase keys, which may be left out
 * when every key is optional. Resolves to the command's JSON answer; rejects with a
 * CommandError (the command's error text and code). */
export async function invoke<K extends CommandName>(
  command: K,
  ...args: Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>]
): Promise<CommandAnswer<K>> {
  return post<CommandAnswer<K>>(`/ipc/${encodeURIComponent(command)}`, (args[0] ?? {}) as Record<string, unknown>);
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
export function listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): () => void {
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

/** The update check: {configured, update} (see models/updaterModel.ts). */
export function checkForUpdate(): Promise<import('./models/updaterModel').UpdateCheck> {
  return plugin('updater', 'check');
}

/** Downloads the update the last check verified and puts it in place; its progress
 * arrives as "update-progress" events. */
export function installUpdate(): Promise<void> {
  return plugin('updater', 'install');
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

// The client objects: one method per command the page calls.

export const ScanApi = {
  addSource: (path: string) => invoke('add_source', { path }),
  listSources: () => invoke('list_sources'),
  scanRunning: () => invoke('scan_running'),
  startScan: () => invoke('start_scan'),
  cancelScan: () => invoke('cancel_scan'),
  scanSummary: () => invoke('scan_summary'),
  startAnalysis: () => invoke('start_analysis'),
  cancelAnalysis: () => invoke('cancel_analysis'),
  analysisRunning: () => invoke('analysis_running'),
  analysisCounts: () => invoke('analysis_counts'),
};

export const ReviewApplyApi = {
  planSpace: (library?: string) => invoke('plan_space', library === undefined ? {} : { library }),
  setLibrary: (path: string) => invoke('set_library', { path }),
  reviewGroups: (cls: string, offset: number, limit: number) => invoke('review_groups', { class: cls, offset, limit }),
  saveDecision: (decision: Decision) => invoke('save_decision', { decision }),
  clearDecision: (groupId: number) => invoke('clear_decision', { groupId }),
  classRule: (cls: string) => invoke('class_rule', { class: cls }),
  applyToAll: (cls: string) => invoke('apply_to_all', { class: cls }),
  undoApplyToAll: (cls: string) => invoke('undo_apply_to_all', { class: cls }),
  startThumbnails: () => invoke('start_thumbnails'),
  applySummary: () => invoke('apply_summary'),
  startApply: () => invoke('start_apply'),
  pauseApply: () => invoke('pause_apply'),
  applyStatus: () => invoke('apply_status'),
  applyReceipt: () => invoke('apply_receipt'),
  openLibrary: () => invoke('open_library'),
  runVerify: () => invoke('run_verify'),
  manifestPath: () => invoke('manifest_path'),
  openManifest: () => invoke('open_manifest'),
};

export const GamesApi = {
  twins: (count: number) => invoke('game_twins', { count }),
  photos: (dated: number, undated: number) => invoke('game_photos', { dated, undated }),
  feedback: (groupId: number, kind: string) => invoke('game_feedback', { groupId, kind }),
  suggestYear: (fileId: number, year: number) => invoke('game_suggest_year', { fileId, year }),
};

export const OrganizeApi = {
  plan: () => invoke('organize_plan'),
  rename: (key: string, name: string) => invoke('organize_rename_event', { key, name }),
  setLayout: (layout: Layout) => invoke('organize_set_layout', { layout }),
  attributions: () => invoke('attributions'),
};

export const DatesApi = {
  summary: () => invoke('dates_summary'),
  decideClock: (bodyKey: string, accept: boolean) => invoke('clock_offset_decide', { bodyKey, accept }),
  decideSuggestion: (id: string, accept: boolean, year?: number, month?: number) =>
    invoke('date_suggestion_decide', { id, accept, year: year ?? null, month: month ?? null }),
  dateFolder: (folder: string, year: number, month?: number) =>
    invoke('date_folder', { folder, year, month: month ?? null }),
};

export const AiNamesApi = {
  status: () => invoke('ai_names_status'),
  setEnabled: (enabled: boolean) => invoke('ai_names_set_enabled', { enabled }),
  run: () => invoke('ai_names_run'),
  cancel: () => invoke('ai_names_cancel'),
  suggestions: () => invoke('ai_names_suggestions'),
  decide: (eventKey: string, action: AiNameAction, name?: string) =>
    invoke('ai_names_decide', { eventKey, action, name: name ?? null }),
};

/** The keys of a card: its kind and size, and what it shows when present. */
export interface CardKeys {
  kind: CardKind;
  size: CardSize;
  planIds?: string[];
  year?: number;
  collageFileIds?: number[];
}

export const LeaveCloudApi = {
  cloudProof: (sourceId: number) => invoke('cloud_proof', { sourceId }),
  cloudOnlyItems: (sourceId: number, offset: number, limit: number) =>
    invoke('cloud_only_items', { sourceId, offset, limit: Math.min(limit, 500) }),
  storagePlans: () => invoke('storage_plans'),
  savings: (planIds: string[]) => invoke('savings', { planIds }),
  gateStatus: () => invoke('gate_status'),
  sourceGate: (sourceId: number) => invoke('source_gate', { sourceId }),
  backupCheckTarget: (path: string) => invoke('backup_check_target', { path }),
  startBackup: (path: string) => invoke('start_backup', { path }),
  startBackupVerify: (path: string) => invoke('start_backup_verify', { path }),
  cancelBackup: () => invoke('cancel_backup'),
  backupStatus: () => invoke('backup_status'),
  backupRecords: () => invoke('backup_records'),
  revealInFinder: (path: string) => invoke('reveal_in_finder', { path }),
  openUrl: (url: string) => invoke('open_url', { url }),
  certificate: (planIds: string[]) => invoke('certificate', { planIds }),
  lifeMap: (year?: number) => invoke('life_map', year === undefined ? {} : { year }),
  worldOutline: () => invoke('world_outline'),
  renderCard: (card: CardKeys) => invoke('render_card', { ...card }),
  saveCard: (card: CardKeys, outPath: string) => invoke('save_card', { ...card, outPath }),
  copyCard: (card: CardKeys) => invoke('copy_card', { ...card }),
  shareCard: (card: CardKeys, outPath: string) => invoke('share_card', { ...card, outPath }),
};

/** The product's web site and support address, settings of the build. */
export const SITE_URL: string = import.meta.env.VITE_LUMBRA_SITE ?? 'https://lumbra.app';
export const SUPPORT_EMAIL: string = import.meta.env.VITE_LUMBRA_SUPPORT ?? 'support@lumbra.app';

/** The pages the leave-the-cloud wizard and the savings open, settings of the build: each
 * service's export page, and a storage provider's price list. */
export const EXPORT_URLS = {
  google_photos: import.meta.env.VITE_LUMBRA_TAKEOUT_URL || 'https://takeout.google.com',
  amazon_photos: import.meta.env.VITE_LUMBRA_AMAZON_PHOTOS_URL || 'https://www.amazon.com/photos',
} as const;
export const PRICING_URL: string = import.meta.env.VITE_LUMBRA_PRICING_URL || 'https://one.google.com/about/plans';

export const PrefsApi = {
  prefs: () => invoke('app_prefs'),
  setOnboarded: (done: boolean) => invoke('set_onboarded', { done }),
  logUi: (level: string, message: string) => invoke('log_ui', { level, message }),
  exportDiagnostics: (outPath: string) => invoke('export_diagnostics', { outPath }),
  openSite: () => invoke('open_url', { url: SITE_URL }),
};
