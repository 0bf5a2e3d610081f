// The only module that talks to the native side: named commands over POST /ipc/<name>,
// native events over one EventSource on /events, the shell's plugin calls, and the URL
// forms of the thumb and card routes. The page's token travels in its cookie.

/** Calls a native command with a JSON object of camelCase keys. Resolves to the
 * command's JSON answer; rejects with the command's error text (a string). */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>(`/ipc/${encodeURIComponent(command)}`, args);
}

/** Calls a window-shell plugin operation ("dialog/open", "opener/open_url", ...). */
export async function plugin<T = unknown>(name: string, op: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>(`/plugin/${name}/${op}`, args);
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
    throw `Lumbra is not answering: ${e instanceof Error ? e.message : String(e)}`;
  }
  const text = await response.text();
  let value: unknown = null;
  try {
    value = text === '' ? null : JSON.parse(text);
  } catch {
    value = text;
  }
  if (response.ok) return value as T;
  throw typeof value === 'string' ? value : `Request failed with status ${response.status}`;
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
