// The tidy-up beside the receipt: nine prints lie about the stage, and a tap sends the
// fennock to pick them up one by one into a bag that shows the space won back. With
// reduced motion it shows the tidied stage at once.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Mascot } from '../Mascot';
import { tidyPrints, tidyTimeline, visitOrder, type TidyPrint } from '../../lib/buildText';
import { reducedMotion } from '../../lib/motion';
import { playSound } from '../../lib/sound';
import { formatBytesShort, t } from '../../lib/text';
import { useCountUp } from '../../lib/countUp';

type Phase = 'wait' | 'collect' | 'bring' | 'done';

const CONFETTI = ['#e8a13a', '#4FB286', '#7b8fb0', '#e46b6b'];
const HOME = { x: 50, y: 74 };

function PrintDrawing({ kind }: { kind: TidyPrint['kind'] }) {
  switch (kind) {
    case 'portrait':
      return (
        <svg viewBox="0 0 30 38" width={30} height={38}>
          <rect x="1" y="1" width="28" height="36" rx="2" fill="#fff" stroke="#d8d0c4" />
          <rect x="4" y="4" width="22" height="24" fill="#7bb1d9" />
          <circle cx="15" cy="14" r="5" fill="#f4e9da" />
          <path d="M7 28 Q15 18 23 28 Z" fill="#e46b6b" />
        </svg>
      );
    case 'landscape':
      return (
        <svg viewBox="0 0 40 30" width={40} height={30}>
          <rect x="1" y="1" width="38" height="28" rx="2" fill="#fff" stroke="#d8d0c4" />
          <rect x="4" y="4" width="32" height="18" fill="#8fc4e8" />
          <circle cx="28" cy="10" r="4" fill="#e8a13a" />
          <path d="M4 22 L14 12 L22 19 L27 15 L36 22 Z" fill="#4FB286" />
        </svg>
      );
    case 'film':
      return (
        <svg viewBox="0 0 44 22" width={44} height={22}>
          <rect x="1" y="1" width="42" height="20" rx="2" fill="#2b2f38" />
          {[4, 12, 20, 28, 36].map((x) => <rect key={x} x={x} y="3" width="4" height="2" fill="#f4e9da" />)}
          {[4, 12, 20, 28, 36].map((x) => <rect key={x} x={x} y="17" width="4" height="2" fill="#f4e9da" />)}
          <rect x="5" y="7" width="14" height="8" fill="#7b8fb0" />
          <rect x="23" y="7" width="14" height="8" fill="#e8a13a" />
        </svg>
      );
    default:
      return (
        <svg viewBox="0 0 34 34" width={34} height={34}>
          <rect x="1" y="1" width="32" height="32" rx="3" fill="#e46b6b" />
          <rect x="7" y="7" width="20" height="20" rx="2" fill="#f4e9da" />
          <circle cx="17" cy="17" r="6" fill="#7b8fb0" />
        </svg>
      );
  }
}

export function TidyUpCelebration({ bytesFreed }: { bytesFreed: number }) {
  const reduced = useMemo(() => reducedMotion(), []);
  const prints = useMemo(() => tidyPrints(bytesFreed), [bytesFreed]);
  // Each print's place in the visiting order: it disappears once it is picked up.
  const rank = useMemo(() => new Map(visitOrder(prints).map((p, k) => [p.i, k])), [prints]);
  const [phase, setPhase] = useState<Phase>(reduced ? 'done' : 'wait');
  const [pos, setPos] = useState(reduced ? HOME : { x: 50, y: 98 });
  const [facing, setFacing] = useState<'left' | 'right'>('right');
  const [collected, setCollected] = useState(reduced ? 9 : 0);
  const [bubble, setBubble] = useState<string | null>(null);
  const [tripping, setTripping] = useState(false);
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach((id) => clearTimeout(id)), []);

  const bagBytes = useCountUp(phase === 'done' ? bytesFreed : (bytesFreed * collected) / 9, 500, reduced ? undefined : 0);
  const at = (ms: number, fn: () => void) => timers.current.push(window.setTimeout(fn, ms));

  const tidy = () => {
    if (phase !== 'wait') return;
    setPhase('collect');
    playSound('gather');
    for (const step of tidyTimeline(prints)) {
      at(step.at, () => {
        switch (step.kind) {
          case 'move':
            setFacing(step.facing);
            setPos({ x: step.x, y: step.y });
            break;
          case 'collect':
            setCollected(step.k + 1);
            playSound('catch');
            if (step.line) setBubble(step.line);
            break;
          case 'trip':
            setTripping(true);
            setBubble('Oops!');
            playSound('miss');
            break;
          case 'trip-end':
            setTripping(false);
            break;
          case 'bring':
            setBubble(null);
            setPhase('bring');
            setFacing('right');
            setPos(HOME);
            break;
          case 'done':
            setPhase('done');
            setCollected(9);
            setBubble(t('{size} you can get back!', { size: formatBytesShort(bytesFreed) }));
            playSound('levelup');
            break;
        }
      });
    }
  };

  const mood = phase === 'collect' ? 'busy' : phase === 'done' ? 'happy' : 'idle';
  return (
    <section class="tidy" aria-label="Tidy-up">
      <div class={`tidy-stage is-${phase}`}>
        {prints.map((p) =>
          collected > (rank.get(p.i) ?? 0) ? null : (
            <span key={p.i} class="tidy-print" aria-hidden="true"
              style={{ left: `${p.x}%`, top: `${p.y}%`, transform: `translate(-50%, -50%) rotate(${p.rotation}deg)` }}>
              <PrintDrawing kind={p.kind} />
            </span>
          ),
        )}
        <button type="button" class={`tidy-fennock facing-${facing} ${tripping ? 'tripping' : ''}`}
          style={{ left: `${pos.x}%`, top: `${pos.y}%` }} disabled={phase !== 'wait'}
          aria-label={phase === 'wait' ? 'Let the fennock tidy up' : 'The fennock'} onClick={tidy}>
          <span class="tidy-body"><Mascot mood={mood} size={96} /></span>
          {collected > 0 && <span class="tidy-bag">{formatBytesShort(Math.round(bagBytes))}</span>}
          {bubble && !reduced && <span class="tidy-bubble" role="status">{bubble}</span>}
        </button>
        {phase === 'done' && !reduced && (
          <div class="tidy-confetti" aria-hidden="true">
            {Array.from({ length: 18 }, (_, i) => (
              <span key={i} style={{ background: CONFETTI[i % 4], '--angle': `${i * 20}deg` }} />
            ))}
          </div>
        )}
      </div>
      <p class="muted small-text tidy-hint">{phase === 'wait' ? 'Tap the fennock to tidy up' : '\u00a0'}</p>
    </section>
  );
}
