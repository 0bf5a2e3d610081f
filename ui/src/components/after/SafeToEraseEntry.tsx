// The way from the Done step into the safe-to-erase checklist, with how many sources
// already pass all three of its checks.
import { entryHeading, entryLine } from '../../lib/afterText';
import type { GateStatus } from '../../types';
import { Mascot } from '../Mascot';

export function SafeToEraseEntry(props: { gate: GateStatus | null; onOpen: () => void }) {
  const safe = props.gate?.safe === true;
  return (
    <section class={`after-card erase-entry ${safe ? 'is-safe' : ''}`} aria-labelledby="erase-entry-title">
      <Mascot mood={safe ? 'cheer' : 'idle'} size={52} />
      <div class="erase-entry-text">
        <h3 id="erase-entry-title">{entryHeading(props.gate)}</h3>
        <p class="small-text muted">{entryLine(props.gate)}</p>
      </div>
      <button type="button" class="button" onClick={props.onOpen}>Open the checklist</button>
    </section>
  );
}
