// The review's motion presets and the flight of thumbnails to the set-aside pile.
// With reduced motion nothing flies, nothing staggers, no sparks, and a card only fades.
import type { FaceMood } from '../Mascot';
import { reducedMotion } from '../../lib/motion';

export interface Preset {
  fly: boolean;
  max: number;
  duration: number;
  stagger: number;
  sparks: number;
  cardClass: string | null;
  mood: FaceMood;
  hold: number;
}

const PRESETS = {
  approve: { fly: true, max: 4, duration: 520, stagger: 60, sparks: 0, cardClass: 'm-approve', mood: 'happy', hold: 700 },
  save: { fly: false, max: 0, duration: 380, stagger: 0, sparks: 0, cardClass: 'm-bounce', mood: 'happy', hold: 500 },
  unsave: { fly: false, max: 0, duration: 260, stagger: 0, sparks: 0, cardClass: 'm-dim', mood: 'idle', hold: 0 },
  applyAll: { fly: true, max: 14, duration: 700, stagger: 45, sparks: 22, cardClass: 'm-sweep', mood: 'cheer', hold: 1600 },
  milestone: { fly: false, max: 0, duration: 0, stagger: 0, sparks: 10, cardClass: null, mood: 'cheer', hold: 1400 },
  finish: { fly: false, max: 0, duration: 0, stagger: 0, sparks: 26, cardClass: null, mood: 'cheer', hold: 2000 },
} satisfies Record<string, Preset>;

export type PresetName = keyof typeof PRESETS;

/** The preset as it plays here: reduced motion drops flight, stagger and sparks. */
export function preset(name: PresetName): Preset {
  const p: Preset = PRESETS[name];
  if (!reducedMotion()) return p;
  return { ...p, fly: false, max: 0, stagger: 0, sparks: 0, duration: Math.min(200, p.duration), cardClass: p.cardClass && 'm-fade' };
}

/** Flies copies of the thumbnails to the pile; `onLand(i)` is called as each lands (at
 * once for every one when nothing flies). Answers the time the whole flight takes. */
export function flyToPile(thumbs: HTMLElement[], p: Preset, pile: HTMLElement | null, onLand: (i: number) => void): number {
  const flying = p.fly && pile ? thumbs.slice(0, p.max) : [];
  if (flying.length === 0) {
    thumbs.forEach((_, i) => onLand(i));
    return 0;
  }
  const target = pile!.getBoundingClientRect();
  flying.forEach((el, i) => {
    const from = el.getBoundingClientRect();
    const ghost = el.cloneNode(true) as HTMLElement;
    Object.assign(ghost.style, {
      position: 'fixed', left: `${from.left}px`, top: `${from.top}px`, width: `${from.width}px`, height: `${from.height}px`,
      margin: '0', zIndex: '30', pointerEvents: 'none', borderRadius: '10px', overflow: 'hidden',
    });
    ghost.classList.add('flying-thumb');
    document.body.appendChild(ghost);
    const dx = target.left + target.width / 2 - (from.left + from.width / 2);
    const dy = target.top + target.height / 2 - (from.top + from.height / 2);
    const end = Math.min(1, Math.max(0.15, target.width / Math.max(1, from.width)));
    const turn = ((i * 37) % 50) - 25;
    const animation = ghost.animate(
      [
        { transform: 'translate(0, 0) scale(1) rotate(0deg)', opacity: 1 },
        { transform: `translate(${dx * 0.45}px, ${dy * 0.45 - 90}px) scale(${(1 + end) / 2}) rotate(${turn / 2}deg)`, opacity: 0.9, offset: 0.45 },
        { transform: `translate(${dx}px, ${dy}px) scale(${end}) rotate(${turn}deg)`, opacity: 0.2 },
      ],
      { duration: p.duration, delay: i * p.stagger, easing: 'cubic-bezier(.45,.05,.4,1)', fill: 'forwards' },
    );
    animation.onfinish = () => {
      ghost.remove();
      onLand(i);
    };
  });
  return flying.length * p.stagger + p.duration;
}
