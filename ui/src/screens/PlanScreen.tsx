// The Plan step: the comparison while it runs (with the games offered during a long
// wait), then the plan: the extra copies found and the space they free, what is proven
// and what needs a quick look, where the new library goes and whether it fits, how it
// will be organised and dated, the scan's details, and the ways on to Review or
// straight to the build.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ReviewApplyApi, thumbUrl } from '../api';
import { LibraryFolderCard } from '../components/plan/LibraryFolderCard';
import { OrganizeCard } from '../components/plan/OrganizeCard';
import { DatesCard } from '../components/plan/DatesCard';
import { PlayWhileYouWaitOffer } from '../components/games/PlayOffer';
import { AlbumScene, Mascot, type FaceMood } from '../components/Mascot';
import { EmptyState, ErrorNote, FindsChip, ProgressRide, SparksBurst } from '../components/Widgets';
import { useCountUp } from '../lib/countUp';
import { reducedMotion } from '../lib/motion';
import { findsOf, planFigures, type PlanFigures } from '../lib/planText';
import { CLASS_NAMES, CLASS_NOTES, REVIEW_CLASSES } from '../lib/reviewText';
import { playSound } from '../lib/sound';
import { baseName, formatBytes, formatCount, plural, ProgressEstimator, t } from '../lib/text';
import type { AnalysisModel } from '../models/analysisModel';
import { usePlanAndDatesModel } from '../models/planModel';
import { usePlanSpaceModel } from '../models/planSpaceModel';
import type { ScanModel } from '../models/scanModel';
import type { ClassTotals, ScanSummary } from '../types';
import './plan.css';

const PHASES: Record<string, string> = {
  load: 'Loading the scan',
  assets: 'Pairing Live Photos, RAW files and sidecars',
  exact: 'Finding exact copies',
  candidates: 'Finding look-alikes',
  verdicts: 'Comparing pixels',
  screenshots: 'Spotting screenshots',
  merge: 'Merging dates and places',
  save: 'Saving',
  done: 'Done',
};

const KIND_LABELS: Record<string, string> = { photo: 'Photos', video: 'Videos', sidecar: 'Sidecars', other: 'Other files' };

/** Seconds left of the comparison, from its progress reports while it runs. */
function useComparisonEstimate(model: AnalysisModel): number | null {
  const estimator = useRef(new ProgressEstimator());
  const [left, setLeft] = useState<number | null>(null);
  useEffect(() => {
    const p = model.progress;
    if (!model.running || !p) {
      if (!model.running) estimator.current.reset();
      setLeft(null);
      return;
    }
    setLeft(estimator.current.add(performance.now(), p.phase, p.done, p.total));
  }, [model.progress, model.running]);
  return left;
}

type Figures = PlanFigures;

interface Celebration {
  mood: FaceMood | null;
  sparks: number;
  finds: { key: string; text: string } | null;
  flight: number[];
}

/** The end of a comparison: the mascot's mood, a spark burst, the finds one after
 * another, and thumbnails of the first review class flying across the mascot. */
function useCelebration(analysis: AnalysisModel): Celebration {
  const [mood, setMood] = useState<FaceMood | null>(null);
  const [sparks, setSparks] = useState(0);
  const [finds, setFinds] = useState<{ key: string; text: string } | null>(null);
  const [flight, setFlight] = useState<number[]>([]);
  const wasRunning = useRef(analysis.running);
  // The counts shown when the comparison ended: its own counts are asked for after its
  // end, so the celebration waits for counts other than these.
  const endedWith = useRef<AnalysisModel['counts'] | undefined>(undefined);
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  useEffect(() => {
    if (wasRunning.current && !analysis.running) endedWith.current = analysis.counts;
    wasRunning.current = analysis.running;
    const counts = analysis.counts;
    if (analysis.running || endedWith.current === undefined || !counts || counts === endedWith.current) return;
    endedWith.current = undefined;
    const files = counts.classes.reduce((s, c) => s + c.files, 0);
    const bytes = counts.classes.reduce((s, c) => s + c.bytes, 0);
    if (files === 0) return;
    const later = (ms: number, fn: () => void) => timers.current.push(window.setTimeout(fn, ms));
    setMood(files >= 1000 || bytes >= 1e9 ? 'cheer' : 'perk');
    later(2400, () => setMood(null));
    if (!reducedMotion()) setSparks((k) => k + 1);
    later(350, () => playSound('found'));
    findsOf(counts.classes).slice(0, 4).forEach((find, i) => later(500 + 1300 * i, () => setFinds(find)));
    if (reducedMotion()) return;
    const first = REVIEW_CLASSES.find((c) => (counts.classes.find((x) => x.class === c)?.groups ?? 0) > 0);
    if (!first) return;
    ReviewApplyApi.reviewGroups(first, 0, 4)
      .then((groups) => {
        const ids = groups.flatMap((g) => g.members.map((m) => m.file_id)).slice(0, 8);
        if (ids.length === 0) return;
        setFlight(ids);
        later(1500 + 280 * ids.length, () => setFlight([]));
      })
      .catch(() => {});
  }, [analysis.running, analysis.counts]);
  return { mood, sparks, finds, flight };
}

function HeroBytes({ f, classes }: { f: Figures; classes: readonly ClassTotals[] }) {
  const count = f.provenFiles + f.reviewFiles;
  const shown = useCountUp(count, 700);
  const chips = findsOf(classes).filter((x) => x.key !== 'copies');
  return (
    <div class="plan-card hero">
      <div class="hero-figures">
        <div><strong class="hero-count">{formatCount(shown)}</strong> <span>extra copies found</span></div>
        <div><strong class="hero-size">{formatBytes(f.provenBytes + f.reviewBytes)}</strong> <span>you can get back</span></div>
      </div>
      {chips.length > 0 && <div class="hero-chips">{chips.map((c) => <span class="tag" key={c.key}>{c.text}</span>)}</div>}
      <p class="small-text muted">
        {f.reviewBytes > 0
          ? t('{sure} for sure, from proven copies. Up to {more} more after your quick look.', {
              sure: formatBytes(f.provenBytes),
              more: formatBytes(f.reviewBytes),
            })
          : 'From proven copies. Nothing else needs a look.'}
      </p>
    </div>
  );
}

function PlanStats({ f }: { f: Figures }) {
  const proven = useCountUp(f.provenFiles, 700);
  return (
    <div class="plan-stats-row">
      <div class="plan-card stat-card">
        <strong>{formatCount(proven)}</strong> <span>copies already handled</span>
        <p class="small-text muted">{t('Proven identical, {size} back. No review needed.', { size: formatBytes(f.provenBytes) })}</p>
      </div>
      <div class="plan-card stat-card">
        <strong>{formatCount(f.openGroups)}</strong> <span>groups to glance at</span>
        <p class="small-text muted">{f.openGroups > 0 ? 'Riskiest first. Usually about five minutes.' : 'Nothing needs a look.'}</p>
      </div>
    </div>
  );
}

function StackedCard({ f }: { f: Figures }) {
  return (
    <section class="plan-card stacked" aria-labelledby="stacked-title">
      <h2 id="stacked-title">Stacked for a quick look</h2>
      <ul class="class-rows">
        {f.provenFiles > 0 && (
          <li class="class-row">
            <div class="class-main"><strong>Same file and same photo</strong> <span class="tag ok-tag">Already handled</span></div>
            <span class="class-count">{plural(f.provenFiles, '{n} copy', '{n} copies')}</span>
            <span class="class-bytes">{formatBytes(f.provenBytes)}</span>
          </li>
        )}
        {f.review.map((c) => (
          <li class="class-row">
            <div class="class-main">
              <strong>{CLASS_NAMES[c.class] ?? c.class}</strong>
              <span class="small-text muted">{CLASS_NOTES[c.class] ?? ''}</span>
            </div>
            <span class="class-count">
              {plural(c.groups, '{n} group', '{n} groups')} · {plural(c.files, '{n} file', '{n} files')}
            </span>
            <span class="class-bytes">{formatBytes(c.bytes)}</span>
          </li>
        ))}
      </ul>
      <p class="small-text muted">Nothing is erased. Copies you set aside go to a Set Aside folder inside your new library.</p>
    </section>
  );
}

function ScanDetails(props: { summary: ScanSummary; compareAgain: (() => void) | null }) {
  const s = props.summary.summary;
  const stat = (label: string, n: number, note?: string, warn = false) => (
    <div class={`detail-stat ${warn && n > 0 ? 'warn' : ''}`}>
      <strong>{formatCount(n)}</strong> <span>{label}</span>
      {note && <p class="small-text muted">{note}</p>}
    </div>
  );
  return (
    <details class="plan-card scan-details">
      <summary><h2>Scan details</h2></summary>
      <div class="detail-grid">
        {Object.entries(s.by_kind).map(([kind, n]) => stat(KIND_LABELS[kind] ?? kind, n))}
        {stat('Not downloaded', s.placeholders, 'Cloud placeholders, never opened', true)}
        {stat('Skipped', s.skipped, 'System files and metadata')}
        {stat('Undated', s.undated, 'Photos and videos without any date', true)}
        {stat('Unreadable', s.unreadable, 'Damaged or locked', true)}
        {s.packages > 0 && stat('Library packages', s.packages, 'Photos libraries, not opened')}
        {s.takeout_linked > 0 && stat('Takeout dates linked', s.takeout_linked, 'From the JSON next to each photo')}
      </div>
      <ul class="per-source">
        {Object.entries(s.by_source).map(([path, n]) => (
          <li><span class="source-label" title={path}>{baseName(path)}</span> <span class="muted">{plural(n, '{n} file', '{n} files')}</span></li>
        ))}
      </ul>
      <p class="small-text muted">
        {props.summary.ledger_complete
          ? t('Every file has an outcome in the ledger ({n} files).', { n: formatCount(props.summary.ledger.files) })
          : t('{n} files have no outcome yet. Scan again to finish.', { n: formatCount(props.summary.ledger.missing) })}
      </p>
      {props.compareAgain && (
        <div class="actions"><button type="button" class="button small" onClick={props.compareAgain}>Compare again</button></div>
      )}
    </details>
  );
}

export function PlanScreen(props: {
  scan: ScanModel;
  analysis: AnalysisModel;
  onBack: () => void;
  onReview: () => void;
  onSkip: () => void;
}) {
  const { scan, analysis } = props;
  const left = useComparisonEstimate(analysis);
  const summary = scan.summary?.summary;
  const comparing = analysis.running;
  const counts = analysis.counts;
  const planned = counts != null && !comparing;
  const space = usePlanSpaceModel(planned);
  const plan = usePlanAndDatesModel(planned);
  const party = useCelebration(analysis);
  const files = useCountUp(summary?.files ?? 0, 700);
  if (!summary) {
    return (
      <div class="screen">
        <EmptyState mood="idle" size={130} title="Nothing scanned yet" text="Add your folders and run a scan first.">
          <button type="button" class="button" onClick={props.onBack}>Back to import</button>
        </EmptyState>
      </div>
    );
  }
  if (summary.files === 0 && !comparing) {
    return (
      <div class="screen">
        <EmptyState mood="idle" size={110} title="No photos or videos found"
          text="The scan finished without finding any. Add the folder, disk or Takeout zips your photos are in, then scan again.">
          <button type="button" class="button" onClick={props.onBack}>Back to import</button>
        </EmptyState>
      </div>
    );
  }
  const p = analysis.progress;
  const percent = p && p.total > 0 ? Math.min(100, (p.done / p.total) * 100) : null;
  const f = planFigures(counts?.classes ?? [], space.space);
  const nothingExtra = f.provenFiles + f.reviewFiles === 0;
  const ready = !!space.space?.library_ok && !!space.space?.enough;
  const hasReview = f.reviewGroups > 0;
  return (
    <div class="screen plan-screen">
      <header class="screen-head">
        <div class="head-art">
          {comparing ? (
            <AlbumScene mood="compare" width={150} />
          ) : party.flight.length > 0 ? (
            <div class="flight-scene">
              <AlbumScene mood="sort" width={150} />
              {party.flight.map((id, i) => (
                <img key={id} class="flying" src={thumbUrl(id)} alt="" style={{ animationDelay: `${i * 280}ms` }} />
              ))}
            </div>
          ) : (
            <Mascot mood={party.mood ?? 'happy'} size={84} />
          )}
          {party.sparks > 0 && <SparksBurst key={party.sparks} n={10} />}
        </div>
        <div>
          <h1>{comparing ? 'Looking through your photos…' : "Here's the plan"}</h1>
          <p class="lead">{plural(files, '{n} file found', '{n} files found')} · {formatBytes(summary.bytes_total)}</p>
        </div>
      </header>

      {comparing && (
        <section class="scan-meter" aria-label="Comparison">
          <ProgressRide percent={percent} label="Comparison progress" />
          <div class="meter-row">
            <span>{p ? PHASES[p.phase] ?? p.phase : 'Starting'}</span>
            {p && p.total > 1 && <span>{t('{a} of {b}', { a: formatCount(p.done), b: formatCount(p.total) })}</span>}
            <span class="spacer" />
            <button type="button" class="button small" onClick={() => void analysis.cancel()}>Cancel</button>
          </div>
        </section>
      )}
      <PlayWhileYouWaitOffer secondsLeft={left} percent={percent} running={comparing} done={planned} />
      {analysis.error && (
        <ErrorNote error={analysis.error}>
          <button type="button" class="button small" onClick={() => void analysis.start()}>Try again</button>
        </ErrorNote>
      )}
      {!comparing && !counts && !analysis.error && (
        <section class="scan-done">
          <p>Photos not compared yet.</p>
          <div class="actions"><button type="button" class="button primary" onClick={() => void analysis.start()}>Compare photos</button></div>
        </section>
      )}
      {!comparing && party.finds && <FindsChip message={party.finds} />}
      {planned && (
        <section class="plan-found" aria-label="What was found">
          {nothingExtra ? (
            <div class="plan-card">
              <EmptyState mood="happy" title="No extra copies found"
                text="Every photo here is one of a kind. Your new library will hold them all, sorted by date. Choose a folder for it below." />
            </div>
          ) : (
            <>
              <HeroBytes f={f} classes={counts.classes} />
              <PlanStats f={f} />
            </>
          )}
        </section>
      )}
      {planned && <LibraryFolderCard model={space} />}
      {planned && hasReview && <StackedCard f={f} />}
      {planned && (
        <div class="plan-cards">
          <OrganizeCard model={plan} />
          <DatesCard model={plan} />
        </div>
      )}
      <ScanDetails summary={scan.summary!} compareAgain={planned ? () => void analysis.start() : null} />

      <div class="sticky-actions">
        <button type="button" class="button" onClick={props.onBack}>Back</button>
        <span class="spacer" />
        {planned && !ready && (
          <span class="small-text muted action-hint">
            {space.space?.library ? 'Pick a disk with enough room to build' : 'Choose a library folder to build'}
          </span>
        )}
        {planned && hasReview && (
          <>
            <button type="button" class="button" disabled={!ready} onClick={props.onSkip}>Skip review and keep everything</button>
            <button type="button" class="button primary large glow" onClick={props.onReview}>Review the rest</button>
          </>
        )}
        {planned && !hasReview && (
          <button type="button" class={`button primary large ${ready ? 'glow' : ''}`} disabled={!ready} onClick={props.onSkip}>
            Build my library
          </button>
        )}
      </div>
    </div>
  );
}
