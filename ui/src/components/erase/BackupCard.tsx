// The second copy: a folder on another disk checked by the native side, the copy with
// read-back or the check of an existing backup, their progress, and the earlier runs.
// The progress and records live in the checklist, which follows the backup's events.
import { useState } from 'preact/hooks';
import { LeaveCloudApi, openDialog } from '../../api';
import { backupError, errorString } from '../../lib/errorText';
import { backupDoing, backupPercent, freshProgress, problemsText, recordOutcome, shortWhen } from '../../lib/eraseText';
import { playSound } from '../../lib/sound';
import { writeKey } from '../../lib/storage';
import { formatBytes, formatCount, t, timeLeftWords } from '../../lib/text';
import { useAlive } from '../../models/alive';
import type { BackupProgress, BackupRecord, BackupTargetCheck } from '../../types';
import { CheckIcon, WarningIcon } from '../Icons';
import { ErrorNote, ProgressRide } from '../Widgets';

export interface BackupState {
  target: BackupTargetCheck | null;
  progress: BackupProgress | null;
  records: BackupRecord[];
  error: unknown;
}

export function BackupCard(props: {
  state: BackupState;
  setTarget: (t: BackupTargetCheck) => void;
  setProgress: (p: BackupProgress | null) => void;
  setError: (e: unknown) => void;
}) {
  const alive = useAlive();
  const { target, progress, records, error } = props.state;
  const [starting, setStarting] = useState(false);
  const running = progress?.state === 'running';

  const choose = async () => {
    let folder: string | null = null;
    try {
      const picked = await openDialog({ directory: true, multiple: false });
      folder = Array.isArray(picked) ? (picked[0] ?? null) : picked;
      if (!folder || !alive.current) return;
      const answer = await LeaveCloudApi.backupCheckTarget(folder);
      if (!alive.current) return;
      props.setTarget(answer);
      if (answer.ok) writeKey('lu.backupFolder', answer.folder);
      playSound(answer.ok ? 'found' : 'error');
    } catch (e) {
      if (!alive.current) return;
      if (folder) props.setTarget({ folder, ok: false, refused: errorString(e) });
      else props.setError(e);
      playSound('error');
    }
  };

  const start = async (kind: 'create' | 'verify') => {
    if (!target) return;
    props.setError(null);
    setStarting(true);
    // Shown before asking, so that the run's own reports, which a small backup can send
    // before the start has answered, come after it and stand.
    const before = progress;
    props.setProgress(freshProgress(kind));
    try {
      await (kind === 'create' ? LeaveCloudApi.startBackup(target.folder) : LeaveCloudApi.startBackupVerify(target.folder));
      if (!alive.current) return;
      playSound('scan-start');
    } catch (e) {
      if (!alive.current) return;
      props.setProgress(before);
      props.setError(e);
      playSound('error');
    } finally {
      if (alive.current) setStarting(false);
    }
  };

  const cancel = async () => {
    try {
      await LeaveCloudApi.cancelBackup();
      playSound('putback');
    } catch (e) {
      if (alive.current) props.setError(e);
    }
  };

  return (
    <section class="card backup-card" aria-label="Your second copy">
      <h2>Your second copy</h2>
      <p class="muted">
        A copy of the new library on another disk or a NAS. Each file is read back after it's copied. Nothing in the
        backup folder is ever replaced.
      </p>
      <div class="backup-target">
        <button type="button" class="button" disabled={running || starting} onClick={() => void choose()}>
          {target ? 'Choose another folder' : 'Choose backup folder'}
        </button>
        {target && (
          <div class="backup-target-line">
            <code>{target.folder}</code>
            {target.ok ? (
              <span class="ok-ink"><CheckIcon size={14} /> Good spot for your second copy.</span>
            ) : (
              <span class="warn-ink"><WarningIcon size={14} /> {backupError(target.refused ?? '').text}</span>
            )}
          </div>
        )}
      </div>
      {target?.ok && !running && (
        <div class="actions">
          <button type="button" class="button primary" disabled={starting} onClick={() => void start('create')}>
            Make my second copy
          </button>
          <button type="button" class="button" disabled={starting} onClick={() => void start('verify')}>
            Check my existing backup
          </button>
        </div>
      )}
      {progress && <BackupProgressView progress={progress} onCancel={() => void cancel()} />}
      <ErrorNote error={error} small map={backupError} />
      {records.length === 0 && !progress && (
        <p class="muted small-text">
          No second copy yet. Choose a folder on another disk or a NAS, and I'll make one and check it.
        </p>
      )}
      {records.length > 0 && <EarlierRuns records={records.slice(0, 8)} />}
    </section>
  );
}

function BackupProgressView(props: { progress: BackupProgress; onCancel: () => void }) {
  const p = props.progress;
  const label = p.kind === 'verify' ? 'Checking the backup' : 'Making the second copy';
  return (
    <div class={`backup-progress is-${p.state}`}>
      <ProgressRide percent={backupPercent(p)} label={label} />
      <div class="backup-progress-row small-text">
        <strong>{backupDoing(p)}</strong>
        <span>{t('{a} of {b} files', { a: formatCount(p.done_files), b: formatCount(p.total_files) })}</span>
        <span>{t('{a} of {b}', { a: formatBytes(p.done_bytes), b: formatBytes(p.total_bytes) })}</span>
        {p.problems > 0 && <span class="warn-ink">{problemsText(p.problems)}</span>}
        {p.state === 'running' && <span class="muted">{timeLeftWords(p.eta_secs)}</span>}
        <span class="spacer" />
        {p.state === 'running' && (
          <button type="button" class="button small" onClick={props.onCancel}>Cancel</button>
        )}
      </div>
    </div>
  );
}

function EarlierRuns(props: { records: BackupRecord[] }) {
  return (
    <div class="backup-runs">
      <h3>Earlier runs</h3>
      <ul>
        {props.records.map((r) => (
          <li key={r.id} class={`backup-run is-${r.result}`}>
            <span class="backup-run-icon" aria-hidden="true">
              {r.result === 'ok' ? <CheckIcon size={16} /> : <WarningIcon size={16} />}
            </span>
            <div class="backup-run-body">
              <strong>{r.kind === 'verify' ? 'Checked' : 'Copied'} · {shortWhen(r.finished_at)}</strong>
              <code>{r.path}</code>
              <span class={r.result === 'failed' ? 'warn-ink' : 'muted'}>{recordOutcome(r)}</span>
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}
