// What the three games share: shuffling, best scores in local storage, and a timer that
// counts whole seconds while a game runs and is not paused.
import { useEffect, useRef, useState } from 'preact/hooks';
import { readKey, writeKey } from '../../lib/storage';

export function shuffle<T>(items: T[]): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** A stored decimal number, or null when missing or unreadable. */
export function readNumber(key: string): number | null {
  const text = readKey(key);
  if (text == null || !/^-?\d+$/.test(text.trim())) return null;
  return Number(text);
}

/** Stores the score when it beats the stored best (0 when none); answers whether it did. */
export function storeBest(key: string, score: number): boolean {
  if (score <= (readNumber(key) ?? 0)) return false;
  writeKey(key, String(score));
  return true;
}

/** Whole seconds counted while `running` and not `paused`, kept across pauses. */
export function useGameTimer(running: boolean, paused: boolean): [number, () => void] {
  const [seconds, setSeconds] = useState(0);
  const carried = useRef(0);
  useEffect(() => {
    if (!running || paused) return;
    const start = performance.now() - carried.current;
    const timer = setInterval(() => {
      carried.current = performance.now() - start;
      setSeconds(Math.floor(carried.current / 1000));
    }, 250);
    return () => clearInterval(timer);
  }, [running, paused]);
  const reset = () => {
    carried.current = 0;
    setSeconds(0);
  };
  return [seconds, reset];
}

export interface GameProps {
  paused: boolean;
}
