// A number shown counting from its last value to a new one, still at once when the
// person asked for reduced motion.
import { useEffect, useRef, useState } from 'preact/hooks';
import { reducedMotion } from './motion';

export function useCountUp(value: number, ms = 500): number {
  const [shown, setShown] = useState(value);
  const from = useRef(value);
  useEffect(() => {
    if (reducedMotion()) {
      from.current = value;
      setShown(value);
      return;
    }
    const start = performance.now();
    const begin = from.current;
    let frame = requestAnimationFrame(function tick(now) {
      const k = Math.min(1, (now - start) / ms);
      const v = Math.round(begin + (value - begin) * k);
      from.current = v;
      setShown(v);
      if (k < 1) frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [value]);
  return shown;
}
