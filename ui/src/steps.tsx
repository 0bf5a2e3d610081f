// The steps of the flow as one table, in their order: each step's key, its label in the
// stepper, its screen with the moves its buttons make, the build states that open it at
// launch, and whether the erase banner shows on it before any build. The root (App.tsx)
// drives the flow from this table alone, so a new step is one entry here.
import type { ComponentChildren } from 'preact';
import type { SoundName } from './lib/sound';
import type { AnalysisModel } from './models/analysisModel';
import type { ApplyModel } from './models/applyModel';
import type { GateModel } from './models/gateModel';
import type { CloudService } from './models/leaveCloudState';
import type { ScanModel } from './models/scanModel';
import { ApplyStep } from './screens/ApplyScreen';
import { PlanScreen } from './screens/PlanScreen';
import { ReceiptScreen } from './screens/ReceiptScreen';
import { ReviewScreen } from './screens/ReviewScreen';
import { SourcesScreen } from './screens/SourcesScreen';

/** The models the root creates once and hands to every screen. */
export interface StepModels {
  scan: ScanModel;
  analysis: AnalysisModel;
  apply: ApplyModel;
  gate: GateModel;
}

/** Where a screen's buttons can take the person. */
export interface StepMoves<K extends string> {
  /** To the step after this one in the table. */
  next: () => void;
  /** To the step before this one. */
  back: () => void;
  goTo: (key: K) => void;
  /** Opens the safe-to-erase checklist over the step. */
  openChecklist: () => void;
  /** Opens the leave-the-cloud wizard for a service over the step. */
  openLeave: (service: CloudService) => void;
}

export interface StepEntry<K extends string = string> {
  key: K;
  label: string;
  /** The step's screen; a step without one leaves the main area empty. */
  screen?: (models: StepModels, moves: StepMoves<K>) => ComponentChildren;
  /** A build found in such a state when the page opens moves the flow to this step,
   * once; later changes of the build state move nothing by themselves. */
  resumes?: (state: string) => boolean;
  /** The erase banner warns on this step even before a build exists. */
  eraseBanner?: boolean;
  /** The sound of arriving on this step, "whoosh" when not given. */
  sound?: SoundName;
}

/** Keeps the keys of the table as a type, so that moves name only steps that exist. */
function stepTable<const K extends string>(steps: readonly StepEntry<K>[]): readonly StepEntry<K>[] {
  return steps;
}

export const STEPS = stepTable([
  {
    key: 'import',
    label: 'Import',
    screen: (m, go) => <SourcesScreen model={m.scan} analysis={m.analysis} onPlan={go.next} onLeave={go.openLeave} />,
  },
  {
    key: 'plan',
    label: 'Plan',
    screen: (m, go) => (
      <PlanScreen scan={m.scan} analysis={m.analysis} onBack={go.back} onReview={go.next} onSkip={() => go.goTo('apply')} />
    ),
  },
  {
    key: 'review',
    label: 'Review',
    screen: (m, go) => <ReviewScreen counts={m.analysis.counts} onBack={go.back} onFinish={go.next} />,
  },
  {
    key: 'apply',
    label: 'Apply',
    screen: (m, go) => (
      <ApplyStep model={m.apply} onBack={go.back} onPlan={() => go.goTo('plan')} onDone={() => go.goTo('done')} />
    ),
    resumes: (state) => state === 'running' || state === 'paused' || state === 'failed',
    eraseBanner: true,
  },
  {
    key: 'done',
    label: 'Done',
    screen: (m, go) => (
      <ReceiptScreen model={m.apply} sources={m.scan.sources} gate={m.gate.gate} onStartOver={() => go.goTo('import')}
        onChecklist={go.openChecklist} />
    ),
    resumes: (state) => state === 'done',
    eraseBanner: true,
    sound: 'levelup',
  },
]);

export type StepKey = (typeof STEPS)[number]['key'];

/** The step's place in the table. */
export function stepIndex(key: StepKey): number {
  return STEPS.findIndex((s) => s.key === key);
}
