// Small shared widgets: a burst of sparks, the progress bar with a riding paw, the
// empty state, the error box and the finds chip.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { humanizeError, type ErrorText } from '../lib/errorText';
import { playSound } from '../lib/sound';
import { PawIcon, WarningIcon } from './Icons';
import { Mascot, type FaceMood } from './Mascot';

const SPARK_COLOURS = ['#e8a13a', '#4FB286', '#7b8fb0', '#e46b6b', '#8b7cf6'];

/** n sparks flying out from a point given in percent of the box. */
export function SparksBurst({ n, x = 50, y = 40 }: { n: number; x?: number; y?: number }) {
  if (n <= 0) return null;
  return (
    <div class="sparks" style={{ left: `${x}%`, top: `${y}%` }} aria-hidden="true">
      {Array.from({ length: n }, (_, i) => {
        const angle = (360 / Math.max(1, n)) * i + ((i * 53) % 17);
        const distance = 90 + ((i * 71) % 90);
        const scale = 0.7 + ((i * 29) % 7) / 10;
        const rad = (angle * Math.PI) / 180;
        return (
          <span class="spark" style={{
            background: SPARK_COLOURS[i % SPARK_COLOURS.length],
            '--dx': `${Math.cos(rad) * distance}px`,
            '--dy': `${Math.sin(rad) * distance}px`,
            '--s': String(scale),
          }} />
        );
      })}
    </div>
  );
}

/** A progress bar (0 to 100); indeterminate without a percent, else a paw rides along. */
export function ProgressRide({ percent, label }: { percent: number | null; label: string }) {
  const value = percent == null ? null : Math.max(0, Math.min(100, percent));
  return (
    <div class={`ride ${value == null ? 'indeterminate' : ''}`} role="progressbar" aria-label={label}
      aria-valuemin={0} aria-valuemax={100} aria-valuenow={value == null ? undefined : Math.round(value)}>
      <div class="ride-track">
        <div class="ride-fill" style={value == null ? undefined : { width: `${value}%` }} />
      </div>
      {value != null && (
        <span class="ride-paw" style={{ left: `${value}%` }} aria-hidden="true">
          <PawIcon size={16} />
        </span>
      )}
    </div>
  );
}

export function EmptyState(props: {
  mood: FaceMood;
  size?: number;
  compact?: boolean;
  title?: string;
  text: string;
  children?: ComponentChildren;
}) {
  const size = props.compact ? Math.min(props.size ?? 48, 48) : props.size ?? 96;
  return (
    <div class={`empty-state ${props.compact ? 'compact' : ''}`} role="status">
      <Mascot mood={props.mood} size={size} />
      <div class="empty-body">
        {props.title && <h3>{props.title}</h3>}
        <p>{props.text}</p>
        {props.children && <div class="actions">{props.children}</div>}
      </div>
    </div>
  );
}

/** The error box: the sentence, and the raw text under "Details" when there is one. */
export function ErrorNote(props: {
  error: unknown;
  small?: boolean;
  class?: string;
  map?: (e: unknown) => ErrorText;
  children?: ComponentChildren;
}) {
  if (props.error == null || props.error === '') return null;
  const { text, detail } = (props.map ?? humanizeError)(props.error);
  return (
    <div class={`err-note ${props.small ? 'small' : ''} ${props.class ?? ''}`} role="alert">
      <WarningIcon size={props.small ? 16 : 20} class="err-icon" />
      <div class="err-body">
        <p>{text}</p>
        {detail && (
          <details>
            <summary>Details</summary>
            <pre>{detail}</pre>
          </details>
        )}
        {props.children}
      </div>
    </div>
  );
}

/** The newest find with a paw, in a polite live region; "found" at most every 900 ms. */
export function FindsChip({ message }: { message: { key: string; text: string } | null }) {
  const lastSound = useRef(-Infinity);
  const [shown, setShown] = useState(message);
  useEffect(() => {
    if (!message || message.key === shown?.key) return;
    setShown(message);
    const now = performance.now();
    if (now - lastSound.current > 900) {
      lastSound.current = now;
      playSound('found');
    }
  }, [message?.key]);
  return (
    <div class="finds-chip" aria-live="polite">
      {shown && (
        <span class="chip" key={shown.key}>
          <PawIcon size={14} /> {shown.text}
        </span>
      )}
    </div>
  );
}
