// A number that counts from where it stood to its new value (the plan's and the build's figures);
// with reduced motion it shows the new value at once.
import { useEffect, useRef, useState } from 'preact/hooks';
import { reducedMotion } from './motion';

/** Counts to `value` over `ms`; `from` is where the very first count starts (0 counts a
 * figure up as it appears, undefined shows the first value at once). Fractions stay
 * fractions when `whole` is false (a percent). */
export function useCountUp(value: number, ms = 500, from?: number, whole = true): number {
  const [shown, setShown] = useState(from ?? value);
  const at = useRef(from ?? value);
  useEffect(() => {
    if (reducedMotion() || at.current === value) {
      at.current = value;
      setShown(value);
      return;
    }
    const start = performance.now();
    const begin = at.current;
    let frame = requestAnimationFrame(function tick(now) {
      const k = Math.min(1, (now - start) / ms);
      const v = begin + (value - begin) * k;
      at.current = k < 1 ? v : value;
      setShown(k < 1 && whole ? Math.round(v) : at.current);
      if (k < 1) frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [value]);
  return shown;
}
