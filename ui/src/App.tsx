// The root of the page (`AppShell`): the top bar, the flow through the steps of
// steps.tsx with the models it hands them, the erase banner, the footer, and the
// first-run dialog. The current step's screen mounts in the main area, keyed by step so
// each change plays its entrance.
import { useEffect, useState } from 'preact/hooks';
import { PrefsApi } from './api';
import { AboutLink } from './components/AboutDialog';
import { OnboardingDialog } from './components/OnboardingDialog';
import { SoundToggle } from './components/SoundToggle';
import { LeaveCloudScreen } from './components/cloud/LeaveCloudScreen';
import { SafeToEraseScreen } from './components/erase/SafeToEraseScreen';
import { Stepper } from './components/Stepper';
import { writeKey } from './lib/storage';
import { playSound } from './lib/sound';
import { useAnalysisModel } from './models/analysisModel';
import { useApplyModel, type ApplyModel } from './models/applyModel';
import { useGateModel, type GateModel } from './models/gateModel';
import type { CloudService } from './models/leaveCloudState';
import { useScanModel } from './models/scanModel';
import { stepIndex, STEPS, type StepKey, type StepModels, type StepMoves } from './steps';

/** Whether the first-run dialog shows: app_prefs decides; when it fails, the page's own
 * note "lu.onboarded" does; when that cannot be read either, it stays hidden. */
async function onboardingNeeded(): Promise<boolean> {
  try {
    return !(await PrefsApi.prefs()).onboarded;
  } catch {
    try {
      return window.localStorage.getItem('lu.onboarded') !== '1';
    } catch {
      return false;
    }
  }
}

/** `onStep`: the current step warns even before a build exists; `onChecklist` is absent
 * while the checklist is open. */
function EraseBanner(props: { onStep: boolean; apply: ApplyModel; gate: GateModel; onChecklist?: () => void }) {
  const { status, receipt } = props.apply;
  const gate = props.gate.gate;
  const safe = gate ? gate.safe : status?.state === 'done' && receipt?.verified === true;
  const show = (status != null || props.onStep) && !safe;
  if (!show) return null;
  const reason = gate?.explanation
    ? gate.explanation
    : status?.state === 'done'
      ? 'Run verify on the last step to check the new library first.'
      : status
        ? "The new library isn't finished yet."
        : "Your new library hasn't been built yet.";
  return (
    <div class="erase-banner" role="status">
      <strong>Not safe to erase your sources yet.</strong> <span>{reason}</span>
      {props.onChecklist && (
        <button type="button" class="button small" onClick={props.onChecklist}>See the checklist</button>
      )}
    </div>
  );
}

/** What covers the step's screen: the leave-the-cloud wizard for a service, or the
 * safe-to-erase checklist. */
type Overlay = { kind: 'leave'; service: CloudService } | { kind: 'safe' };

export function App() {
  const scan = useScanModel();
  const analysis = useAnalysisModel();
  const apply = useApplyModel();
  const gate = useGateModel(apply.status?.state ?? null);
  const [step, setStep] = useState<StepKey>(STEPS[0].key);
  const [back, setBack] = useState(false);
  const [onboarding, setOnboarding] = useState(false);
  const [moved, setMoved] = useState(false);
  // The wizard or the checklist replaces the step's screen while open; the step stays
  // as it was.
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const at = stepIndex(step);
  const current = STEPS[at];

  const goTo = (next: StepKey) => {
    setOverlay(null);
    if (next === step) return;
    setBack(stepIndex(next) < at);
    setStep(next);
    playSound(STEPS[stepIndex(next)].sound ?? 'whoosh');
  };
  function openChecklist() {
    setOverlay({ kind: 'safe' });
    playSound('whoosh');
  }
  function openLeave(service: CloudService) {
    setOverlay({ kind: 'leave', service });
    playSound('whoosh');
  }
  const models: StepModels = { scan, analysis, apply, gate };
  const moves: StepMoves<StepKey> = {
    next: () => {
      if (at + 1 < STEPS.length) goTo(STEPS[at + 1].key);
    },
    back: () => {
      if (at > 0) goTo(STEPS[at - 1].key);
    },
    goTo,
    openChecklist,
    openLeave,
  };

  // A build found at launch decides the first step, once.
  useEffect(() => {
    if (!apply.ready || moved) return;
    setMoved(true);
    const state = apply.status?.state;
    const resumed = state == null ? undefined : STEPS.find((s) => s.resumes?.(state));
    if (resumed) goTo(resumed.key);
  }, [apply.ready]);

  useEffect(() => {
    let alive = true;
    void onboardingNeeded().then((needed) => alive && setOnboarding(needed));
    return () => {
      alive = false;
    };
  }, []);

  const closeOnboarding = () => {
    setOnboarding(false);
    writeKey('lu.onboarded', '1');
    PrefsApi.setOnboarded(true).catch(() => {});
  };

  return (
    <div class="app">
      <header class="topbar">
        <button type="button" class="brand" aria-label="Lumbra, go to Import" onClick={() => goTo('import')}>
          <img class="brand-logo" src="/logo.svg" alt="" width={28} height={28} />
          <span class="brand-name">Lumbra</span>
        </button>
        <Stepper steps={STEPS} current={step} />
        <span class="pill">Originals are never touched</span>
        <SoundToggle />
      </header>
      <EraseBanner onStep={!!current.eraseBanner} apply={apply} gate={gate}
        onChecklist={overlay?.kind === 'safe' ? undefined : openChecklist} />
      <main class={`main stage ${back ? 'back' : ''}`} key={overlay?.kind ?? step}>
        {overlay?.kind === 'safe' ? (
          <SafeToEraseScreen gate={gate} onBack={() => setOverlay(null)} />
        ) : overlay?.kind === 'leave' ? (
          <LeaveCloudScreen service={overlay.service} scan={scan} apply={apply} onClose={() => setOverlay(null)}
            onChecklist={openChecklist} onStartScan={() => {
              void scan.start();
              goTo('import');
            }} />
        ) : (
          current.screen?.(models, moves)
        )}
      </main>
      <footer class="footer">
        <AboutLink />
      </footer>
      {onboarding && !apply.status && (
        <OnboardingDialog onClose={closeOnboarding} onAddFolder={() => void scan.addFolders()} onAddZips={() => void scan.addZips()} />
      )}
    </div>
  );
}

