// The safe-to-erase checklist: per source the gate's three checks with the reason of each,
// the read-back of the library on demand, and the backup card that makes and checks the
// second copy. It follows the backup's events while open; a backup keeps running when it
// closes, and reopening shows it again through backup_status.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { LeaveCloudApi, listen, ReviewApplyApi } from '../../api';
import { humanizeError } from '../../lib/errorText';
import { checksPassed, GATE_CHECKS, passesAll, shortWhen } from '../../lib/eraseText';
import { reducedMotion } from '../../lib/motion';
import { playSound } from '../../lib/sound';
import { readKey } from '../../lib/storage';
import { baseName, formatCount, plural, t } from '../../lib/text';
import { useAlive } from '../../models/alive';
import type { GateModel } from '../../models/gateModel';
import type { BackupDone, BackupProgress, BackupRecord, BackupTargetCheck, SourceGate } from '../../types';
import { CheckIcon, CloudIcon, DiskIcon, FolderIcon, ZipIcon } from '../Icons';
import { Mascot } from '../Mascot';
import { EmptyState, SparksBurst } from '../Widgets';
import { BackupCard } from './BackupCard';
import './erase.css';

const KIND_ICONS: Record<string, typeof FolderIcon> = {
  folder: FolderIcon,
  disk: DiskIcon,
  takeout_zip: ZipIcon,
  takeout_folder: FolderIcon,
  amazon: CloudIcon,
  icloud: CloudIcon,
};

/** The name people know their file manager by. */
function fileManagerName(): string {
  return /Windows/.test(navigator.userAgent) ? 'File Explorer' : 'file manager';
}

interface Toast {
  text: string;
  bad: boolean;
}

export function SafeToEraseScreen(props: { gate: GateModel; onBack: () => void }) {
  const alive = useAlive();
  const gate = props.gate.gate;
  const [target, setTarget] = useState<BackupTargetCheck | null>(null);
  const [progress, setProgress] = useState<BackupProgress | null>(null);
  const [records, setRecords] = useState<BackupRecord[]>([]);
  const [error, setError] = useState<unknown>(null);
  const [toast, setToast] = useState<Toast | null>(null);
  // Sources whose sparks have played during this opening.
  const cheered = useRef(new Set<number>());

  const show = (text: string, bad = false) => setToast({ text, bad });
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => alive.current && setToast(null), 2600);
    return () => clearTimeout(timer);
  }, [toast]);

  const loadRecords = () =>
    LeaveCloudApi.backupRecords()
      .then((r) => alive.current && setRecords(r))
      .catch(() => {});

  useEffect(() => {
    props.gate.refresh();
    void loadRecords();
    LeaveCloudApi.backupStatus()
      .then((p) => alive.current && p && setProgress(p))
      .catch(() => {});
    const stored = readKey('lu.backupFolder');
    if (stored) {
      LeaveCloudApi.backupCheckTarget(stored)
        .then((c) => alive.current && setTarget(c))
        .catch(() => {});
    }
    const offProgress = listen('backup-progress', (p) => setProgress(p));
    const offDone = listen('backup-done', (d: BackupDone) => {
      void loadRecords();
      if (d.cancelled) {
        setProgress(null);
        show('Stopped. Nothing in the backup was replaced.');
        playSound('putback');
        return;
      }
      const ok = d.record?.result === 'ok';
      setProgress((p) => (p ? { ...p, state: ok ? 'done' : 'failed' } : p));
      if (ok) {
        show(d.kind === 'verify' ? 'Backup checked: every file matches' : 'Second copy made and checked');
        playSound('scan-done');
      } else {
        setError(d.error ?? "Some files in the backup don't match. See the latest run below.");
        playSound('error');
      }
    });
    return () => {
      offProgress();
      offDone();
    };
  }, []);

  const sources = gate?.sources ?? [];
  const safeCount = sources.filter(passesAll).length;
  const fresh = sources.filter((s) => passesAll(s) && !cheered.current.has(s.source_id));
  useEffect(() => {
    if (fresh.length === 0) return;
    for (const s of fresh) cheered.current.add(s.source_id);
    playSound('levelup');
  }, [fresh.map((s) => s.source_id).join(',')]);

  return (
    <div class="screen erase-screen">
      <header class="erase-head">
        <Mascot mood={gate?.safe ? 'cheer' : 'idle'} size={72} />
        <div>
          <h1>Safe to erase?</h1>
          <p class="muted">
            Three checks per source before you reuse a disk or cancel a cloud plan. Lumbra never erases anything; it
            tells you when it would be safe.
          </p>
          {sources.length > 0 && (
            <p class="erase-count">
              {plural(sources.length, '{a} of {n} source safe to erase', '{a} of {n} sources safe to erase', {
                a: formatCount(safeCount),
              })}
            </p>
          )}
        </div>
      </header>
      <div class="erase-columns">
        <div class="erase-sources">
          {!gate ? (
            <div class="erase-wait"><Mascot mood="busy" size={72} /></div>
          ) : sources.length === 0 ? (
            <EmptyState compact mood="idle" title="No sources yet"
              text="Add the folders, disks or exports you want to retire, then build your library. Each one gets its own checklist here." />
          ) : (
            sources.map((s) => <SourceGateCard key={s.source_id} source={s} onRefused={(text) => show(text, true)} />)
          )}
        </div>
        <div class="erase-side">
          <ReadBackCard onDone={props.gate.refresh} setError={setError} />
          <BackupCard state={{ target, progress, records, error }} setTarget={setTarget} setProgress={setProgress}
            setError={setError} />
        </div>
      </div>
      <div class="sticky-actions">
        <button type="button" class="button" onClick={props.onBack}>Back</button>
      </div>
      {toast && (
        <div class="toasts" aria-live="polite">
          <div class={`toast ${toast.bad ? 'erase-toast-bad' : ''}`}>{toast.text}</div>
        </div>
      )}
    </div>
  );
}

/** The read-back check of the whole library; a failure shows in the backup card's box. */
function ReadBackCard(props: { onDone: () => void; setError: (e: unknown) => void }) {
  const alive = useAlive();
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<{ files: number; problems: number } | null>(null);
  const run = async () => {
    props.setError(null);
    setResult(null);
    setRunning(true);
    playSound('scan-start');
    try {
      const r = await ReviewApplyApi.runVerify();
      if (!alive.current) return;
      setResult(r);
      playSound(r.problems === 0 ? 'scan-done' : 'error');
      props.onDone();
    } catch (e) {
      if (!alive.current) return;
      props.setError(e);
      playSound('error');
    } finally {
      if (alive.current) setRunning(false);
    }
  };
  const good = result != null && result.problems === 0;
  return (
    <section class="card readback-card" aria-label="Read the library back">
      <div class="verify-head">
        <h2>Read the library back</h2>
        <span class="spacer" />
        <button type="button" class="button" disabled={running} onClick={() => void run()}>
          {running ? 'Checking…' : 'Run verify'}
        </button>
      </div>
      <p class={result ? (good ? 'ok-ink' : 'warn-ink') : 'muted'}>
        {result
          ? good
            ? t('All {n} files read back and match.', { n: formatCount(result.files) })
            : "Some files didn't match. Keep your sources until this is fixed."
          : 'Reads every file in the new library back and checks it against your sources.'}
      </p>
    </section>
  );
}

function SourceGateCard(props: { source: SourceGate; onRefused: (text: string) => void }) {
  const s = props.source;
  const Icon = KIND_ICONS[s.source_kind] ?? FolderIcon;
  const name = baseName(s.source_path);
  const passed = checksPassed(s);
  const all = passesAll(s);
  const sparks = useMemo(() => (all && !reducedMotion() ? 22 : 0), [all]);
  const fm = fileManagerName();
  const reveal = async () => {
    playSound('tick');
    try {
      await LeaveCloudApi.revealInFinder(s.source_path);
    } catch (e) {
      props.onRefused(humanizeError(e).text);
    }
  };
  return (
    <article class={`card gate-card ${all ? 'is-safe' : ''}`} aria-label={name}>
      <div class="gate-card-head">
        <Icon size={22} class="source-icon" />
        <div class="gate-card-name">
          <strong>{name}</strong>
          <code class="muted">{s.source_path}</code>
        </div>
        <span class={`gate-pill ${all ? 'is-ok' : ''}`}>
          {all ? 'All 3 checks passed' : t('{n} of 3 checks passed', { n: passed })}
        </span>
      </div>
      <ol class="gate-checks">
        {GATE_CHECKS.map((c, i) => {
          const item = s.items.find((it) => it.id === c.id);
          const ok = item?.pass === true;
          return (
            <li key={c.id} class={`gate-check ${ok ? 'is-pass' : ''}`} style={{ '--delay': `${i * 180}ms` }}>
              <span class="gate-tick" aria-hidden="true">{ok && <CheckIcon size={14} />}</span>
              <div>
                <strong>{c.title}</strong>
                <span class="sr-only">{ok ? ' (passed)' : ' (not yet)'}</span>
                {item && (
                  <p class="small-text muted">
                    {item.reason}
                    {item.at != null && ` · ${shortWhen(item.at)}`}
                  </p>
                )}
              </div>
            </li>
          );
        })}
      </ol>
      {all ? (
        <div class="gate-safe">
          <div class="gate-safe-mascot">
            <Mascot mood="cheer" size={56} />
            <SparksBurst n={sparks} x={50} y={50} />
          </div>
          <div>
            <h3>{t('Safe to erase {name}', { name })}</h3>
            <p class="small-text">
              Every file from it is accounted for, your new library was read back and matches, and a checked second
              copy sits on another disk. You no longer need this source to keep your photos.
            </p>
            <p class="small-text muted">
              {t("Lumbra never erases anything itself. When you're ready, empty or reuse the disk yourself in {fm}.", { fm })}
            </p>
            <button type="button" class="button small" onClick={() => void reveal()}>{t('Show in {fm}', { fm })}</button>
          </div>
        </div>
      ) : (
        s.explanation && <p class="gate-why warn-ink">{s.explanation}</p>
      )}
    </article>
  );
}

