// The Apply step: a last look at what the build will do and a confirmation that says
// what cannot be undone, then the build itself with its phase, progress, time left,
// pause and resume, and what went wrong in plain words. The build runs on the native
// side; its state reaches this screen through the ApplyModel.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ReviewApplyApi } from '../api';
import { useCountUp } from '../lib/countUp';
import { Dialog } from '../components/Dialog';
import { PlayWhileYouWaitOffer } from '../components/games/PlayOffer';
import { CheckIcon, FolderIcon, WarningIcon } from '../components/Icons';
import { AlbumScene, Mascot } from '../components/Mascot';
import { ErrorNote, ProgressRide } from '../components/Widgets';
import { applyError, buildPercent, phaseText } from '../lib/buildText';
import { asFailure, type Failure } from '../lib/errorText';
import { reducedMotion } from '../lib/motion';
import { playSound } from '../lib/sound';
import { baseName, formatBytes, formatCount, formatCountUS, plural, t, timeLeftWords } from '../lib/text';
import { useAlive } from '../models/alive';
import type { ApplyModel } from '../models/applyModel';
import type { ApplyProgress, ApplySummary } from '../types';
import './build.css';

const SOURCES_SAFE = 'Your source files stay exactly as they are.';

/** The step: a busy mascot until the model knows whether a build exists, then the run
 * screen for a build and the confirmation without one. */
export function ApplyStep(props: { model: ApplyModel; onBack: () => void; onPlan: () => void; onDone: () => void }) {
  const { model } = props;
  if (!model.ready) {
    return (
      <div class="screen build-wait">
        <Mascot mood="busy" size={110} />
      </div>
    );
  }
  if (model.status) return <ApplyRunScreen model={model} status={model.status} onDone={props.onDone} />;
  return <ApplyConfirmScreen model={model} onBack={props.onBack} onPlan={props.onPlan} />;
}

/** One figure of the confirmation, counted up as it appears. */
function Stat(props: { n: number; label: string; bytes: number }) {
  const n = useCountUp(props.n, 700, 0);
  return (
    <div class="build-stat">
      <strong>{formatCountUS(n)}</strong>
      <span>{props.label}</span>
      <span class="muted small-text">{formatBytes(props.bytes)}</span>
    </div>
  );
}

export function ApplyConfirmScreen(props: { model: ApplyModel; onBack: () => void; onPlan: () => void }) {
  const alive = useAlive();
  const [summary, setSummary] = useState<ApplySummary | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [asking, setAsking] = useState(false);
  const [starting, setStarting] = useState(false);

  useEffect(() => {
    ReviewApplyApi.applySummary()
      .then((s) => alive.current && setSummary(s))
      .catch((e) => alive.current && setFailure(asFailure(e)));
  }, []);

  if (failure) {
    return (
      <div class="screen">
        <ErrorNote error={failure} />
        <div class="actions">
          <button type="button" class="button" onClick={props.onBack}>Back</button>
        </div>
      </div>
    );
  }
  if (!summary) {
    return (
      <div class="screen build-wait">
        <Mascot mood="busy" size={110} />
        <p class="muted">Adding it all up…</p>
      </div>
    );
  }

  const library = summary.library;
  const build = async () => {
    setStarting(true);
    const ok = await props.model.start();
    if (!alive.current) return;
    setStarting(false);
    if (ok) setAsking(false);
  };

  return (
    <div class="screen build-confirm">
      <header class="screen-head">
        <div class="head-art"><Mascot mood="happy" size={84} /></div>
        <div>
          <h1>Ready to build your library</h1>
          <p class="lead">One last look. Nothing happens until you say so.</p>
        </div>
      </header>

      <section class="build-stats" aria-label="What the build does">
        <Stat n={summary.kept} label="files kept" bytes={summary.kept_bytes} />
        <Stat n={summary.set_aside} label="go to Set Aside" bytes={summary.set_aside_bytes} />
        <Stat n={summary.proven_copies} label="proven copies" bytes={summary.proven_bytes} />
      </section>

      <section class="build-card" aria-label="Your new library">
        {library ? (
          <div class="build-library">
            <FolderIcon size={22} class="build-library-icon" />
            <div class="build-library-text">
              <strong>{baseName(library)}</strong>
              <span class="muted small-text build-path" title={library}>{library}</span>
            </div>
          </div>
        ) : (
          <div class="build-library missing">
            <WarningIcon size={20} class="warn-ink" />
            <span>Choose a library folder on the plan first.</span>
            <span class="spacer" />
            <button type="button" class="button small" onClick={props.onPlan}>Go to the plan</button>
          </div>
        )}
        <ul class="build-lines">
          <li><CheckIcon size={16} class="ok-ink" />{t('{n} files from your sources are all accounted for.', { n: formatCount(summary.files_in) })}</li>
          {summary.merged_copies > 0 && (
            <li><CheckIcon size={16} class="ok-ink" />{plural(summary.merged_copies,
              '1 proven same photo also keeps its own copy in Set Aside ({size}).',
              '{n} proven same photos also keep their own copies in Set Aside ({size}).',
              { size: formatBytes(summary.merged_bytes) })}</li>
          )}
          {summary.unresolved_groups > 0 && (
            <li><CheckIcon size={16} class="ok-ink" />{plural(summary.unresolved_groups,
              "1 group you didn't decide stays as it is: every photo in it is kept.",
              "{n} groups you didn't decide stay as they are: every photo in them is kept.")}</li>
          )}
          <li><CheckIcon size={16} class="ok-ink" />{SOURCES_SAFE}</li>
        </ul>
      </section>

      <ErrorNote error={props.model.error} map={applyError} />

      <div class="sticky-actions">
        <button type="button" class="button" onClick={props.onBack}>Back</button>
        <span class="spacer" />
        <button type="button" class="button primary large glow" disabled={!library} onClick={() => {
          playSound('tick');
          setAsking(true);
        }}>Build my library</button>
      </div>

      {asking && library && (
        <Dialog label="Nothing is erased" role="alertdialog" class="build-dialog" backdropCloses onClose={() => setAsking(false)}>
          <div class="build-dialog-body">
            <Mascot mood="happy" size={90} />
            <h2>Nothing is erased</h2>
            <p>{t('{n} files go to Set Aside inside your new library; your source files stay unchanged.', { n: formatCount(summary.set_aside) })}</p>
            <p>{t('{kept} files are copied into {lib} and checked byte by byte. You can pause any time.',
              { kept: formatCount(summary.kept), lib: baseName(library) })}</p>
            <ErrorNote error={props.model.error} map={applyError} small />
          </div>
          <div class="dialog-actions">
            <span class="spacer" />
            <button type="button" class="button" onClick={() => setAsking(false)}>Not yet</button>
            <button type="button" class="button primary" data-primary disabled={starting} onClick={() => void build()}>Build it</button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

/** A print falling past the mascot while the build copies. */
interface Falling {
  id: number;
  drift: number;
  turn: number;
}

/** One falling print every 1,100 ms while `on`, the last six kept. */
function useFallingPrints(on: boolean): Falling[] {
  const [prints, setPrints] = useState<Falling[]>([]);
  const next = useRef(0);
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => {
      const print = { id: next.current++, drift: -(120 + Math.random() * 120), turn: Math.random() * 60 - 30 };
      setPrints((all) => [...all.slice(-5), print]);
    }, 1100);
    return () => clearInterval(timer);
  }, [on]);
  return on ? prints : [];
}

function title(state: ApplyProgress['state']): string {
  if (state === 'done') return 'Your library is built!';
  if (state === 'paused') return 'Paused. Pick up any time.';
  if (state === 'failed') return 'Something stopped the build';
  return 'Building your library…';
}

export function ApplyRunScreen(props: { model: ApplyModel; status: ApplyProgress; onDone: () => void }) {
  const { model, status } = props;
  const running = status.state === 'running';
  const done = status.state === 'done';
  const percent = buildPercent(status);
  const shownPercent = useCountUp(percent, 400, undefined, false);
  // A step's counts start again at 0 when the next step begins: they count up, never down
  // (a count falling from the last step's total read as "21 of 1 files").
  const stepFiles = Math.min(useCountUp(status.done_files, 600), status.done_files);
  const stepBytes = Math.min(useCountUp(status.done_bytes, 600), status.done_bytes);
  const animate = running && !reducedMotion();
  const falling = useFallingPrints(animate);
  const onDone = useRef(props.onDone);
  onDone.current = props.onDone;

  useEffect(() => {
    if (!done) return;
    const timer = setTimeout(() => onDone.current(), 1500);
    return () => clearTimeout(timer);
  }, [done]);

  const error = model.error ?? (status.state === 'failed' ? status.error : null);
  return (
    <div class={`screen build-run is-${status.state}`}>
      <header class="screen-head">
        <div class="head-art">
          {animate ? (
            <div class="build-scene">
              <AlbumScene mood="sort" width={300} />
              {falling.map((f) => (
                <span key={f.id} class="falling-print" aria-hidden="true"
                  style={{ '--drift': `${f.drift}px`, '--turn': `${f.turn}deg` }} />
              ))}
            </div>
          ) : (
            <Mascot mood={done ? 'cheer' : 'idle'} size={140} />
          )}
        </div>
        <div>
          <h1>{title(status.state)}</h1>
          <p class="lead">{status.state === 'failed' ? 'Nothing was lost. Resume to try again from where it stopped.' : phaseText(status.phase)}</p>
        </div>
      </header>

      <PlayWhileYouWaitOffer secondsLeft={status.eta_secs} percent={percent} running={running} done={done} />

      <section class="scan-meter build-meter" aria-label="Build">
        <ProgressRide percent={running && percent === 0 ? null : shownPercent} label="Build progress" />
        <div class="meter-row">
          <strong class="build-percent">{t('{p}% done', { p: Math.round(shownPercent) })}</strong>
          {status.total_files > 0 && !done && (
            <span>
              {t('This step: {a} of {n} files', { a: formatCount(stepFiles), n: formatCount(status.total_files) })}
              {status.total_bytes > 0 && ` · ${t('{a} of {b}', { a: formatBytes(stepBytes), b: formatBytes(status.total_bytes) })}`}
            </span>
          )}
          {status.verified_files > 0 && (
            <span class="build-checked ok-ink">
              <ShieldIcon />{t('{n} checked', { n: formatCount(status.verified_files) })}
            </span>
          )}
          {running && <span class="time-left">{timeLeftWords(status.eta_secs)}</span>}
          {status.state === 'paused' && <span class="time-left">Paused</span>}
        </div>
      </section>

      <ErrorNote error={error} map={applyError} />

      <div class="sticky-actions">
        <p class="muted small-text">{SOURCES_SAFE}</p>
        <span class="spacer" />
        {running && <button type="button" class="button" onClick={() => void model.pause()}>Pause</button>}
        {(status.state === 'paused' || status.state === 'failed') && (
          <button type="button" class="button primary large" onClick={() => void model.start()}>Resume</button>
        )}
        {done && <button type="button" class="button primary large glow" onClick={props.onDone}>See your receipt</button>}
      </div>
    </div>
  );
}

function ShieldIcon() {
  return (
    <svg viewBox="0 0 24 24" width={16} height={16} fill="none" stroke="currentColor" stroke-width="1.8"
      stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d="M12 3 4.5 6v5.5c0 4.5 3.2 8 7.5 9.5 4.3-1.5 7.5-5 7.5-9.5V6z" />
      <path d="m8.5 12 2.5 2.5 4.5-5" />
    </svg>
  );
}
