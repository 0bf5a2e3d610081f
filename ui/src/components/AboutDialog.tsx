// The About dialog: version, help, the diagnostics report and the credits. Opened from
// the footer link, which gets the focus back when it closes.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  appVersion,
  checkForUpdate,
  installUpdate,
  listen,
  OrganizeApi,
  PrefsApi,
  restartApp,
  saveDialog,
  SITE_URL,
  SUPPORT_EMAIL,
} from '../api';
import { asFailure, saveFileError, type Failure } from '../lib/errorText';
import { downloadPercent, UpdaterModel, type UpdateState } from '../models/updaterModel';
import { playSound } from '../lib/sound';
import { t } from '../lib/text';
import { Dialog } from './Dialog';
import { CheckIcon } from './Icons';
import { ErrorNote } from './Widgets';

/** "lumbra-diagnostics-YYYY-MM-DD.txt" for the local date. */
export function diagnosticsFileName(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `lumbra-diagnostics-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.txt`;
}

/** A credit line split into a bold title and its text at the first ": " when that lies
 * between the 2nd and the 40th character. */
export function splitCredit(line: string): { title: string | null; text: string } {
  const at = line.indexOf(': ');
  return at >= 2 && at <= 40 ? { title: line.slice(0, at), text: line.slice(at + 2) } : { title: null, text: line };
}

let creditsOnce: Promise<string[]> | null = null;

// One update model for the page's life: a download goes on while the dialog is closed,
// and the dialog shows where it stands when opened again.
let updater: UpdaterModel | null = null;
function theUpdater(): UpdaterModel {
  if (!updater) {
    const model = new UpdaterModel({ check: checkForUpdate, install: installUpdate, restart: restartApp });
    listen('update-progress', (p) => model.progress(p));
    updater = model;
  }
  return updater;
}

function UpdateStatus({ state }: { state: UpdateState }) {
  switch (state.kind) {
    case 'checking':
      return <p class="muted">Checking for updates…</p>;
    case 'current':
      return (
        <>
          <p class="ok-ink"><CheckIcon size={14} /> You have the latest version.</p>
          {!state.configured && <p class="muted small-text">This copy of Lumbra has no update address, so it looks nothing up online.</p>}
        </>
      );
    case 'available':
      return (
        <div class="update-ready">
          <p><strong>{t('Version {v} is ready.', { v: state.version })}</strong>{state.date && <span class="muted"> · {state.date.slice(0, 10)}</span>}</p>
          {state.notes && <p class="muted small-text update-notes">{state.notes}</p>}
        </div>
      );
    case 'installing': {
      const pct = downloadPercent(state.downloaded, state.total);
      return <p class="muted" role="status">{pct == null ? 'Downloading…' : t('Downloading… {pct}%', { pct })}</p>;
    }
    case 'failed':
      return (
        <ErrorNote small error={state.error}
          map={(e) => ({ text: "Couldn't check for updates. Check your connection and try again.", detail: String(e) })} />
      );
    default:
      return null;
  }
}

function UpdatesSection() {
  const model = theUpdater();
  const [state, setState] = useState<UpdateState>(model.state);
  useEffect(() => model.watch(setState), [model]);
  return (
    <section aria-label="Updates">
      <h3>Updates</h3>
      <div class="row wrap">
        <button type="button" class="button small" disabled={model.busy} onClick={() => {
          playSound('tick');
          void model.check();
        }}>Check for updates</button>
        {state.kind === 'available' && (
          <button type="button" class="button small primary" onClick={() => void model.install()}>Install and restart</button>
        )}
      </div>
      <UpdateStatus state={state} />
    </section>
  );
}

type Export = { kind: 'idle' } | { kind: 'saving' } | { kind: 'saved'; path: string } | { kind: 'failed'; error: Failure };

function AboutDialog({ onClose }: { onClose: () => void }) {
  const [version, setVersion] = useState<string | null>(null);
  const [credits, setCredits] = useState<string[] | null>(null);
  const [copied, setCopied] = useState(false);
  const [exported, setExported] = useState<Export>({ kind: 'idle' });
  useEffect(() => {
    let alive = true;
    appVersion()
      .then((v) => alive && setVersion(v))
      .catch(() => alive && setVersion(''));
    creditsOnce ??= OrganizeApi.attributions().catch(() => []);
    void creditsOnce.then((c) => alive && setCredits(c));
    return () => {
      alive = false;
    };
  }, []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(SUPPORT_EMAIL);
      setCopied(true);
      playSound('tick');
    } catch {
      // the clipboard is not available to the page; the address stays readable
    }
  };

  const exportReport = async () => {
    try {
      const path = await saveDialog({ defaultPath: diagnosticsFileName(new Date()), filters: [{ name: 'Text', extensions: ['txt'] }] });
      if (!path) return;
      setExported({ kind: 'saving' });
      const written = await PrefsApi.exportDiagnostics(path);
      setExported({ kind: 'saved', path: written });
      playSound('found');
    } catch (e) {
      setExported({ kind: 'failed', error: asFailure(e) });
      playSound('error');
    }
  };

  return (
    <Dialog label="About Lumbra" class="about" onClose={onClose} backdropCloses>
      <button type="button" class="close-x" aria-label="Close" title="Close" onClick={onClose}>×</button>
      <div class="about-head">
        <img src="/logo.svg" alt="Lumbra app icon" width={56} height={56} />
        <div>
          <h2>Lumbra</h2>
          <p>One clean, verified photo library, without losing an original.</p>
          <p class="muted">{version ? t('Version {v}', { v: version }) : version === '' ? 'Version unknown' : '\u00a0'}</p>
        </div>
      </div>
      <UpdatesSection />
      <section>
        <h3>Help</h3>
        <div class="row wrap">
          <button type="button" class="button small" onClick={() => PrefsApi.openSite().catch(() => {})}>Website</button>
          <span>Support:</span>
          <code>{SUPPORT_EMAIL}</code>
          <button type="button" class="button small ghost" aria-label="Copy the support address" onClick={copy}>
            {copied ? 'Copied' : 'Copy'}
          </button>
        </div>
      </section>
      <section>
        <h3>Diagnostics</h3>
        <div class="row wrap">
          <button type="button" class="button small" disabled={exported.kind === 'saving'} onClick={exportReport}>
            Export diagnostics
          </button>
          <span class="muted small-text">
            A small text report for support: version, system, counts and recent log lines. No photos, file names or folder names.
          </span>
        </div>
        {exported.kind === 'saved' && <p class="ok-ink">{t('Saved. Attach it to an email to {mail}.', { mail: SUPPORT_EMAIL })}</p>}
        {exported.kind === 'failed' && <ErrorNote small error={exported.error} map={saveFileError} />}
      </section>
      <section>
        <h3>Credits</h3>
        {credits == null ? (
          <p class="muted">Loading…</p>
        ) : credits.length === 0 ? (
          <p class="muted">Credits are in the app's documentation.</p>
        ) : (
          <ul class="credits">
            {credits.map((line) => {
              const { title, text } = splitCredit(line);
              return <li>{title ? <><strong>{title}</strong> {text}</> : text}</li>;
            })}
          </ul>
        )}
      </section>
      <p class="muted small-text">
        Place names and time zones are looked up on this computer. Nothing about your photos leaves it unless you turn on
        smarter folder names.
      </p>
      <p class="muted small-text">{t('Website: {url}', { url: SITE_URL.replace(/^https:\/\//, '') })}</p>
    </Dialog>
  );
}

/** The footer link that opens the About dialog. */
export function AboutLink() {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button ref={button} type="button" class="link-button" onClick={() => {
        playSound('tick');
        setOpen(true);
      }}>
        About, updates and help
      </button>
      {open && <AboutDialog onClose={() => {
        setOpen(false);
        button.current?.focus();
      }} />}
    </>
  );
}
