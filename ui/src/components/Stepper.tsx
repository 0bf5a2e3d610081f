// Where the user is in the five steps. It only shows the position; it never navigates.
import { CheckIcon } from './Icons';

export const STEPS = ['import', 'plan', 'review', 'apply', 'done'] as const;
export type Step = (typeof STEPS)[number];
export const STEP_LABELS: Record<Step, string> = {
  import: 'Import',
  plan: 'Plan',
  review: 'Review',
  apply: 'Apply',
  done: 'Done',
};

export function Stepper({ step }: { step: Step }) {
  const current = STEPS.indexOf(step);
  return (
    <ol class="stepper" aria-label="Steps">
      {STEPS.map((s, i) => {
        const state = i < current ? 'past' : i === current ? 'current' : 'future';
        return (
          <li class={`step ${state}`} aria-current={i === current ? 'step' : undefined}>
            <span class="step-dot">
              {state === 'past' ? <CheckIcon size={14} /> : i + 1}
            </span>
            <span class="step-label">
              {STEP_LABELS[s]}
              {state === 'past' && <span class="sr-only"> (done)</span>}
            </span>
          </li>
        );
      })}
    </ol>
  );
}
