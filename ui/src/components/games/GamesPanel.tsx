// The games' panel: a modal dialog with the job's progress on top, a pause, the sound
// toggle, the three games as tabs, and a party when the job is done.
import { useEffect, useState } from 'preact/hooks';
import { Dialog } from '../Dialog';
import { Mascot } from '../Mascot';
import { SoundToggle } from '../SoundToggle';
import { ProgressRide, SparksBurst } from '../Widgets';
import { FennockSortGame } from './FennockSort';
import { GuessTheYearGame } from './GuessTheYear';
import { PhotoTwinsGame } from './PhotoTwins';
import { reducedMotion } from '../../lib/motion';
import { playSound } from '../../lib/sound';
import { readKey, writeKey } from '../../lib/storage';
import { timeLeftWords } from '../../lib/text';

const TABS = [
  { id: 'twins', name: 'Photo Twins', note: 'Find the matching pairs' },
  { id: 'year', name: 'Guess the Year', note: 'When was it taken?' },
  { id: 'sort', name: 'Fennock Sort', note: 'Prints into decades' },
] as const;
type Tab = (typeof TABS)[number]['id'];

function storedTab(): Tab {
  const v = readKey('lu-game-tab');
  return v === 'year' || v === 'sort' ? v : 'twins';
}

/** Whether the page is hidden (another window or tab in front). */
function usePageHidden(): boolean {
  const [hidden, setHidden] = useState(document.hidden);
  useEffect(() => {
    const on = () => setHidden(document.hidden);
    document.addEventListener('visibilitychange', on);
    return () => document.removeEventListener('visibilitychange', on);
  }, []);
  return hidden;
}

export function GamesPanel(props: { secondsLeft: number | null; percent: number | null; running: boolean; done: boolean; onClose: () => void }) {
  const [tab, setTab] = useState<Tab>(storedTab);
  const [userPaused, setUserPaused] = useState(false);
  const [party, setParty] = useState(false);
  const hidden = usePageHidden();
  const paused = userPaused || hidden || party;

  useEffect(() => {
    if (!props.done) return;
    setParty(true);
    playSound('levelup');
    const timer = setTimeout(props.onClose, reducedMotion() ? 1600 : 2400);
    return () => clearTimeout(timer);
  }, [props.done]);

  const percent = props.done ? 100 : Math.max(0, Math.min(100, props.percent ?? 0));
  const status = props.done ? 'All done!' : props.running ? timeLeftWords(props.secondsLeft) : 'Paused';
  const choose = (id: Tab) => {
    playSound('tick');
    writeKey('lu-game-tab', id);
    setTab(id);
  };
  return (
    <Dialog label="Play while you wait" class="games-panel" onClose={props.onClose} backdropCloses>
      <div class="games-top">
        <ProgressRide percent={percent} label="Work progress" />
        <span class="games-percent">{Math.floor(percent)}%</span>
        <span class="muted small-text games-status">{status}</span>
        <span class="spacer" />
        <button type="button" class="button small" onClick={() => setUserPaused((p) => !p)}>{userPaused ? 'Resume game' : 'Pause game'}</button>
        <SoundToggle />
        <button type="button" class="button small" onClick={props.onClose}>Close</button>
      </div>
      <div class="game-tabs" role="tablist" aria-label="Games">
        {TABS.map((x) => (
          <button type="button" role="tab" aria-selected={tab === x.id} class={`game-tab ${tab === x.id ? 'on' : ''}`} onClick={() => choose(x.id)}>
            <strong>{x.name}</strong>
            <span class="muted small-text">{x.note}</span>
          </button>
        ))}
      </div>
      <div class="game-area">
        {tab === 'twins' && <PhotoTwinsGame paused={paused} />}
        {tab === 'year' && <GuessTheYearGame paused={paused} />}
        {tab === 'sort' && <FennockSortGame paused={paused} />}
        {userPaused && !party && (
          <div class="game-veil">
            <strong>Paused</strong>
            <p class="muted">The work keeps going in the background.</p>
            <button type="button" class="button primary" onClick={() => setUserPaused(false)}>Resume game</button>
          </div>
        )}
        {party && (
          <div class="game-veil party">
            <Mascot mood="cheer" size={96} />
            <SparksBurst n={reducedMotion() ? 0 : 26} />
            <strong>All done!</strong>
            <p class="muted">Taking you back.</p>
          </div>
        )}
      </div>
    </Dialog>
  );
}
