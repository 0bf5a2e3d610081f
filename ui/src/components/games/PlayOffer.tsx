// The offer to play while a long job works, and the panel it opens.
import { useState } from 'preact/hooks';
import { GamesPanel } from './GamesPanel';
import { playSound } from '../../lib/sound';
import { t, timeLeftWords } from '../../lib/text';

// Held in memory for this page's life only: "Hide" lasts until the page reloads.
let hiddenThisSession = false;

/** Whether the offer shows: the job runs, is not done, and more than a minute is left. */
export function offerShown(secondsLeft: number | null, running: boolean, done: boolean): boolean {
  return running && !done && secondsLeft != null && Number.isFinite(secondsLeft) && secondsLeft > 60;
}

export function PlayWhileYouWaitOffer(props: { secondsLeft: number | null; percent: number | null; running: boolean; done: boolean }) {
  const [open, setOpen] = useState(false);
  const [hidden, setHidden] = useState(hiddenThisSession);
  const show = !hidden && offerShown(props.secondsLeft, props.running, props.done);
  const left = timeLeftWords(props.secondsLeft);
  return (
    <>
      {show && (
        <section class="play-offer" aria-label="Play while you wait">
          <div>
            <strong>Play while you wait</strong>
            <p class="muted small-text">
              {t('{left}. Three quick games with your own photos; the work keeps going.', { left: left[0].toUpperCase() + left.slice(1) })}
            </p>
          </div>
          <span class="spacer" />
          <button type="button" class="button primary" onClick={() => {
            playSound('whoosh');
            setOpen(true);
          }}>Play</button>
          <button type="button" class="close-x static" title="Hide" aria-label="Hide" onClick={() => {
            hiddenThisSession = true;
            setHidden(true);
          }}>×</button>
        </section>
      )}
      {open && (
        <GamesPanel secondsLeft={props.secondsLeft} percent={props.percent} running={props.running} done={props.done}
          onClose={() => setOpen(false)} />
      )}
    </>
  );
}
