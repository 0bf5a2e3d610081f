// An alive flag per mounted component: answers that arrive after unmounting are dropped.
import { useEffect, useRef } from 'preact/hooks';

export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
