// The swipe on an undecided card: dragged towards the pile it approves, away from it it
// keeps everything. Presses on controls and tiles are left to them.
import { useEffect, useRef } from 'preact/hooks';
import { reducedMotion } from '../../lib/motion';

const START_PX = 6;
const DECIDE_PX = 90;
const FLICK_PX = 30;
const FLICK_SPEED = 0.55;
const CONTROLS = 'button, a, input, select, textarea, label, summary, .tile';

export interface SwipeOptions {
  enabled: boolean;
  canKeep: boolean;
  pile: () => HTMLElement | null;
  onApprove: () => void;
  onKeepAll: () => void;
}

/** The unit vector from the card's centre to the pile's centre (right without a pile). */
function direction(card: HTMLElement, pile: HTMLElement | null): [number, number] {
  if (!pile) return [1, 0];
  const a = card.getBoundingClientRect();
  const b = pile.getBoundingClientRect();
  const dx = b.left + b.width / 2 - (a.left + a.width / 2);
  const dy = b.top + b.height / 2 - (a.top + a.height / 2);
  const len = Math.hypot(dx, dy);
  return len < 1 ? [1, 0] : [dx / len, dy / len];
}

export function useSwipe(card: { current: HTMLElement | null }, options: SwipeOptions) {
  const opts = useRef(options);
  opts.current = options;
  useEffect(() => {
    const el = card.current;
    if (!el) return;
    let track: { id: number; x: number; y: number; dir: [number, number]; dragging: boolean; samples: [number, number][] } | null = null;
    const project = (e: PointerEvent) => (e.clientX - track!.x) * track!.dir[0] + (e.clientY - track!.y) * track!.dir[1];
    const reset = () => {
      el.classList.remove('dragging', 'drag-ready', 'drag-keep');
      el.style.transform = '';
      el.style.opacity = '';
    };
    const springBack = () => {
      el.classList.remove('drag-ready', 'drag-keep', 'dragging');
      el.animate([{ transform: el.style.transform || 'none' }, { transform: 'none' }], { duration: 520, easing: 'cubic-bezier(.2,1.4,.4,1)' });
      reset();
    };
    const down = (e: PointerEvent) => {
      if (!opts.current.enabled || e.button !== 0) return;
      if ((e.target as HTMLElement).closest(CONTROLS)) return;
      track = { id: e.pointerId, x: e.clientX, y: e.clientY, dir: direction(el, opts.current.pile()), dragging: false, samples: [] };
    };
    const move = (e: PointerEvent) => {
      if (!track || e.pointerId !== track.id) return;
      const dx = e.clientX - track.x;
      const dy = e.clientY - track.y;
      if (!track.dragging) {
        if (Math.hypot(dx, dy) < START_PX) return;
        track.dragging = true;
        el.setPointerCapture(e.pointerId);
        el.classList.add('dragging');
      }
      const p = project(e);
      track.samples = [...track.samples, [performance.now(), p] as [number, number]].slice(-5);
      el.classList.toggle('drag-ready', p > DECIDE_PX);
      el.classList.toggle('drag-keep', p < -DECIDE_PX && opts.current.canKeep);
      if (!reducedMotion()) {
        const turn = Math.max(-8, Math.min(8, dx * 0.04));
        el.style.transform = `translate(${dx}px, ${dy}px) rotate(${turn}deg)`;
      }
    };
    const up = (e: PointerEvent) => {
      if (!track || e.pointerId !== track.id) return;
      const t = track;
      track = null;
      if (!t.dragging) return;
      const p = (e.clientX - t.x) * t.dir[0] + (e.clientY - t.y) * t.dir[1];
      const s = t.samples;
      const speed = s.length >= 2 ? (s[s.length - 1][1] - s[0][1]) / Math.max(1, s[s.length - 1][0] - s[0][0]) : 0;
      let verdict: 'approve' | 'keep' | null = null;
      if (p > DECIDE_PX || (speed > FLICK_SPEED && p > FLICK_PX)) verdict = 'approve';
      else if (opts.current.canKeep && (p < -DECIDE_PX || (speed < -FLICK_SPEED && p < -FLICK_PX))) verdict = 'keep';
      if (!verdict || reducedMotion()) {
        springBack();
        if (verdict === 'approve') opts.current.onApprove();
        if (verdict === 'keep') opts.current.onKeepAll();
        return;
      }
      const sign = verdict === 'approve' ? 1 : -1;
      const dx = e.clientX - t.x + sign * t.dir[0] * 220;
      const dy = e.clientY - t.y + sign * t.dir[1] * 220;
      const turn = Math.max(-14, Math.min(14, dx * 0.05));
      const out = el.animate(
        [{ transform: el.style.transform || 'none' }, { transform: `translate(${dx}px, ${dy}px) rotate(${turn}deg) scale(${verdict === 'approve' ? 0.55 : 0.85})`, opacity: 0.15 }],
        { duration: 240, easing: 'ease-in' },
      );
      out.onfinish = () => {
        reset();
        if (verdict === 'approve') opts.current.onApprove();
        else opts.current.onKeepAll();
      };
    };
    const cancel = () => {
      if (track?.dragging) springBack();
      track = null;
    };
    el.addEventListener('pointerdown', down);
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', cancel);
    return () => {
      el.removeEventListener('pointerdown', down);
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', cancel);
    };
  }, []);
}
