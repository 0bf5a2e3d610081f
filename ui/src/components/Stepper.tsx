// Where the user is in the steps. It only shows the position; it never navigates.
import { CheckIcon } from './Icons';

export function Stepper(props: { steps: readonly { key: string; label: string }[]; current: string }) {
  const current = props.steps.findIndex((s) => s.key === props.current);
  return (
    <ol class="stepper" aria-label="Steps">
      {props.steps.map((s, i) => {
        const state = i < current ? 'past' : i === current ? 'current' : 'future';
        return (
          <li class={`step ${state}`} aria-current={i === current ? 'step' : undefined}>
            <span class="step-dot">
              {state === 'past' ? <CheckIcon size={14} /> : i + 1}
            </span>
            <span class="step-label">
              {s.label}
              {state === 'past' && <span class="sr-only"> (done)</span>}
            </span>
          </li>
        );
      })}
    </ol>
  );
}
