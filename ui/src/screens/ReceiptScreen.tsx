// The Done step: the storage receipt of the finished build, the tidy-up that shows the
// space won back, the verify card that reads the whole library back on demand, and below
// them the after-build section.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { ReviewApplyApi, ScanApi } from '../api';
import { useCountUp } from '../lib/countUp';
import { AfterBuildSection } from '../components/after/AfterBuildSection';
import { TidyUpCelebration } from '../components/build/TidyUp';
import { CheckIcon, WarningIcon } from '../components/Icons';
import { Mascot } from '../components/Mascot';
import { EmptyState, ErrorNote, SparksBurst } from '../components/Widgets';
import { receiptChips, verifyGood, verifyLine, type VerifyCounts } from '../lib/buildText';
import { fileManagerName } from '../lib/cardText';
import { asFailure, type Failure } from '../lib/errorText';
import { reducedMotion } from '../lib/motion';
import { playSound } from '../lib/sound';
import { formatBytes, formatCountUS, t } from '../lib/text';
import { useAlive } from '../models/alive';
import type { ApplyModel } from '../models/applyModel';
import type { GateStatus, Receipt, SourceEntry } from '../types';
import './build.css';

function Line(props: { label: string; n: number }) {
  const n = useCountUp(props.n, 1000, 0);
  return (
    <div class="receipt-line">
      <span>{props.label}</span>
      <span class="receipt-dots" aria-hidden="true" />
      <strong>{formatCountUS(n)}</strong>
    </div>
  );
}

function ReceiptCard(props: { receipt: Receipt; chips: string[] }) {
  const r = props.receipt;
  const sparks = useMemo(() => (reducedMotion() ? 0 : 26), []);
  const extra = useCountUp(r.proven_copies + r.set_aside, 1000, 0);
  return (
    <article class="receipt" aria-label="Storage receipt">
      <div class="receipt-head">
        <div class="receipt-mascot">
          <Mascot mood="cheer" size={64} />
          <SparksBurst n={sparks} x={50} y={50} />
        </div>
        <div>
          <h2>Storage receipt</h2>
          <p class="muted small-text">Lumbra</p>
        </div>
      </div>
      <Line label="Files in" n={r.files_in} />
      <Line label="Kept in your library" n={r.kept} />
      <Line label="Copies set aside" n={r.set_aside} />
      <Line label="Proven copies, not needed" n={r.proven_copies} />
      <hr />
      <div class="receipt-hero">
        <div>
          <strong>{formatCountUS(extra)}</strong>
          <span>extra copies found</span>
        </div>
        <div>
          <strong>{formatBytes(r.bytes_freed)}</strong>
          <span>you can get back</span>
        </div>
      </div>
      <p class="small-text muted">
        Your originals are untouched. The extra copies are set aside, so the space is yours whenever you choose.
      </p>
      {props.chips.length > 0 && (
        <div class="receipt-chips">
          {props.chips.map((c) => <span key={c} class="tag">{c}</span>)}
        </div>
      )}
      <p class={`receipt-complete ${r.lost === 0 ? 'ok-ink' : 'warn-ink'}`}>
        {r.lost === 0 ? <CheckIcon size={16} /> : <WarningIcon size={16} />}
        {t('All {n} files accounted for · {lost} lost', { n: formatCountUS(r.accounted), lost: formatCountUS(r.lost) })}
      </p>
      <p class="small-text muted">
        {t('Library {a} · Set Aside {b}', { a: formatBytes(r.bytes_library), b: formatBytes(r.bytes_recovery) })}
      </p>
    </article>
  );
}

/** The read-back check on demand, with the last result; `error` also carries the
 * failures of the screen's two opens, which show here. */
function VerifyCard(props: { receipt: Receipt; model: ApplyModel; error: Failure | null; setError: (e: Failure | null) => void }) {
  const alive = useAlive();
  const [check, setCheck] = useState<VerifyCounts | null>(null);
  const [checking, setChecking] = useState(false);
  const shown = check ?? props.receipt.last_check;
  const good = shown != null && verifyGood(shown);

  const runVerify = async () => {
    props.setError(null);
    setChecking(true);
    playSound('scan-start');
    try {
      const result = await ReviewApplyApi.runVerify();
      if (!alive.current) return;
      setCheck(result);
      playSound(verifyGood(result) ? 'scan-done' : 'error');
      await props.model.loadReceipt();
    } catch (e) {
      if (!alive.current) return;
      props.setError(asFailure(e));
      playSound('error');
    } finally {
      if (alive.current) setChecking(false);
    }
  };

  return (
    <section class={`verify-card ${shown ? (good ? 'is-good' : 'is-bad') : ''}`} aria-label="Verify">
      <div class="verify-head">
        <h2>{props.receipt.verified && (shown == null || good) ? 'Verified' : 'Check it yourself'}</h2>
        <span class="spacer" />
        <button type="button" class="button" disabled={checking} onClick={() => void runVerify()}>
          {checking ? 'Checking…' : 'Run verify'}
        </button>
      </div>
      <p class={`verify-line ${shown ? (good ? 'ok-ink' : 'warn-ink') : 'muted'}`}>
        {shown && (good ? <CheckIcon size={18} /> : <WarningIcon size={18} />)}
        <span>{shown ? verifyLine(shown) : 'Reads every file in the new library back and checks it against your sources.'}</span>
      </p>
      <ErrorNote error={props.error} small />
    </section>
  );
}

export function ReceiptScreen(props: {
  model: ApplyModel;
  sources: SourceEntry[];
  gate: GateStatus | null;
  onStartOver: () => void;
  onChecklist: () => void;
}) {
  const { model } = props;
  const alive = useAlive();
  const [asked, setAsked] = useState(model.receipt != null);
  const [chips, setChips] = useState<string[]>([]);
  const [error, setError] = useState<Failure | null>(null);

  useEffect(() => {
    if (!model.receipt) void model.loadReceipt().finally(() => alive.current && setAsked(true));
    ScanApi.analysisCounts()
      .then((c) => alive.current && setChips(c ? receiptChips(c.classes) : []))
      .catch(() => {});
    const timer = setTimeout(() => playSound('levelup'), 500);
    return () => clearTimeout(timer);
  }, []);

  const receipt = model.receipt;
  if (!receipt) {
    if (!asked) {
      return (
        <div class="screen build-wait">
          <Mascot mood="busy" size={110} />
          <p class="muted">Printing your receipt…</p>
        </div>
      );
    }
    return (
      <div class="screen">
        <EmptyState mood="idle" size={96} title="No library built yet"
          text="Your receipt shows up here once your new library is built. Start by adding your photos.">
          <button type="button" class="button primary" onClick={props.onStartOver}>Add your photos</button>
        </EmptyState>
      </div>
    );
  }
  const open = async (call: () => Promise<unknown>) => {
    playSound('tick');
    setError(null);
    try {
      await call();
    } catch (e) {
      if (alive.current) setError(asFailure(e));
    }
  };
  return (
    <div class="screen receipt-screen">
      <div class="receipt-row">
        <ReceiptCard receipt={receipt} chips={chips} />
        <div class="receipt-side">
          <TidyUpCelebration bytesFreed={receipt.bytes_freed} />
          <VerifyCard receipt={receipt} model={model} error={error} setError={setError} />
        </div>
      </div>
      <AfterBuildSection sources={props.sources} gate={props.gate} onChecklist={props.onChecklist} />
      <div class="sticky-actions receipt-actions">
        <button type="button" class="button" onClick={() => void open(ReviewApplyApi.openLibrary)}>
          {t('Open library in {fm}', { fm: fileManagerName(navigator.userAgent) })}
        </button>
        <button type="button" class="button" onClick={() => void open(ReviewApplyApi.openManifest)}>View manifest</button>
        <span class="spacer" />
        <button type="button" class="button" onClick={props.onStartOver}>Start over</button>
      </div>
    </div>
  );
}
