// "Smarter folder names": the optional AI naming of events named only by time or place.
// Its switch, the notes of a missing tool, a signed-out app or a rate limit, the run
// with its progress, and the suggested names to use, edit or turn down. The running
// flag follows the "ai-names-*" events.
import { useEffect, useRef, useState } from 'preact/hooks';
import { AiNamesApi, listen } from '../../api';
import { aiNamesError, asFailure, errorCode, errorString, renameError } from '../../lib/errorText';
import { playSound } from '../../lib/sound';
import { plural, t } from '../../lib/text';
import { useAlive } from '../../models/alive';
import type { AiNameSuggestion, AiNamesError, AiNamesProgress, AiNamesStatus } from '../../types';
import { Mascot } from '../Mascot';
import { ErrorNote, ProgressRide, SparksBurst } from '../Widgets';

type View = 'off' | 'running' | 'cli_missing' | 'not_signed_in' | 'rate_limited' | 'ready';

const NOTE_CODES = ['cli_missing', 'not_signed_in', 'rate_limited', 'cancelled'];

export function aiView(status: AiNamesStatus | null, running: boolean, error: AiNamesError | null): View {
  if (!status || !status.enabled) return 'off';
  if (running) return 'running';
  if (!status.cli_found || error?.code === 'cli_missing') return 'cli_missing';
  if (error?.code === 'not_signed_in' || error?.code === 'rate_limited') return error.code;
  return 'ready';
}

/** The "Looking at …" line: the current number is done + 1, never above the total. */
export function namingLine(p: AiNamesProgress | null): string {
  if (!p) return 'Starting';
  return t('Looking at {what} ({a} of {b})', { what: p.current || 'an event', a: Math.min(p.done + 1, p.total), b: p.total });
}

function SparkleIcon() {
  return (
    <svg viewBox="0 0 24 24" width={20} height={20} fill="none" stroke="currentColor" stroke-width="1.8"
      stroke-linejoin="round" aria-hidden="true">
      <path d="M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z" /><path d="M19 3v3m-1.5-1.5h3" />
    </svg>
  );
}

function SuggestedNameRow(props: { s: AiNameSuggestion; onDecide: (action: 'accept' | 'edit' | 'reject', name?: string) => Promise<string | null> }) {
  const { s } = props;
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(s.name);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);
  const date = (s.folder ? s.folder.replace(/\/+$/, '').split('/').pop()! : s.start).slice(0, 10);
  const decide = async (action: 'accept' | 'edit' | 'reject', name?: string) => {
    setBusy(true);
    const failure = await props.onDecide(action, name);
    setBusy(false);
    if (failure) {
      setError(failure);
      playSound('error');
    } else {
      setError(null);
      setEditing(false);
    }
  };
  const edited = text.trim();
  return (
    <li class="ai-row">
      <div class="ai-row-main">
        <span class="mono">{date}</span>
        {editing ? (
          <input ref={input} type="text" maxLength={80} value={text} aria-label="Folder name"
            onInput={(e) => setText((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && edited) void decide('edit', edited);
              if (e.key === 'Escape') {
                e.preventDefault();
                setEditing(false);
                setText(s.name);
              }
            }} />
        ) : (
          <strong>{s.name}</strong>
        )}
        <span class="spacer" />
        {editing ? (
          <>
            <button type="button" class="button small primary" disabled={!edited || busy} onClick={() => void decide('edit', edited)}>Save</button>
            <button type="button" class="button small" onClick={() => { setEditing(false); setText(s.name); }}>Cancel</button>
          </>
        ) : (
          <>
            <button type="button" class="button small primary" disabled={busy} onClick={() => { playSound('keep'); void decide('accept'); }}>Use it</button>
            <button type="button" class="button small" title="Edit" aria-label="Edit" disabled={busy}
              onClick={() => { playSound('tick'); setEditing(true); }}>Edit</button>
            <button type="button" class="button small ghost" title="No thanks" aria-label="No thanks" disabled={busy}
              onClick={() => { playSound('putback'); void decide('reject'); }}>✕</button>
          </>
        )}
      </div>
      <p class="small-text muted">{s.place ? t("Place from your photos' GPS: {place}", { place: s.place }) : 'Suggested from the photos only'}</p>
      {error && <p class="small-text warn-ink" role="alert">{error}</p>}
    </li>
  );
}

export function AiNamesSection({ onAccepted }: { onAccepted: () => void }) {
  const alive = useAlive();
  const [status, setStatus] = useState<AiNamesStatus | null>(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<AiNamesProgress | null>(null);
  const [lastError, setLastError] = useState<AiNamesError | null>(null);
  const [summary, setSummary] = useState<string | null>(null);
  const [suggestions, setSuggestions] = useState<AiNameSuggestion[]>([]);
  const [sparks, setSparks] = useState(0);

  const loadSuggestions = () =>
    AiNamesApi.suggestions()
      .then((list) => alive.current && setSuggestions(list))
      .catch(() => {});
  const loadStatus = () =>
    AiNamesApi.status()
      .then((s) => alive.current && setStatus(s))
      .catch((e) => alive.current && setLastError({ code: errorCode(asFailure(e)) ?? 'error', message: errorString(e) }));

  useEffect(() => {
    void loadStatus();
    void loadSuggestions();
    const stops = [
      listen('ai-names-progress', (p) => {
        setRunning(true);
        setProgress(p);
      }),
      listen('ai-names-done', (d) => {
        setRunning(false);
        setProgress(null);
        if (d.stopped && d.stopped.code !== 'cancelled') setLastError(d.stopped);
        const n = d.suggested + d.cached;
        if (n > 0) {
          setSummary(plural(n, '{n} name suggested.', '{n} names suggested.'));
          playSound('ai-done');
          setSparks((k) => k + 1);
        } else {
          setSummary('No new names this time.');
        }
        void loadSuggestions();
      }),
      listen('ai-names-error', (e) => {
        setRunning(false);
        setProgress(null);
        setLastError(e);
        playSound('error');
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  const view = aiView(status, running, lastError);

  const toggle = async () => {
    if (!status) return;
    const on = !status.enabled;
    playSound(on ? 'keep' : 'putback');
    setStatus({ ...status, enabled: on });
    try {
      const next = await AiNamesApi.setEnabled(on);
      if (alive.current) setStatus(next);
    } catch (e) {
      if (alive.current) setLastError({ code: 'error', message: errorString(e) });
    }
  };

  const run = async () => {
    setLastError(null);
    setSummary(null);
    setRunning(true);
    setProgress(null);
    playSound('whoosh');
    try {
      await AiNamesApi.run();
    } catch (e) {
      if (!alive.current) return;
      setRunning(false);
      setLastError({ code: errorCode(asFailure(e)) ?? 'error', message: errorString(e) });
    }
  };

  const stop = () => {
    playSound('putback');
    AiNamesApi.cancel().catch(() => {});
  };

  const decide = async (s: AiNameSuggestion, action: 'accept' | 'edit' | 'reject', name?: string) => {
    try {
      const list = await AiNamesApi.decide(s.event_key, action, name);
      if (!alive.current) return null;
      setSuggestions(list);
      if (action !== 'reject') {
        onAccepted();
        setSparks((k) => k + 1);
      }
      return null;
    } catch (e) {
      return renameError(e).text;
    }
  };

  const pending = suggestions.filter((s) => s.status === 'pending');
  const used = suggestions.filter((s) => s.status === 'accepted' || s.status === 'edited').length;
  const noteCode = view === 'cli_missing' || view === 'not_signed_in' || view === 'rate_limited' ? view : null;
  const shownError = lastError && !NOTE_CODES.includes(lastError.code) ? lastError : null;
  const percent = progress && progress.total > 0 ? (progress.done / progress.total) * 100 : null;
  return (
    <section class="ai-names" aria-labelledby="ai-title">
      <div class="ai-head">
        <span class="ai-icon"><SparkleIcon /></span>
        <div class="ai-title">
          <h3 id="ai-title">Smarter folder names <span class="tag">Optional</span></h3>
          <p class="small-text muted">For events named only by time or place, like a birthday or a beach day.</p>
        </div>
        <span class="spacer" />
        <button type="button" role="switch" class={`switch ${status?.enabled ? 'on' : ''}`} aria-checked={!!status?.enabled}
          aria-label="Smarter folder names" disabled={running || !status} onClick={() => void toggle()}>
          <span class="switch-knob" />
        </button>
        {sparks > 0 && <SparksBurst key={sparks} n={12} x={90} />}
      </div>
      <ul class="ai-privacy small-text muted">
        <li>Only a small contact sheet of thumbnails from each event is sent, through your own signed-in Claude app.</li>
        <li>No file names, places or dates go with it. Its tools are turned off.</li>
        <li>Nothing moves until you accept a name.</li>
      </ul>
      {view === 'off' && <p class="small-text">Off. Your folders get names from old folders, albums, places and time.</p>}
      {noteCode && (
        <div class="plan-note">
          <p>{aiNamesError(noteCode).text}</p>
          <div class="actions">
            {noteCode === 'cli_missing' ? (
              <button type="button" class="button small" onClick={() => { setLastError(null); void loadStatus(); }}>Check again</button>
            ) : (
              <button type="button" class="button small" onClick={() => void run()}>Try again</button>
            )}
          </div>
        </div>
      )}
      {shownError && <ErrorNote small error={shownError.message} />}
      {view === 'ready' && (
        <div class="actions">
          <button type="button" class="button small" onClick={() => void run()}>
            {suggestions.length > 0 ? 'Suggest names again' : 'Suggest names'}
          </button>
          {summary && <span class="small-text muted">{summary}</span>}
        </div>
      )}
      {view === 'running' && (
        <div class="ai-running">
          <Mascot mood="busy" size={36} />
          <div class="ai-progress">
            <ProgressRide percent={percent} label="Naming progress" />
            <span class="small-text">{namingLine(progress)}</span>
          </div>
          <button type="button" class="button small" onClick={stop}>Stop</button>
        </div>
      )}
      {pending.length > 0 && (
        <div class="ai-suggested">
          <h4>
            Suggested names <span class="badge-count">{pending.length}</span>
            {used > 0 && <span class="small-text muted">{t(' · {n} used', { n: used })}</span>}
          </h4>
          <ul class="ai-list">
            {pending.map((s) => (
              <SuggestedNameRow key={s.event_key} s={s} onDecide={(action, name) => decide(s, action, name)} />
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
