// A virtualised vertical list: only the rows in view (and a few around them) are in the
// page. Row heights start at an estimate and are measured once drawn; a row that grows
// or shrinks above the view moves the scroll by the same amount, so the view stays put.
import type { ComponentChildren } from 'preact';
import { forwardRef } from 'preact/compat';
import { useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

export interface FeedHandle {
  scrollToIndex: (index: number, align: 'center' | 'start') => void;
  element: () => HTMLElement | null;
}

interface Props {
  count: number;
  keyOf: (index: number) => number;
  renderRow: (index: number) => ComponentChildren;
  estimate?: number;
  overscan?: number;
  gap?: number;
  /** Called with the last rendered index whenever the rendered range changes. */
  onRange?: (last: number) => void;
  label: string;
  children?: ComponentChildren;
}

export const VirtualFeed = forwardRef<FeedHandle, Props>(function VirtualFeed(props, ref) {
  const { count, estimate = 360, overscan = 4, gap = 14 } = props;
  const box = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<number, number>());
  const [version, setVersion] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(600);

  // Offsets of every row: a sum over the loaded rows, a few thousand additions per change.
  const offsets = useMemo(() => {
    const out = new Float64Array(count + 1);
    for (let i = 0; i < count; i++) out[i + 1] = out[i] + (heights.current.get(props.keyOf(i)) ?? estimate) + gap;
    return out;
  }, [count, version, estimate, gap]);

  const first = Math.max(0, upperBound(offsets, scrollTop) - 1 - overscan);
  const lastVisible = Math.max(0, upperBound(offsets, scrollTop + viewport) - 1);
  const last = Math.min(count - 1, lastVisible + overscan);

  useEffect(() => {
    if (count > 0) props.onRange?.(last);
  }, [last, count]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setViewport(el.clientHeight);
    // The new height is taken in the next frame: drawn at once, the rows it adds would
    // resize what is observed within the same frame, which the browser reports as an
    // error ("ResizeObserver loop completed"), for instance when the comparison opens.
    let frame = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => setViewport(el.clientHeight));
    });
    observer.observe(el);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, []);

  const frame = useRef(0);
  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (box.current) setScrollTop(box.current.scrollTop);
    });
  };

  // Measures the drawn rows after each render.
  const rows = useRef(new Map<number, HTMLElement>());
  useLayoutEffect(() => {
    let changed = false;
    let above = 0;
    const el = box.current;
    for (let i = first; i <= last; i++) {
      const key = props.keyOf(i);
      const row = rows.current.get(key);
      if (!row) continue;
      const h = row.offsetHeight;
      const before = heights.current.get(key) ?? estimate;
      if (Math.abs(h - before) < 1) continue;
      heights.current.set(key, h);
      changed = true;
      if (el && offsets[i] + before <= el.scrollTop) above += h - before;
    }
    if (above !== 0 && el) el.scrollTop += above;
    if (changed) setVersion((v) => v + 1);
  });

  useImperativeHandle(ref, () => ({
    scrollToIndex(index, align) {
      const el = box.current;
      if (!el || index < 0 || index >= count) return;
      const top = offsets[index];
      const h = offsets[index + 1] - top - gap;
      el.scrollTop = align === 'start' ? top : Math.max(0, top - (el.clientHeight - h) / 2);
      setScrollTop(el.scrollTop);
    },
    element: () => box.current,
  }), [offsets, count]);

  const items = [];
  for (let i = first; i <= last && count > 0; i++) {
    const key = props.keyOf(i);
    items.push(
      <div key={key} class="vfeed-row" style={{ top: `${offsets[i]}px` }}
        ref={(el) => {
          if (el) rows.current.set(key, el);
          else rows.current.delete(key);
        }}>
        {props.renderRow(i)}
      </div>,
    );
  }
  return (
    <div ref={box} class="vfeed" onScroll={onScroll} role="feed" aria-label={props.label} aria-busy={false}>
      <div class="vfeed-space" style={{ height: `${offsets[count]}px` }}>{items}</div>
      {props.children}
    </div>
  );
});

/** The first index whose offset is above `value`. */
function upperBound(offsets: Float64Array, value: number): number {
  let lo = 0;
  let hi = offsets.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] <= value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
