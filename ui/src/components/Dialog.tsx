// A modal dialog frame: Escape closes, Tab stays inside, a click on the backdrop closes
// when asked, and on closing the focus goes back where it was.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { trapFocus } from '../lib/focus';

export function Dialog(props: {
  label: string;
  class?: string;
  onClose: () => void;
  onKey?: (e: KeyboardEvent) => void;
  backdropCloses?: boolean;
  /** "alertdialog" for a confirmation that interrupts. */
  role?: 'dialog' | 'alertdialog';
  children: ComponentChildren;
}) {
  const box = useRef<HTMLDivElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const primary = box.current?.querySelector<HTMLElement>('[data-primary]') ?? box.current?.querySelector<HTMLElement>('button');
    primary?.focus();
    return () => before?.focus?.();
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose.current();
      return;
    }
    if (box.current) trapFocus(e, box.current);
    props.onKey?.(e);
  };
  return (
    <div class="backdrop" onMouseDown={(e) => props.backdropCloses && e.target === e.currentTarget && props.onClose()}>
      <div ref={box} class={`dialog ${props.class ?? ''}`} role={props.role ?? 'dialog'} aria-modal="true" aria-label={props.label}
        onKeyDown={onKeyDown}>
        {props.children}
      </div>
    </div>
  );
}
