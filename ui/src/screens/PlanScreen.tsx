// The Plan step, as far as the way to Review goes: the comparison while it runs (with
// the games offered during a long wait), its error, the start when nothing was compared,
// the groups that need a look, and the way on to Review. The library folder, the layout
// and the dates of the plan are not part of the page yet, and the screen says so.
import { useEffect, useRef, useState } from 'preact/hooks';
import { AlbumScene, Mascot } from '../components/Mascot';
import { EmptyState, ErrorNote, ProgressRide } from '../components/Widgets';
import { PlayWhileYouWaitOffer } from '../components/games/PlayOffer';
import { REVIEW_CLASSES, PROVEN_CLASSES } from '../lib/reviewText';
import { formatBytes, formatCount, plural, ProgressEstimator, t } from '../lib/text';
import type { AnalysisModel } from '../models/analysisModel';
import type { ScanModel } from '../models/scanModel';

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

export function PlanScreen(props: { scan: ScanModel; analysis: AnalysisModel; onBack: () => void; onReview: () => void }) {
  const { scan, analysis } = props;
  const left = useComparisonEstimate(analysis);
  const summary = scan.summary?.summary;
  const comparing = analysis.running;
  const counts = analysis.counts;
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
  const review = REVIEW_CLASSES.map((c) => counts?.classes.find((x) => x.class === c)).filter((c) => c && c.groups > 0);
  const reviewGroups = review.reduce((sum, c) => sum + c!.groups, 0);
  const proven = PROVEN_CLASSES.reduce((sum, c) => sum + (counts?.classes.find((x) => x.class === c)?.files ?? 0), 0);
  const planned = counts != null && !comparing;
  return (
    <div class="screen plan-screen">
      <header class="screen-head">
        <div class="head-art">{comparing ? <AlbumScene mood="compare" width={150} /> : <Mascot mood="happy" size={84} />}</div>
        <div>
          <h1>{comparing ? 'Looking through your photos…' : "Here's the plan"}</h1>
          <p class="lead">{plural(summary.files, '{n} file found', '{n} files found')} · {formatBytes(summary.bytes_total)}</p>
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
      {planned && (
        <section class="scan-done plan-stats" aria-label="What was found">
          <div class="stat">
            <strong>{formatCount(proven)}</strong> <span>copies already handled</span>
          </div>
          <div class="stat">
            <strong>{formatCount(reviewGroups)}</strong> <span>groups to glance at</span>
            <p class="muted small-text">{reviewGroups > 0 ? 'Riskiest first. Usually about five minutes.' : 'Nothing needs a look.'}</p>
          </div>
          <p class="muted small-text">The library folder, its layout and its dates are not ready yet in this version of the plan.</p>
        </section>
      )}

      <div class="sticky-actions">
        <button type="button" class="button" onClick={props.onBack}>Back</button>
        <span class="spacer" />
        {planned && reviewGroups > 0 && (
          <button type="button" class="button primary large glow" onClick={props.onReview}>Review the rest</button>
        )}
      </div>
    </div>
  );
}
