// The root of the page (`AppShell`): the top bar, the five-step flow with its models,
// the erase banner, the footer, and the first-run dialog. Screens of the steps mount in
// the main area, keyed by step so each change plays its entrance.
import { useEffect, useState } from 'preact/hooks';
import { PrefsApi } from './api';
import { AboutLink } from './components/AboutDialog';
import { OnboardingDialog } from './components/OnboardingDialog';
import { SoundToggle } from './components/SoundToggle';
import { STEPS, Stepper, type Step } from './components/Stepper';
import { writeKey } from './lib/storage';
import { playSound } from './lib/sound';
import { useAnalysisModel } from './models/analysisModel';
import { useApplyModel, type ApplyModel } from './models/applyModel';
import { useGateModel, type GateModel } from './models/gateModel';
import { useScanModel } from './models/scanModel';
import { PlanScreen } from './screens/PlanScreen';
import { ReviewScreen } from './screens/ReviewScreen';
import { SourcesScreen } from './screens/SourcesScreen';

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

function EraseBanner(props: { step: Step; apply: ApplyModel; gate: GateModel }) {
  const { status, receipt } = props.apply;
  const gate = props.gate.gate;
  const safe = gate ? gate.safe : status?.state === 'done' && receipt?.verified === true;
  const show = (status != null || props.step === 'apply' || props.step === 'done') && !safe;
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
    </div>
  );
}

export function App() {
  const scan = useScanModel();
  const analysis = useAnalysisModel();
  const apply = useApplyModel();
  const gate = useGateModel(apply.status?.state ?? null);
  const [step, setStep] = useState<Step>('import');
  const [back, setBack] = useState(false);
  const [onboarding, setOnboarding] = useState(false);
  const [moved, setMoved] = useState(false);

  const goTo = (next: Step) => {
    if (next === step) return;
    setBack(STEPS.indexOf(next) < STEPS.indexOf(step));
    setStep(next);
    playSound(next === 'done' ? 'levelup' : 'whoosh');
  };

  // A build found at launch decides the first step, once.
  useEffect(() => {
    if (!apply.ready || moved) return;
    setMoved(true);
    const state = apply.status?.state;
    if (state === 'running' || state === 'paused' || state === 'failed') goTo('apply');
    else if (state === 'done') goTo('done');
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
        <Stepper step={step} />
        <span class="pill">Originals are never touched</span>
        <SoundToggle />
      </header>
      <EraseBanner step={step} apply={apply} gate={gate} />
      <main class={`main stage ${back ? 'back' : ''}`} key={step}>
        {step === 'import' && <SourcesScreen model={scan} onPlan={() => goTo('plan')} />}
        {step === 'plan' && (
          <PlanScreen scan={scan} analysis={analysis} onBack={() => goTo('import')} onReview={() => goTo('review')} />
        )}
        {step === 'review' && (
          <ReviewScreen counts={analysis.counts} onBack={() => goTo('plan')} onFinish={() => goTo('apply')} />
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

