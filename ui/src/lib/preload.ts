// Preloading thumbnails in idle moments, at most four at a time, so that a game can
// start with pictures that are already decoded while a long job keeps the machine busy.
import { thumbUrl } from '../api';

const AT_ONCE = 4;

function whenIdle(fn: () => void) {
  const idle = (window as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number }).requestIdleCallback;
  if (idle) idle(fn, { timeout: 400 });
  else setTimeout(fn, 30);
}

/** Loads one thumbnail; true when it loaded (a failed decode after a load still counts). */
function loadOne(id: number): Promise<boolean> {
  return new Promise((resolve) => {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => {
      img.decode().then(() => resolve(true), () => resolve(true));
    };
    img.onerror = () => resolve(false);
    img.src = thumbUrl(id);
  });
}

/** Resolves with the ids whose thumbnails loaded, in the order given. `cancelled` stops
 * further starts; the promise then resolves once nothing is in flight. */
export function preloadThumbs(ids: number[], cancelled: () => boolean = () => false): Promise<number[]> {
  const loaded = new Set<number>();
  let next = 0;
  let running = 0;
  return new Promise((resolve) => {
    const finish = () => resolve(ids.filter((id) => loaded.has(id)));
    const pump = () => {
      if (running === 0 && (next >= ids.length || cancelled())) return finish();
      while (running < AT_ONCE && next < ids.length && !cancelled()) {
        const id = ids[next++];
        running++;
        whenIdle(() => {
          void loadOne(id).then((ok) => {
            if (ok) loaded.add(id);
            running--;
            pump();
          });
        });
      }
    };
    pump();
  });
}
