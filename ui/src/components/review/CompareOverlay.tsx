// Two copies of one group side by side (or one in place of the other, flickering), at
// the large size, with zoom and pan, to judge which one to keep.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Thumb } from '../Thumb';
import { MemberChips } from './MemberChips';
import { cardView, type CardActions } from './GroupCard';
import { reducedMotion } from '../../lib/motion';
import type { Decision, ReviewGroup, ReviewMember } from '../../types';

const FLICKER_MS = 650;
const ZOOM = 2.5;

/** The member the comparison opens on: the given one unless it is the keeper, else the
 * first member that is not the keeper, else the keeper. */
export function compareStart(group: ReviewGroup, keeper: number | null, fileId: number): number {
  if (fileId !== keeper && group.members.some((m) => m.file_id === fileId)) return fileId;
  return group.members.find((m) => m.file_id !== keeper)?.file_id ?? keeper ?? group.members[0].file_id;
}

function Pane(props: { member: ReviewMember; keeper: ReviewMember | null; label: string; zoom: boolean; onZoom: (on: boolean) => void }) {
  const [origin, setOrigin] = useState('50% 50%');
  const frame = useRef<HTMLDivElement>(null);
  const at = (e: MouseEvent) => {
    const r = frame.current!.getBoundingClientRect();
    return `${((e.clientX - r.left) / r.width) * 100}% ${((e.clientY - r.top) / r.height) * 100}%`;
  };
  return (
    <figure class="compare-pane">
      <figcaption><span class="pane-label">{props.label}</span></figcaption>
      <div ref={frame} class={`compare-frame ${props.zoom ? 'zoomed' : ''}`}
        onClick={(e) => {
          if (!props.zoom) setOrigin(at(e));
          props.onZoom(!props.zoom);
        }}
        onMouseMove={(e) => props.zoom && setOrigin(at(e))}>
        <div class="compare-img" style={{ transform: props.zoom ? `scale(${ZOOM})` : 'none', transformOrigin: origin }}>
          <Thumb fileId={props.member.file_id} thumbKey={props.member.thumb_key} large name={props.member.path} alt={props.label} />
        </div>
      </div>
      <MemberChips member={props.member} keeper={props.keeper} />
      <p class="mono pane-path" title={props.member.path}>{`\u200e${props.member.path}\u200e`}</p>
    </figure>
  );
}

export function CompareOverlay(props: { group: ReviewGroup; decision: Decision | null; start: number; actions: CardActions; onClose: () => void }) {
  const { group, actions } = props;
  const { keeper, saved } = cardView(group, props.decision);
  const [candidate, setCandidate] = useState(() => compareStart(group, keeper, props.start));
  const [flicker, setFlicker] = useState(false);
  const [showKeeper, setShowKeeper] = useState(false);
  const [zoom, setZoom] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const keeperMember = group.members.find((m) => m.file_id === keeper) ?? null;
  const cand = group.members.find((m) => m.file_id === candidate) ?? group.members[0];
  const others = group.members.filter((m) => m.file_id !== keeper);

  useEffect(() => {
    if (!flicker || reducedMotion()) return;
    const timer = setInterval(() => setShowKeeper((s) => !s), FLICKER_MS);
    return () => clearInterval(timer);
  }, [flicker]);

  const step = (by: number) => {
    const list = group.members.filter((m) => m.file_id !== keeper || group.members.length === 1);
    if (list.length === 0) return;
    const at = list.findIndex((m) => m.file_id === candidate);
    setCandidate(list[(at + by + list.length) % list.length].file_id);
  };
  const keepThis = () => {
    if (cand.file_id === keeper || group.keeper_file_id == null) return;
    const former = keeper;
    actions.pick(group.id, cand.file_id);
    if (former != null) setCandidate(former);
  };
  const toggleFlicker = () => {
    if (flicker && reducedMotion()) setShowKeeper((s) => !s);
    else setFlicker((f) => !f);
  };

  const keys = useRef<(e: KeyboardEvent) => void>(() => {});
  keys.current = (e: KeyboardEvent) => {
    const key = e.key.toLowerCase();
    let handled = true;
    if (e.key === 'Escape' || e.key === ' ') props.onClose();
    else if (key === 'f') toggleFlicker();
    else if (e.key === 'ArrowLeft') step(-1);
    else if (e.key === 'ArrowRight') step(1);
    else if (key === 's' && cand.file_id !== keeper) actions.toggle(group.id, cand.file_id);
    else if (key === 'k') keepThis();
    else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    box.current?.focus();
    const onKey = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      before?.focus?.();
    };
  }, []);

  const candLabel = cand.file_id === keeper ? 'Keep' : saved.has(cand.file_id) ? 'Saved too' : 'Set aside';
  const single = keeper == null || cand.file_id === keeper;
  return (
    <div class="backdrop compare-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div ref={box} class="compare" role="dialog" aria-modal="true" aria-label="Compare" tabIndex={-1}>
        <header class="compare-head">
          <h2>Compare</h2>
          <span class="muted small-text hint">Click to zoom · F flicker · ← → next copy · S save · K keep this one</span>
          <span class="spacer" />
          <button type="button" class={`button small ${flicker ? 'on' : ''}`} aria-pressed={flicker} onClick={toggleFlicker}>Flicker</button>
          <button type="button" class="button small" onClick={() => setZoom((z) => !z)}>{zoom ? 'Fit' : 'Zoom'}</button>
          <button type="button" class="close-x" aria-label="Close" onClick={props.onClose}>×</button>
        </header>
        <div class={`compare-body ${single || flicker ? 'one' : 'two'}`}>
          {single ? (
            <Pane member={cand} keeper={keeperMember} label={candLabel} zoom={zoom} onZoom={setZoom} />
          ) : flicker ? (
            <div onClick={() => reducedMotion() && setShowKeeper((s) => !s)}>
              {showKeeper && keeperMember
                ? <Pane member={keeperMember} keeper={keeperMember} label="Keep" zoom={zoom} onZoom={setZoom} />
                : <Pane member={cand} keeper={keeperMember} label={candLabel} zoom={zoom} onZoom={setZoom} />}
            </div>
          ) : (
            <>
              <Pane member={keeperMember!} keeper={keeperMember} label="Keep" zoom={zoom} onZoom={setZoom} />
              <Pane member={cand} keeper={keeperMember} label={candLabel} zoom={zoom} onZoom={setZoom} />
            </>
          )}
        </div>
        <footer class="compare-foot">
          <div class="strip" role="listbox" aria-label="Copies">
            {others.map((m) => (
              <button type="button" role="option" aria-selected={m.file_id === candidate} class={`strip-item ${m.file_id === candidate ? 'on' : ''}`}
                aria-label={m.path} onClick={() => setCandidate(m.file_id)}>
                <Thumb fileId={m.file_id} thumbKey={m.thumb_key} name={m.path} />
              </button>
            ))}
          </div>
          <span class="spacer" />
          {group.members.length === 1 || others.length === 0 ? (
            <span class="muted">Only one copy here.</span>
          ) : cand.file_id !== keeper ? (
            <>
              <button type="button" class="button" onClick={() => actions.toggle(group.id, cand.file_id)}>
                {saved.has(cand.file_id) ? 'Set it aside again' : 'Save this one too'}
              </button>
              {group.keeper_file_id != null && <button type="button" class="button primary" onClick={keepThis}>Keep this one instead</button>}
            </>
          ) : null}
        </footer>
      </div>
    </div>
  );
}
