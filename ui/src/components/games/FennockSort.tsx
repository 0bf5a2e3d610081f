// "Fennock Sort": dated prints come one by one and go into their decade's box, by
// dragging, clicking a box or pressing its number, against a 45-second clock.
import { useEffect, useRef, useState } from 'preact/hooks';
import { GamesApi } from '../../api';
import { Thumb } from '../Thumb';
import { readNumber, shuffle, storeBest, useGameTimer, type GameProps } from './kit';
import { reducedMotion } from '../../lib/motion';
import { preloadThumbs } from '../../lib/preload';
import { playSound } from '../../lib/sound';
import { t } from '../../lib/text';
import type { DatedPhoto } from '../../types';

const BEST = 'lu-game-sort-best';
const GAME_SECONDS = 45;

/** The decades of the boxes: the 4 fullest (ties: the later first), grown to at least 3
 * around the ones there are, in ascending order. */
export function pickDecades(years: number[], thisYear: number): number[] {
  const counts = new Map<number, number>();
  for (const y of years) {
    const d = Math.floor(y / 10) * 10;
    counts.set(d, (counts.get(d) ?? 0) + 1);
  }
  const chosen = [...counts.entries()].sort((a, b) => b[1] - a[1] || b[0] - a[0]).slice(0, 4).map(([d]) => d);
  const current = Math.floor(thisYear / 10) * 10;
  while (chosen.length > 0 && chosen.length < 3) {
    const earliest = Math.min(...chosen);
    const latest = Math.max(...chosen);
    if (chosen.length % 2 === 1 || latest + 10 > current) chosen.push(earliest - 10);
    else chosen.push(latest + 10);
  }
  return chosen.sort((a, b) => a - b);
}

export function multiplierFor(combo: number): number {
  return Math.min(4, 1 + Math.floor(combo / 5));
}

export function FennockSortGame({ paused }: GameProps) {
  const [loadKey, setLoadKey] = useState(0);
  const [data, setData] = useState<{ decades: number[]; prints: DatedPhoto[] } | null>(null);
  const [started, setStarted] = useState(false);
  const [at, setAt] = useState(0);
  const [score, setScore] = useState(0);
  const [combo, setCombo] = useState(0);
  const [flash, setFlash] = useState<{ decade: number; text: string; ok: boolean; key: number } | null>(null);
  const [end, setEnd] = useState<{ best: boolean; sorted: number } | null>(null);
  const [drag, setDrag] = useState<{ x: number; y: number } | null>(null);
  const [seconds, resetTimer] = useGameTimer(started && end == null, paused);
  const busy = useRef(false);
  const print = useRef<HTMLDivElement>(null);
  const boxes = useRef<HTMLDivElement>(null);
  const dragStart = useRef<{ x: number; y: number; id: number } | null>(null);

  useEffect(() => {
    let cancelled = false;
    setData(null);
    void (async () => {
      const photos = await GamesApi.photos(40, 0).catch(() => null);
      const dated = photos?.dated ?? [];
      const decades = pickDecades(dated.map((p) => p.year), new Date().getFullYear());
      const inBoxes = dated.filter((p) => decades.includes(Math.floor(p.year / 10) * 10));
      const loaded = new Set(await preloadThumbs(inBoxes.map((p) => p.file_id), () => cancelled));
      if (cancelled) return;
      setData({ decades, prints: shuffle(inBoxes.filter((p) => loaded.has(p.file_id))) });
      setStarted(false);
      setAt(0);
      setScore(0);
      setCombo(0);
      setEnd(null);
      busy.current = false;
    })();
    return () => {
      cancelled = true;
    };
  }, [loadKey]);

  const left = Math.max(0, GAME_SECONDS - seconds);
  const finish = (sorted: number, total: number) => {
    setEnd({ best: storeBest(BEST, total), sorted });
    playSound('levelup');
  };
  useEffect(() => {
    if (started && !end && left === 0 && data) finish(at, score);
  }, [left]);

  const choose = (index: number) => {
    if (!data || !started || end || paused || busy.current) return;
    const p = data.prints[at];
    const decade = data.decades[index];
    if (!p || decade == null) return;
    const right = Math.floor(p.year / 10) * 10 === decade;
    const points = right ? 10 * multiplierFor(combo) : 0;
    const total = score + points;
    setScore(total);
    setCombo(right ? combo + 1 : 0);
    setFlash({ decade, ok: right, text: right ? `+${points}` : t('That one is from {year}', { year: p.year }), key: at });
    playSound(right ? 'catch' : 'miss');
    const advance = () => {
      busy.current = false;
      setDrag(null);
      if (at + 1 >= data.prints.length) finish(at + 1, total);
      else setAt(at + 1);
    };
    if (reducedMotion() || !print.current || !boxes.current) return advance();
    busy.current = true;
    const box = boxes.current.children[index] as HTMLElement;
    const from = print.current.getBoundingClientRect();
    const to = box.getBoundingClientRect();
    const dx = to.left + to.width / 2 - (from.left + from.width / 2);
    const dy = to.top + to.height / 2 - (from.top + from.height / 2);
    const side = dx < 0 ? -18 : 18;
    print.current.animate(
      [{ transform: print.current.style.transform || 'none' }, { transform: `translate(${dx}px, ${dy}px) scale(0.3) rotate(${side}deg)`, opacity: 0.4 }],
      { duration: 300, easing: 'ease-in' },
    ).onfinish = advance;
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!data || !/^[1-9]$/.test(e.key)) return;
      const i = Number(e.key) - 1;
      if (i < data.decades.length) {
        e.preventDefault();
        choose(i);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const onDown = (e: PointerEvent) => {
    if (!started || end || paused || busy.current) return;
    dragStart.current = { x: e.clientX, y: e.clientY, id: e.pointerId };
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
  };
  const onMove = (e: PointerEvent) => {
    const s = dragStart.current;
    if (s && s.id === e.pointerId) setDrag({ x: e.clientX - s.x, y: e.clientY - s.y });
  };
  const onUp = (e: PointerEvent) => {
    const s = dragStart.current;
    dragStart.current = null;
    if (!s || s.id !== e.pointerId || !boxes.current) return;
    if (e.clientY - s.y < 30) {
      setDrag(null);
      return;
    }
    const centres = Array.from(boxes.current.children).map((b) => {
      const r = b.getBoundingClientRect();
      return Math.abs(r.left + r.width / 2 - e.clientX);
    });
    choose(centres.indexOf(Math.min(...centres)));
  };

  if (data == null) return <p class="game-loading muted">Gathering prints…</p>;
  if (data.prints.length < 5 || data.decades.length < 2) {
    return (
      <div class="game-empty">
        <strong>Not enough dated photos yet</strong>
        <p class="muted">Fennock Sort needs a few photos with a date. Try again in a minute.</p>
        <button type="button" class="button" onClick={() => setLoadKey((k) => k + 1)}>Try again</button>
      </div>
    );
  }
  if (end) {
    return (
      <div class="game-over">
        <strong>{t('{n} prints sorted · {s} points', { n: end.sorted, s: score })}</strong>
        <p>{end.best ? 'New best!' : t('Best {n}', { n: readNumber(BEST) ?? 0 })}</p>
        <button type="button" class="button primary" onClick={() => setLoadKey((k) => k + 1)}>Play again</button>
      </div>
    );
  }
  const current = data.prints[at];
  const turn = drag ? Math.max(-12, Math.min(12, drag.x / 12)) : 0;
  return (
    <div class="sort">
      <div class="game-head">
        <span><strong>{t('{score} points', { score })}</strong>
          {combo >= 5 && <span class="combo"> x{multiplierFor(combo)}</span>}</span>
        <span class="spacer" />
        <span class="muted small-text">{started ? t('{n}s left', { n: left }) : t('{n} seconds', { n: GAME_SECONDS })} · {t('best {n}', { n: readNumber(BEST) ?? 0 })}</span>
      </div>
      {!started ? (
        <div class="game-empty">
          <strong>Which decade is it from?</strong>
          <p class="muted">{t('Drag each print into its decade, click a box, or press 1 to {n}.', { n: data.decades.length })}</p>
          <button type="button" class="button primary" onClick={() => {
            playSound('whoosh');
            resetTimer();
            setStarted(true);
          }}>Start</button>
        </div>
      ) : (
        <div class="print-zone">
          <div ref={print} key={at} class="print" onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp}
            style={drag ? { transform: `translate(${drag.x}px, ${drag.y}px) rotate(${turn}deg)` } : undefined}>
            <Thumb fileId={current.file_id} alt="One of your photos" />
          </div>
        </div>
      )}
      <div ref={boxes} class="decade-boxes">
        {data.decades.map((d, i) => (
          <button type="button" class={`decade-box ${flash?.decade === d ? (flash.ok ? 'ok' : 'no') : ''}`} disabled={!started || paused}
            onClick={() => choose(i)}>
            <kbd class="key-hint inline">{i + 1}</kbd> {d}s
            {flash?.decade === d && <span key={flash.key} class="box-flash">{flash.text}</span>}
          </button>
        ))}
      </div>
    </div>
  );
}
