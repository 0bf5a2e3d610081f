// How a failure becomes a sentence: a refusal code that a feature knows gets that
// feature's sentence; anything else goes through the general rules, which show a
// sentence written for people as it is and turn technical texts into a plain sentence
// with the raw text kept as details. The code a failed command carries decides; a
// failure that came without one (the native side unreachable, an event's text) is read
// from its text. Nothing here changes any state.
import { CommandError } from '../api';

export interface ErrorText {
  text: string;
  detail: string | null;
}

/** A failure kept until it is shown: a failed call (its code kept with it) or a text. */
export type Failure = CommandError | string;

/** The failure to keep from what a call rejected with. */
export function asFailure(error: unknown): Failure {
  return error instanceof CommandError ? error : errorString(error);
}

/** The text of an error: itself when it is a text, its message for an error object. */
export function errorString(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The code the native side sent with a failure, else null. */
function sentCode(error: unknown): string | null {
  return error instanceof CommandError ? error.code : null;
}

/** The code of a failure: the one it carries; for one that came without a code, the
 * code before the first colon of a text that begins with one; else null. */
export function errorCode(error: unknown): string | null {
  const sent = sentCode(error);
  if (sent !== null) return sent;
  const m = /^([a-z_]+):/.exec(errorString(error));
  return m ? m[1] : null;
}

const CASE_SENSITIVE_TECHNICAL = [
  /os error|\(os |errno|panicked|unwrap|::|[{}]/,
  /Error(?![A-Za-z0-9_])/,
  /\bat \//,
  /[/\\]\S*[/\\]/,
  /^[a-z_]+$/,
  /^[a-z]/,
];
const TECHNICAL_ANY_CASE =
  /permission denied|no space left|no such file|read-only file system|input\/output error|access is denied|operation not permitted|sharing violation/i;

function isTechnical(text: string): boolean {
  return CASE_SENSITIVE_TECHNICAL.some((re) => re.test(text)) || TECHNICAL_ANY_CASE.test(text);
}

const DISK_FULL = 'The disk is full. Make some room, or pick a folder on a bigger disk, then try again.';
const READ_ONLY = 'That disk is read-only. Pick a folder on a disk Lumbra can write to.';
const NOT_ALLOWED =
  "Lumbra isn't allowed to open that. In Files, open its Properties and allow reading under Permissions, then try again.";
const GONE = "That file or folder isn't there anymore. If it's on an external disk, plug it back in and try again.";
const DISK_TROUBLE = 'The disk had trouble reading. Check its cable or connection, then try again.';
const NOTES = "Lumbra couldn't save its notes just now. Wait a moment and try again; if it keeps happening, restart the app.";
const STOPPED = 'Stopped. Nothing was changed.';

/** The sentences of the codes that name a system cause. */
const SYSTEM_CODES = new Map<string, string>([
  ['disk_full', DISK_FULL],
  ['read_only', READ_ONLY],
  ['permission_denied', NOT_ALLOWED],
  ['not_found', GONE],
  ['io', DISK_TROUBLE],
  ['database', NOTES],
  ['interrupted', STOPPED],
]);

/** The sentences of a technical text, for a failure whose code names no system cause or
 * that came without a code. */
const PATTERNS: Array<[RegExp, string]> = [
  [/no space left|os error 28|os error 112|disk (is )?full|not enough space/i, DISK_FULL],
  [/read-only file system|os error 30|write.?protected|os error 19\b/i, READ_ONLY],
  [
    /permission denied|operation not permitted|access is denied|os error 13|os error 1\b|EACCES|EPERM|(windows|win32).*os error 5\b/i,
    NOT_ALLOWED,
  ],
  [
    /in use by another program|sharing violation|being used by another process|os error 32|os error 33|resource busy/i,
    'A file is open in another program. Close it there and try again.',
  ],
  [/no such file|not found|cannot find the (path|file)|os error 2\b|os error 3\b|ENOENT/i, GONE],
  [/input\/output error|os error 5\b|EIO|device not configured|os error 6\b|os error 21\b|not ready/i, DISK_TROUBLE],
  [/database is (locked|busy)|database is unavailable|sqlite|disk image is malformed/i, NOTES],
  [
    /invalid zip|zip archive|central directory|unexpected eof|corrupt/i,
    "A file looks damaged or incomplete. If it's a Takeout zip, download that part again and add it again.",
  ],
  [
    /timed? ?out|network|offline|dns|connection (refused|reset)|error sending request|failed to fetch|could not resolve|tls|certificate/i,
    "Couldn't reach the internet. Check your connection and try again. Everything else works offline.",
  ],
  [/interrupted|cancell?ed/i, STOPPED],
];

export const FALLBACK =
  'Something went wrong. Try again; if it keeps happening, export diagnostics from About and send them to us.';

/** The general error text rules. */
export function humanizeError(error: unknown): ErrorText {
  const raw = errorString(error).trim();
  if (raw === '') return { text: 'Something went wrong. Try again.', detail: null };
  if (!isTechnical(raw)) return { text: raw, detail: null };
  const bySystem = SYSTEM_CODES.get(sentCode(error) ?? '');
  if (bySystem) return { text: bySystem, detail: raw };
  for (const [re, sentence] of PATTERNS) {
    if (re.test(raw)) return { text: sentence, detail: raw };
  }
  return { text: FALLBACK, detail: raw };
}

type CodeTable = Record<string, string>;

/** The code a feature compares: the one the failure carries; for one without, the whole
 * text when it is a bare code, else the code before the colon. */
function featureCode(error: unknown): string {
  const text = errorString(error).trim();
  return sentCode(error) ?? errorCode(text) ?? text;
}

function tableOrGeneral(table: CodeTable, error: unknown): ErrorText {
  const sentence = table[featureCode(error)];
  return sentence ? { text: sentence, detail: null } : humanizeError(error);
}

function tableOrRaw(table: CodeTable, error: unknown): ErrorText {
  const sentence = table[featureCode(error)];
  return { text: sentence ?? errorString(error), detail: null };
}

const RENAME: CodeTable = {
  name_taken: 'Another folder that day already has that name. Add a word or a place to tell them apart.',
  apply_started: 'Your library is already being built, so folder names are set now.',
};
const DATES: CodeTable = { apply_started: 'Your library is already being built, so dates are set now.' };
const LIBRARY_FOLDER: CodeTable = {
  inside_source:
    'That folder is inside one of your sources. Pick a place outside them, so your originals stay untouched.',
  contains_source: 'That folder holds one of your sources. Pick an empty or new folder somewhere else.',
  not_writable: "Lumbra can't write there. Pick a folder on a disk you can write to.",
};
const AI_NAMES: CodeTable = {
  cli_missing:
    "Claude's command line tool isn't on this computer. Install Claude Code, sign in once, then check again. Your folders keep their automatic names meanwhile.",
  not_signed_in: 'Your Claude app is signed out. Sign in there, then try again. Nothing was sent.',
  rate_limited: 'Your Claude account needs a short break. Try again in a little while; names already suggested are kept.',
};
const BACKUP: CodeTable = {
  not_absolute: "That folder path isn't complete. Pick the folder again.",
  no_library: 'Build your new library first, then make its second copy.',
  library_not_finished: "Your new library isn't finished yet. Let the build finish first.",
  inside_library: 'That folder is inside your new library. A second copy has to live somewhere else.',
  contains_library: 'That folder holds your new library. Pick a folder on another disk.',
  inside_source: 'That folder is inside one of your sources. Pick a folder on another disk, so your sources stay as they are.',
  contains_source: 'That folder holds one of your sources. Pick an empty folder on another disk.',
  same_volume:
    'That folder is on the same disk as your new library. If that disk fails, both copies go with it. Pick another disk or a NAS.',
  not_a_folder: "That isn't a folder. Pick a folder on another disk.",
  not_writable: "Lumbra can't write to that folder. Check the disk isn't locked or read-only.",
  volume_root: 'Pick or make a folder on that disk, not the top of the disk itself.',
  backup_running: 'A second copy is already being made. Wait for it to finish.',
  busy: "Lumbra is busy with a scan or the build. Try again when it's finished.",
};
const SAVE_FILE: CodeTable = {
  exists: "There's already a file with that name there. Pick another name.",
  inside_source: 'Save it somewhere outside your sources, so they stay exactly as they are.',
  inside_library: 'Save it somewhere outside your new library.',
  no_folder: "That folder can't be found. Pick another place.",
  not_absolute: 'Pick a place to save it.',
};

/** Event rename and AI name edit: unknown codes show the raw refusal text. */
export const renameError = (e: unknown) => tableOrRaw(RENAME, e);
/** Date actions: unknown codes show the raw refusal text. */
export const datesError = (e: unknown) => tableOrRaw(DATES, e);
/** AI names state. */
export const aiNamesError = (e: unknown) => tableOrGeneral(AI_NAMES, e);
/** Backup card. */
export const backupError = (e: unknown) => tableOrGeneral(BACKUP, e);
/** Card save and diagnostics export. */
export const saveFileError = (e: unknown) => tableOrGeneral(SAVE_FILE, e);

/** The library folder takes the code the failure carries, else looks for its codes
 * anywhere in the text, and otherwise shows the text as it came. */
export function libraryFolderError(error: unknown): ErrorText {
  const text = errorString(error);
  const sent = sentCode(error);
  const code =
    sent !== null && Object.hasOwn(LIBRARY_FOLDER, sent) ? sent : Object.keys(LIBRARY_FOLDER).find((c) => text.includes(c));
  return { text: code ? LIBRARY_FOLDER[code] : text, detail: null };
}
