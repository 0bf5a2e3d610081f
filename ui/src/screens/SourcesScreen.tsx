// The Import step: the sources of the job, adding folders and Takeout zips, and the
// scan with its live meter, milestones, estimate and summary.
import { useEffect, useRef, useState } from 'preact/hooks';
import { EarlierWorkNote } from '../components/EarlierWorkNote';
import { LeaveCloudEntryCard } from '../components/cloud/LeaveCloudEntryCard';
import { CloudIcon, DiskIcon, FolderIcon, LockIcon, PlusIcon, ZipIcon } from '../components/Icons';
import { AlbumScene, Mascot } from '../components/Mascot';
import { offerShown, PlayWhileYouWaitOffer } from '../components/games/PlayOffer';
import { EmptyState, ErrorNote, FindsChip, ProgressRide, SparksBurst } from '../components/Widgets';
import type { AnalysisModel } from '../models/analysisModel';
import type { CloudService } from '../models/leaveCloudState';
import type { ScanModel } from '../models/scanModel';
import { CarriedNote } from '../components/review/CarriedNote';
import { reducedMotion } from '../lib/motion';
import { baseName, formatBytes, formatCount, milestone, plural, t, timeLeftWords } from '../lib/text';
import type { ScanProgress, SourceEntry, SourceKind } from '../types';
import './sources.css';

const KINDS: Record<SourceKind, { label: string; Icon: typeof FolderIcon }> = {
  folder: { label: 'Folder', Icon: FolderIcon },
  disk: { label: 'Disk', Icon: DiskIcon },
  takeout_zip: { label: 'Google Takeout zips', Icon: ZipIcon },
  takeout_folder: { label: 'Google Takeout folder', Icon: FolderIcon },
  amazon: { label: 'Amazon Photos', Icon: CloudIcon },
  icloud: { label: 'iCloud', Icon: CloudIcon },
};

const FILES_STEP = 1000;
const BYTES_STEP = 1e9;

function SourceRow({ source }: { source: SourceEntry }) {
  const kind = KINDS[source.kind] ?? KINDS.folder;
  const counts = [
    source.files > 0 && <span>{plural(source.files, '{n} file', '{n} files')}</span>,
    source.placeholders > 0 && <span class="warn-ink">{t('{n} not downloaded', { n: formatCount(source.placeholders) })}</span>,
    source.packages > 0 && <span>{plural(source.packages, '{n} library package', '{n} library packages')}</span>,
  ].filter(Boolean);
  return (
    <li class="source-row">
      <kind.Icon size={22} class="source-icon" />
      <div class="source-main">
        <div class="source-name">
          <span class="name">{baseName(source.path)}</span>
          <span class="tag">{kind.label}</span>
          {source.read_only && (
            <span class="tag" title="Cloud-synced or holds a library package: only ever read">
              <LockIcon size={12} /> Read-only
            </span>
          )}
        </div>
        <div class="source-path mono" title={source.path}>{source.path}</div>
        {counts.length > 0 && <div class="source-counts">{counts}</div>}
      </div>
    </li>
  );
}

/** The milestone text of a new progress report, bytes after files; null when none. */
function milestoneText(prev: ScanProgress | null, next: ScanProgress): string | null {
  let text: string | null = null;
  const files = milestone(prev?.files_seen ?? 0, next.files_seen, FILES_STEP);
  if (files != null) text = t('{n} files found!', { n: formatCount(files) });
  const bytes = milestone(prev?.bytes_seen ?? 0, next.bytes_seen, BYTES_STEP);
  if (bytes != null) text = t('{n} GB looked through', { n: formatCount(bytes / 1e9) });
  return text;
}

/** The bar's percent: bytes seen of the total once the total is known; none (an
 * indeterminate bar) while scanning without one; 0 otherwise. */
export function scanPercent(p: ScanProgress | null, running: boolean): number | null {
  const total = p?.bytes_total ?? null;
  if (total != null && p) return Math.min(100, (p.bytes_seen / Math.max(1, total)) * 100);
  return running ? null : 0;
}

function ScanMeter({ model, finds }: { model: ScanModel; finds: { key: string; text: string } | null }) {
  const box = useRef<HTMLElement>(null);
  const p = model.progress;
  // On a short window the meter sits below the sources: bring it into view as a scan
  // starts, and again when the offer to play appears above it and pushes it down.
  const offered = offerShown(p?.eta_secs ?? null, model.running, false);
  useEffect(() => {
    if (model.running) box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [model.running, offered]);
  const total = p?.bytes_total ?? null;
  const percent = scanPercent(p, model.running);
  const complete = model.summary?.summary.complete ?? true;
  return (
    <section ref={box} class="scan-meter" aria-label="Scan">
      <ProgressRide percent={percent} label="Scan progress" />
      {model.running && <FindsChip message={finds} />}
      {p && (
        <div class="meter-row">
          <span>{t('{a} files seen, {b} read', { a: formatCount(p.files_seen), b: formatCount(p.files_read) })}</span>
          <span>{total != null ? t('{a} of {b}', { a: formatBytes(p.bytes_seen), b: formatBytes(total) }) : formatBytes(p.bytes_read)}</span>
          {p.read_rate > 0 && <span>{formatBytes(Math.round(p.read_rate))}/s</span>}
          <span class="time-left">{model.running ? timeLeftWords(p.eta_secs) : 'Stopped'}</span>
        </div>
      )}
      {model.running && p?.current_source && (
        <p class="muted reading">{t('Reading {name}', { name: baseName(p.current_source) })}</p>
      )}
      {!model.running && model.summary && !complete && (
        <p class="muted">Stopped early. Scan again to pick up where it left off.</p>
      )}
    </section>
  );
}

function ScanDone({ model, analysis }: { model: ScanModel; analysis: AnalysisModel }) {
  const s = model.summary?.summary;
  // After a failure the error is the news; the summary of an earlier scan would mislead.
  if (model.running || model.error || !s || !s.complete || s.files === 0) return null;
  const media = Math.max(0, s.files - s.skipped - s.unreadable);
  return (
    <section class="scan-done" aria-label="Scan summary">
      <h2>{plural(media, 'Found {n} photo or video', 'Found {n} photos and videos')}</h2>
      <p class="muted">
        {t('{size} in {sources}.', {
          size: formatBytes(s.bytes_total),
          sources: plural(model.sources.length, '{n} source', '{n} sources'),
        })}
        {s.skipped > 0 && ' ' + plural(s.skipped, '{n} other file was left alone.', '{n} other files were left alone.')}
        {s.unreadable > 0 &&
          ' ' + plural(s.unreadable, "{n} file couldn't be read.", "{n} files couldn't be read.") +
            ' If a disk was unplugged or a folder moved, put it back and scan again.'}
      </p>
      {!analysis.running && <CarriedNote summary={analysis.counts?.summary} />}
    </section>
  );
}

export function SourcesScreen({ model, analysis, onPlan, onLeave }: {
  model: ScanModel;
  analysis: AnalysisModel;
  onPlan: () => void;
  onLeave: (service: CloudService) => void;
}) {
  const prev = useRef<ScanProgress | null>(null);
  const [finds, setFinds] = useState<{ key: string; text: string } | null>(null);
  const [burst, setBurst] = useState(0);

  useEffect(() => {
    const next = model.progress;
    if (!next) {
      prev.current = null;
      setFinds(null);
      return;
    }
    if (model.running) {
      const text = milestoneText(prev.current, next);
      if (text) {
        setFinds({ key: text, text });
        setBurst((n) => n + 1);
      }
    }
    prev.current = next;
  }, [model.progress]);

  const scanning = model.running;
  const summary = model.summary;
  const emptyResult = !scanning && summary?.summary.complete && summary.summary.files === 0;

  return (
    <div class="screen sources-screen">
      <header class="screen-head">
        <div class="head-art">
          {scanning ? <AlbumScene mood="scan" width={150} /> : <Mascot mood={summary ? 'happy' : 'wave'} size={84} boop />}
          {burst > 0 && <SparksBurst key={burst} n={reducedMotion() ? 0 : 10} />}
        </div>
        <div>
          <h1>Bring your photos home</h1>
          <p class="lead">Add folders, disks, Google Takeout zips and Amazon or iCloud exports. Nothing is changed.</p>
        </div>
        {/* A row of its own below the head; beside it in a short window (cloud.css). */}
        {!scanning && <LeaveCloudEntryCard onLeave={onLeave} />}
      </header>

      {/* Said until a scan starts to rebuild the records. */}
      {!scanning && !summary && <EarlierWorkNote />}

      <PlayWhileYouWaitOffer secondsLeft={scanning ? model.progress?.eta_secs ?? null : null}
        percent={scanPercent(model.progress, false)} running={scanning} done={!scanning && summary != null} />

      <section class="sources" aria-label="Sources">
        {model.sources.length === 0 ? (
          <EmptyState mood="wave" compact
            text="No photos added yet. Add a folder, a disk or your Google Takeout zips, and I'll start looking." />
        ) : (
          <ul class="source-list">
            {model.sources.map((s) => <SourceRow key={s.id} source={s} />)}
          </ul>
        )}
      </section>

      <div class="actions">
        <button type="button" class="button" disabled={scanning} onClick={model.addFolders}>
          <PlusIcon size={16} /> Add folder
        </button>
        <button type="button" class="button" disabled={scanning} onClick={model.addZips}>
          <PlusIcon size={16} /> Add Takeout zip
        </button>
        <span class="spacer" />
        {/* After a scan the way on is the plan; scanning again is the lesser choice. */}
        {scanning ? (
          <button type="button" class="button large" onClick={model.cancel}>Cancel</button>
        ) : (
          <button type="button" class={`button large ${summary ? '' : 'primary'}`} disabled={model.sources.length === 0}
            onClick={model.start}>
            {summary ? 'Scan again' : 'Scan'}
          </button>
        )}
        {!scanning && summary && (
          <button type="button" class="button primary large" onClick={onPlan}>See the plan</button>
        )}
      </div>

      <ErrorNote error={model.error} />

      {emptyResult && (
        <EmptyState mood="idle" title="No photos or videos found"
          text="I looked through every source and found nothing to bring home. Check that you picked the right folder, or add another one.">
          <button type="button" class="button" onClick={model.addFolders}>Add another folder</button>
        </EmptyState>
      )}

      {(scanning || model.progress) && <ScanMeter model={model} finds={finds} />}
      <ScanDone model={model} analysis={analysis} />
    </div>
  );
}
