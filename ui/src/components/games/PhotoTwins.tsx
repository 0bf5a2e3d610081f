// Photo Twins: a memory game of pairs from the person's own groups. A matched pair of a
// real group can be reported as "not the same", a note the native side keeps.
import { useEffect, useRef, useState } from 'preact/hooks';
import { GamesApi } from '../../api';
import { Thumb } from '../Thumb';
import { readNumber, shuffle, storeBest, useGameTimer, type GameProps } from './kit';
import { reducedMotion } from '../../lib/motion';
import { preloadThumbs } from '../../lib/preload';
import { retryWhenBusy } from '../../lib/retry';
import { playSound } from '../../lib/sound';
import { t } from '../../lib/text';

const BEST = 'lu-game-twins-best';
const MAX_PAIRS = 18;
const ROUNDS = [6, 8];

interface Pair {
  group_id: number | null;
  class: string | null;
  a: number;
  b: number;
}

interface Card {
  key: number;
  pair: number;
  fileId: number;
}

const TAGS: Record<string, string> = {
  duplicate: 'Exact copies',
  same_photo: 'Same photo',
  resaved: 'Re-saved copy',
  smaller_copy: 'Smaller copy',
  burst: 'Burst shots',
  lookalike: 'Look-alikes',
};

/** Up to 18 pairs: real twins of two unused files first, then single dated photos. */
export function buildPairs(twins: { group_id: number; class: string; a: number; b: number }[], dated: number[]): Pair[] {
  const used = new Set<number>();
  const pairs: Pair[] = [];
  for (const tw of shuffle(twins)) {
    if (pairs.length >= MAX_PAIRS) break;
    if (tw.a === tw.b || used.has(tw.a) || used.has(tw.b)) continue;
    used.add(tw.a).add(tw.b);
    pairs.push({ group_id: tw.group_id, class: tw.class, a: tw.a, b: tw.b });
  }
  for (const id of shuffle(dated)) {
    if (pairs.length >= MAX_PAIRS) break;
    if (used.has(id)) continue;
    used.add(id);
    pairs.push({ group_id: null, class: null, a: id, b: id });
  }
  return pairs;
}

/** Deals one round: its pairs (real twins first, then single photos) and both cards of
 * each, shuffled. */
export function dealRound(pairs: Pair[], size: number): { pairs: Pair[]; cards: Card[] } {
  const real = shuffle(pairs.filter((p) => p.group_id != null));
  const single = shuffle(pairs.filter((p) => p.group_id == null));
  const chosen = [...real, ...single].slice(0, Math.min(size, pairs.length));
  const cards = shuffle(chosen.flatMap((p, i) => [{ key: i * 2, pair: i, fileId: p.a }, { key: i * 2 + 1, pair: i, fileId: p.b }]));
  return { pairs: chosen, cards };
}

export function PhotoTwinsGame({ paused }: GameProps) {
  const [pairs, setPairs] = useState<Pair[] | null>(null);
  const [loadKey, setLoadKey] = useState(0);
  const [round, setRound] = useState(0);
  const [deal, setDeal] = useState<{ pairs: Pair[]; cards: Card[] } | null>(null);
  const [open, setOpen] = useState<number[]>([]);
  const [gone, setGone] = useState<Set<number>>(new Set());
  const [flips, setFlips] = useState(0);
  const [combo, setCombo] = useState(0);
  const [score, setScore] = useState(0);
  const [message, setMessage] = useState<string | null>(null);
  const [over, setOver] = useState<{ best: boolean } | null>(null);
  const [feedback, setFeedback] = useState<{ pair: Pair; state: 'idle' | 'sending' | 'noted' | 'failed' } | null>(null);
  const [seconds, resetTimer] = useGameTimer(deal != null && over == null, paused);
  const locked = useRef(false);
  const grid = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let cancelled = false;
    setPairs(null);
    void (async () => {
      const [twins, photos] = await Promise.all([
        GamesApi.twins(24).catch(() => []),
        GamesApi.photos(24, 0).catch(() => null),
      ]);
      const all = buildPairs(twins, photos?.dated.map((d) => d.file_id) ?? []);
      const ids = [...new Set(all.flatMap((p) => [p.a, p.b]))];
      const loaded = new Set(await preloadThumbs(ids, () => cancelled));
      if (cancelled) return;
      const usable = all.filter((p) => loaded.has(p.a) && loaded.has(p.b));
      setPairs(usable);
      setScore(0);
      setOver(null);
      if (usable.length >= 3) startRound(usable, 0);
    })();
    return () => {
      cancelled = true;
    };
  }, [loadKey]);

  const startRound = (all: Pair[], r: number) => {
    setRound(r);
    setDeal(dealRound(all, ROUNDS[r]));
    setOpen([]);
    setGone(new Set());
    setFlips(0);
    setCombo(0);
    setMessage(null);
    setFeedback(null);
    locked.current = false;
    resetTimer();
  };

  const roundOver = (d: { pairs: Pair[] }, total: number, flipsNow: number) => {
    const bonus = Math.max(0, Math.round(d.pairs.length * 8 - seconds)) + Math.max(0, d.pairs.length * 4 - flipsNow) * 2;
    const next = total + bonus;
    setScore(next);
    playSound('levelup');
    if (round + 1 >= ROUNDS.length) {
      setOver({ best: storeBest(BEST, next) });
      return;
    }
    setMessage(t('Round clear! +{bonus} bonus', { bonus }));
    setTimeout(() => pairs && startRound(pairs, round + 1), reducedMotion() ? 500 : 1000);
  };

  const turn = (card: Card) => {
    if (!deal || locked.current || paused || over || gone.has(card.key) || open.includes(card.key) || open.length >= 2) return;
    playSound('tick');
    const flipsNow = flips + 1;
    setFlips(flipsNow);
    const now = [...open, card.key];
    setOpen(now);
    if (now.length < 2) return;
    locked.current = true;
    setTimeout(() => {
      const [x, y] = now.map((k) => deal.cards.find((c) => c.key === k)!);
      if (x.pair === y.pair) {
        const k = combo + 1;
        const points = 10 * Math.min(5, Math.max(1, k));
        setCombo(k);
        const nextGone = new Set(gone).add(x.key).add(y.key);
        setGone(nextGone);
        playSound('catch');
        setMessage(k > 1 ? t('Twins! +{n} · {k} in a row', { n: points, k }) : t('Twins! +{n}', { n: points }));
        const pair = deal.pairs[x.pair];
        setFeedback(pair.group_id != null && pair.class !== 'duplicate' ? { pair, state: 'idle' } : null);
        const total = score + points;
        setScore(total);
        if (nextGone.size === deal.cards.length) roundOver(deal, total, flipsNow);
      } else {
        setCombo(0);
        playSound('miss');
        setMessage('Not a pair. Try again.');
      }
      setOpen([]);
      locked.current = false;
    }, reducedMotion() ? 520 : 760);
  };

  const sendFeedback = async () => {
    if (!feedback || feedback.pair.group_id == null) return;
    const pair = feedback.pair;
    setFeedback({ pair, state: 'sending' });
    try {
      await retryWhenBusy(() => GamesApi.feedback(pair.group_id!, 'not_same'));
      playSound('keep');
      setFeedback({ pair, state: 'noted' });
    } catch {
      setFeedback({ pair, state: 'failed' });
    }
  };

  const onGridKey = (e: KeyboardEvent) => {
    const moves: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: 4, ArrowUp: -4 };
    const by = moves[e.key];
    if (!by || !grid.current) return;
    const buttons = Array.from(grid.current.querySelectorAll<HTMLButtonElement>('.memory-card'));
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    e.preventDefault();
    buttons[(at + by + buttons.length) % buttons.length].focus();
  };

  if (pairs == null) return <p class="game-loading muted">Shuffling your photos…</p>;
  if (pairs.length < 3) {
    return (
      <div class="game-empty">
        <strong>Not enough photos yet</strong>
        <p class="muted">Photo Twins needs a few photos with previews. Try again in a minute, or play Guess the Year.</p>
        <button type="button" class="button" onClick={() => setLoadKey((k) => k + 1)}>Try again</button>
      </div>
    );
  }
  if (over) {
    const best = readNumber(BEST) ?? 0;
    return (
      <div class="game-over">
        <strong>{t('All twins found · {n} points', { n: score })}</strong>
        <p>{over.best ? 'New best!' : t('Best {n}', { n: best })}</p>
        <button type="button" class="button primary" onClick={() => setLoadKey((k) => k + 1)}>Play again</button>
      </div>
    );
  }
  return (
    <div class="twins">
      <div class="game-head">
        <span><strong>{score}</strong> points · {t('round {n} of {total}', { n: round + 1, total: ROUNDS.length })}
          {combo > 1 && <span class="combo"> x{Math.min(5, combo)}</span>}</span>
        <span class="spacer" />
        <span class="muted small-text">{t('{n} flips', { n: flips })} · {seconds}s · {t('best {n}', { n: readNumber(BEST) ?? 0 })}</span>
      </div>
      <div ref={grid} class="memory-grid" onKeyDown={onGridKey}>
        {deal?.cards.map((c) => {
          const isGone = gone.has(c.key);
          const face = isGone || open.includes(c.key);
          return (
            <button type="button" class={`memory-card ${face ? 'face' : ''} ${isGone ? 'gone' : ''}`} disabled={isGone || paused}
              aria-label={isGone ? 'Matched photo' : face ? 'Photo' : 'Face-down card'} onClick={() => turn(c)}>
              {face ? <Thumb fileId={c.fileId} /> : <img src="/logo.svg" alt="" class="card-back" />}
            </button>
          );
        })}
      </div>
      <div class="game-message" aria-live="polite">
        {message && <span>{message}</span>}
        {feedback && (
          <span class="row">
            <span class="tag">{TAGS[feedback.pair.class ?? ''] ?? 'The same photo'}</span>
            {feedback.state === 'noted' ? (
              <>
                <span class="muted small-text">Thanks, noted. Nothing in your plan changed.</span>
                <button type="button" class="button small" disabled>Noted</button>
              </>
            ) : (
              <button type="button" class="button small" title="Only a note for us. Your plan stays as it is."
                disabled={feedback.state === 'sending'} onClick={() => void sendFeedback()}>These two are not the same!</button>
            )}
            {feedback.state === 'failed' && <span class="warn-ink small-text">Couldn't save that note right now.</span>}
          </span>
        )}
      </div>
    </div>
  );
}
