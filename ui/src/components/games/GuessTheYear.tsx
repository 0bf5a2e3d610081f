// Guess the Year: the person guesses when a photo was taken. For the few photos without
// a date, a guess can be kept as a suggested date, confirmed later on the plan.
import { useEffect, useState } from 'preact/hooks';
import { GamesApi } from '../../api';
import { Thumb } from '../Thumb';
import { readNumber, storeBest, type GameProps } from './kit';
import { preloadThumbs } from '../../lib/preload';
import { retryWhenBusy } from '../../lib/retry';
import { playSound } from '../../lib/sound';
import { writeKey } from '../../lib/storage';
import { plural, t } from '../../lib/text';
import type { GamePhotos, DatedPhoto } from '../../types';

const BEST = 'lu-game-year-best';
const OLDEST = 'lu-game-oldest-year';

interface Photo {
  fileId: number;
  year: number | null;
}

type Result =
  | { kind: 'dated'; off: number; points: number; guess: number; newOldest: number | null }
  | { kind: 'skipped' }
  | { kind: 'suggested'; year: number }
  | { kind: 'failed' };

/** Deals up to `size` photos: an undated one at every 4th place while fewer than 2 were
 * used, and undated ones filling in when the dated run out (never more than 2 in all). */
export function dealDeck(dated: DatedPhoto[], undated: number[], size: number): Photo[] {
  const deck: Photo[] = [];
  let d = 0;
  let u = 0;
  while (deck.length < size) {
    const wantUndated = (deck.length + 1) % 4 === 0 && u < 2 && u < undated.length;
    if (!wantUndated && d < dated.length) deck.push({ fileId: dated[d].file_id, year: dated[d++].year });
    else if (u < 2 && u < undated.length) deck.push({ fileId: undated[u++], year: null });
    else break;
  }
  return deck;
}

export function basePoints(off: number): number {
  if (off === 0) return 100;
  if (off === 1) return 75;
  if (off === 2) return 50;
  if (off === 3) return 35;
  if (off <= 5) return 20;
  if (off <= 10) return 5;
  return 0;
}

/** The outcome of a guess for a dated photo: how far off, the new streak of close
 * guesses (within 2 years), and the points with the streak's multiplier. */
export function scoreGuess(guess: number, year: number, streak: number): { off: number; streak: number; points: number } {
  const off = Math.abs(Math.round(guess) - year);
  const next = off <= 2 ? streak + 1 : 0;
  return { off, streak: next, points: Math.round(basePoints(off) * streakMultiplier(next)) };
}

export function streakMultiplier(streak: number): number {
  return 1 + Math.min(3, Math.floor(streak / 3)) * 0.5;
}

/** The slider's range from the oldest year known. */
export function yearRange(oldestYear: number, now: number): [number, number] {
  const lo = Math.max(1826, Math.min(1950, Math.floor(oldestYear / 10) * 10 - 10));
  return [lo, Math.max(lo + 1, now)];
}

export function GuessTheYearGame({ paused }: GameProps) {
  const thisYear = new Date().getFullYear();
  const [loadKey, setLoadKey] = useState(0);
  const [data, setData] = useState<{ deck: Photo[]; oldest: DatedPhoto | null; lo: number; hi: number } | null>(null);
  const [at, setAt] = useState(0);
  const [guess, setGuess] = useState(0);
  const [score, setScore] = useState(0);
  const [streak, setStreak] = useState(0);
  const [result, setResult] = useState<Result | null>(null);
  const [saving, setSaving] = useState(false);
  const [end, setEnd] = useState<{ best: boolean } | null>(null);

  useEffect(() => {
    let cancelled = false;
    setData(null);
    void (async () => {
      const photos: GamePhotos = await GamesApi.photos(24, 6).catch(() => ({ dated: [], undated: [], oldest: null }));
      const first = dealDeck(photos.dated, photos.undated, 12);
      const ids = [...first.map((p) => p.fileId), ...(photos.oldest ? [photos.oldest.file_id] : [])];
      const loaded = new Set(await preloadThumbs(ids, () => cancelled));
      if (cancelled) return;
      const deck = dealDeck(photos.dated.filter((p) => loaded.has(p.file_id)), photos.undated.filter((id) => loaded.has(id)), 8);
      const years = [...photos.dated.map((p) => p.year), ...(photos.oldest ? [photos.oldest.year] : [])];
      const [lo, hi] = yearRange(years.length ? Math.min(...years) : thisYear, thisYear);
      setData({ deck, oldest: photos.oldest, lo, hi });
      setAt(0);
      setScore(0);
      setStreak(0);
      setResult(null);
      setEnd(null);
      setGuess(Math.max(lo, hi - 15));
    })();
    return () => {
      cancelled = true;
    };
  }, [loadKey]);

  if (data == null) return <p class="game-loading muted">Picking some of your photos…</p>;
  if (data.deck.length === 0) {
    return (
      <div class="game-empty">
        <strong>No photos to guess yet</strong>
        <p class="muted">Once a few photos with previews are found, they show up here.</p>
        <button type="button" class="button" onClick={() => setLoadKey((k) => k + 1)}>Try again</button>
      </div>
    );
  }
  const photo = data.deck[at];
  const multiplier = streakMultiplier(streak);

  const guessDated = () => {
    if (result || paused || photo.year == null) return;
    const g = Math.round(guess);
    const { off, streak: nextStreak, points } = scoreGuess(g, photo.year, streak);
    setStreak(nextStreak);
    setScore((s) => s + points);
    const stored = readNumber(OLDEST);
    let newOldest: number | null = null;
    if (stored == null || photo.year < stored) {
      writeKey(OLDEST, String(photo.year));
      if (stored != null) newOldest = photo.year;
    }
    playSound(newOldest != null ? 'found' : points >= 100 ? 'ai-done' : points > 0 ? 'catch' : 'miss');
    setResult({ kind: 'dated', off, points, guess: g, newOldest });
    setGuess(photo.year);
  };
  const suggest = async () => {
    const year = Math.round(guess);
    setSaving(true);
    try {
      await retryWhenBusy(() => GamesApi.suggestYear(photo.fileId, year));
      setScore((s) => s + 5);
      playSound('keep');
      setResult({ kind: 'suggested', year });
    } catch {
      playSound('error');
      setResult({ kind: 'failed' });
    } finally {
      setSaving(false);
    }
  };
  const next = () => {
    if (at + 1 >= data.deck.length) {
      setEnd({ best: storeBest(BEST, score) });
      playSound('levelup');
      return;
    }
    setAt(at + 1);
    setResult(null);
    setGuess(Math.max(data.lo, data.hi - 15));
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' || (e.target as HTMLElement).tagName === 'BUTTON') return;
    e.preventDefault();
    if (result) next();
    else if (photo.year != null) guessDated();
  };

  if (end) {
    return (
      <div class="game-over">
        <strong>{t('{n} points', { n: score })}</strong>
        <p>{end.best ? 'New best!' : t('Best {n}', { n: readNumber(BEST) ?? 0 })}</p>
        {data.oldest && (
          <figure class="oldest">
            <Thumb fileId={data.oldest.file_id} alt="One of your photos" />
            <figcaption>Oldest photo found so far · {data.oldest.year}</figcaption>
          </figure>
        )}
        <button type="button" class="button primary" onClick={() => setLoadKey((k) => k + 1)}>Play again</button>
      </div>
    );
  }
  return (
    <div class="guess" onKeyDown={onKey}>
      <div class="game-head">
        <span><strong>{score}</strong> points · {t('photo {n} of {total}', { n: at + 1, total: data.deck.length })}
          {multiplier > 1 && <span class="combo"> x{multiplier}</span>}</span>
        <span class="spacer" />
        <span class="muted small-text">
          {streak > 0 && plural(streak, '{n} close guess in a row', '{n} close guesses in a row') + ' · '}
          {t('best {n}', { n: readNumber(BEST) ?? 0 })}
        </span>
      </div>
      <div class="guess-body">
        <Thumb fileId={photo.fileId} alt="One of your photos" class="guess-photo" />
        <div class="guess-side">
          <div class="guess-year">{Math.round(guess)}</div>
          <input type="range" min={data.lo} max={data.hi} step={1} value={guess} aria-label="Your guess: year"
            disabled={!!result || paused} onInput={(e) => setGuess(Number((e.target as HTMLInputElement).value))} />
          <div class="range-ends muted small-text"><span>{data.lo}</span><span>{data.hi}</span></div>
          {photo.year == null && !result && (
            <>
              <p class="small-text"><strong>This one has no date.</strong> Your guess is kept only as a suggested date. Nothing changes until you confirm it later.</p>
              <div class="row">
                <button type="button" class="button" onClick={() => {
                  playSound('tick');
                  setResult({ kind: 'skipped' });
                }}>Skip</button>
                <button type="button" class="button primary" disabled={saving || paused} onClick={() => void suggest()}>
                  {t('Suggest {year}', { year: Math.round(guess) })}
                </button>
              </div>
            </>
          )}
          {photo.year != null && !result && (
            <button type="button" class="button primary" disabled={paused} onClick={guessDated}>{t('Guess {year}', { year: Math.round(guess) })}</button>
          )}
          {result && (
            <div class="guess-result" aria-live="polite">
              {result.kind === 'dated' && (
                <>
                  <strong>{result.off === 0 ? 'Spot on!' : plural(result.off, '{n} year off', '{n} years off')}</strong>
                  {result.points > 0 && <span class="plus"> +{result.points}</span>}
                  <p class="muted small-text">{t('You said {g}', { g: result.guess })}</p>
                  {result.newOldest != null && <p>{t('New oldest photo found: {year}!', { year: result.newOldest })}</p>}
                </>
              )}
              {result.kind === 'skipped' && <p>Skipped. No date saved.</p>}
              {result.kind === 'suggested' && (
                <>
                  <p>{t('Saved as a suggested date: {year}', { year: result.year })}</p>
                  <p class="muted small-text">Only a suggestion. You can confirm or change it later.</p>
                </>
              )}
              {result.kind === 'failed' && <p class="warn-ink">Couldn't save the suggestion right now.</p>}
              <button type="button" class="button primary" onClick={next}>{at + 1 >= data.deck.length ? 'See the result' : 'Next photo'}</button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
