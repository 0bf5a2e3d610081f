// "How your library is organized": the folder layout switch and the folder tree of
// years, events and months (with the collections and the undated folders after them),
// where an event's name is renamed in place; then the AI names section.
//
// The tree is virtualised: only the rows in view (and a few around them) exist, each at
// its offset in a tall spacer, so thousands of events scroll as lightly as ten. It is one
// tab stop; the arrow keys move through its rows (aria-activedescendant), so no row has
// to exist in the page to be reached.
import { memo } from 'preact/compat';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { buildTree, dateRange, openableIds, originTag, startOpen, visibleRows, type TreeNode, type TreeRow } from '../../lib/planText';
import { playSound } from '../../lib/sound';
import { formatCount, plural } from '../../lib/text';
import type { PlanAndDatesModel } from '../../models/planModel';
import type { Layout } from '../../generated/contract';
import { CheckIcon, FolderIcon } from '../Icons';
import { Mascot, type FaceMood } from '../Mascot';
import { Thumb } from '../Thumb';
import { ErrorNote, SparksBurst } from '../Widgets';
import { AiNamesSection } from './AiNamesSection';

const GROUP_ROW = 44;
const EVENT_ROW = 108;
const EDIT_EXTRA = 64;
const ERROR_EXTRA = 40;
const OVERSCAN = 6;

function rowHeight(row: TreeRow, editor: Editor | null): number {
  if (row.node.kind !== 'event') return GROUP_ROW;
  if (editor?.id !== row.node.id) return EVENT_ROW;
  return EVENT_ROW + EDIT_EXTRA + (editor.error ? ERROR_EXTRA : 0);
}

function PenIcon({ size = 15 }: { size?: number }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} fill="none" stroke="currentColor" stroke-width="1.8"
      stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d="M4 20h4L19 9l-4-4L4 16z" /><path d="m13.5 6.5 4 4" />
    </svg>
  );
}

function Chevron({ open }: { open: boolean }) {
  return (
    <svg class={`chevron ${open ? 'open' : ''}`} viewBox="0 0 24 24" width={16} height={16} fill="none"
      stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d="m9 6 6 6-6 6" />
    </svg>
  );
}

function KindIcon({ kind }: { kind: TreeNode['kind'] }) {
  if (kind === 'year') {
    return (
      <svg viewBox="0 0 24 24" width={18} height={18} fill="none" stroke="currentColor" stroke-width="1.8" aria-hidden="true">
        <rect x="4" y="5" width="16" height="15" rx="2" /><path d="M4 10h16M9 3v4m6-4v4" />
      </svg>
    );
  }
  return <FolderIcon size={18} />;
}

interface Editor {
  id: string;
  text: string;
  error: string | null;
  saving: boolean;
}

function EventRow(props: {
  row: TreeRow;
  editor: Editor | null;
  saved: boolean;
  onOpen: () => void;
  onType: (text: string) => void;
  onSave: () => void;
  onCancel: () => void;
  onBlur: () => void;
}) {
  const { node } = props.row;
  const e = node.event!;
  const editing = props.editor;
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!editing) return;
    input.current?.focus();
    input.current?.select();
  }, [!!editing]);
  useEffect(() => {
    if (editing?.error) input.current?.focus();
  }, [editing?.error]);
  const shownName = node.inMonth ? e.name : node.label;
  // An event of a month may have no name yet (one known only by its time): the button
  // then says what it does rather than showing nothing.
  const blank = shownName.trim() === '';
  return (
    <div class="event-body">
      {editing ? (
        <div class="rename">
          <label class="rename-field">
            <span class="sr-only">Folder name</span>
            {!node.inMonth && <span class="rename-date mono">{node.label.slice(0, 10)}</span>}
            <input ref={input} type="text" maxLength={80} value={editing.text} aria-label="Folder name"
              aria-invalid={editing.error ? true : undefined}
              onInput={(ev) => props.onType((ev.target as HTMLInputElement).value)}
              onKeyDown={(ev) => {
                ev.stopPropagation();
                if (ev.key === 'Enter') {
                  ev.preventDefault();
                  props.onSave();
                } else if (ev.key === 'Escape') {
                  ev.preventDefault();
                  props.onCancel();
                }
              }}
              onBlur={props.onBlur} />
          </label>
          <span class="rename-hint small-text muted">
            <kbd class="key-hint">↵</kbd> save · <kbd class="key-hint">Esc</kbd> cancel
          </span>
          {editing.error && <p class="rename-error small-text warn-ink" role="alert">{editing.error}</p>}
        </div>
      ) : (
        <div class="event-name-line">
          <button type="button" class="event-name" title="Rename" tabIndex={-1} onClick={props.onOpen}>
            <span class={`event-name-text ${blank ? 'blank' : ''}`}>{blank ? 'Add a name' : shownName}</span> <PenIcon />
          </button>
          {props.saved && <CheckIcon size={16} class="ok-ink" aria-label="Saved" />}
        </div>
      )}
      <p class="event-meta small-text muted">
        <span>{dateRange(e.start, e.end)}</span>
        {e.place && <span>{e.place}</span>}
        <span class="tag">{originTag(e)}</span>
        {node.inMonth && <span>stays in this month until named</span>}
      </p>
      <div class="event-samples">
        {e.samples.slice(0, 5).map((id) => (
          <span key={id} class="sample"><Thumb fileId={id} /></span>
        ))}
        <span class="small-text muted">{plural(e.files, '{n} photo', '{n} photos')}</span>
      </div>
    </div>
  );
}

interface RowHandlers {
  activate: (id: string) => void;
  toggle: (id: string) => void;
  open: (node: TreeNode) => void;
  type: (text: string) => void;
  save: (node: TreeNode) => void;
  cancel: () => void;
  blur: (node: TreeNode) => void;
}

interface RowProps {
  row: TreeRow;
  top: number;
  height: number;
  active: boolean;
  isOpen: boolean;
  editor: Editor | null;
  saved: boolean;
  handlers: { current: RowHandlers };
}

const TreeRowView = memo(function TreeRowView(props: RowProps) {
  const { row, handlers: h } = props;
  const { node } = row;
  const openable = node.children.length > 0;
  return (
    <div id={`tree-${node.id}`} role="treeitem" aria-level={row.depth + 1}
      aria-expanded={openable ? props.isOpen : undefined} aria-selected={props.active}
      aria-label={node.kind === 'event' ? (node.inMonth ? node.event!.name || 'Add a name' : node.label) : node.label}
      class={`tree-row kind-${node.kind} ${props.active ? 'active' : ''}`}
      style={{ top: `${props.top}px`, height: `${props.height}px`, paddingLeft: `${8 + row.depth * 22}px` }}
      onMouseDown={() => h.current.activate(node.id)}>
      {openable ? (
        <button type="button" class="chevron-button" tabIndex={-1} aria-label={props.isOpen ? 'Close' : 'Open'}
          onClick={() => h.current.toggle(node.id)}>
          <Chevron open={props.isOpen} />
        </button>
      ) : (
        <span class="chevron-space" />
      )}
      <span class="kind-icon"><KindIcon kind={node.kind} /></span>
      {node.kind === 'event' ? (
        <EventRow row={row} editor={props.editor} saved={props.saved}
          onOpen={() => h.current.open(node)}
          onType={(text) => h.current.type(text)}
          onSave={() => h.current.save(node)}
          onCancel={() => h.current.cancel()}
          onBlur={() => h.current.blur(node)} />
      ) : (
        <span class="group-label" onClick={openable ? () => h.current.toggle(node.id) : undefined}>
          <span class="group-name">{node.label}</span>
          {node.kind === 'year' && (
            <span class="small-text muted">{plural(node.children.length, '{n} folder', '{n} folders')}</span>
          )}
        </span>
      )}
      {node.kind !== 'event' && <span class="row-files small-text muted">{formatCount(node.files)}</span>}
    </div>
  );
});

export function FolderTree({ model, onRenamed }: { model: PlanAndDatesModel; onRenamed: () => void }) {
  const plan = model.plan!;
  const nodes = useMemo(() => buildTree(plan), [plan]);
  const [open, setOpen] = useState<Set<string>>(() => startOpen(nodes));
  const seeded = useRef(nodes.length > 0);
  useEffect(() => {
    // The first plan with folders opens its newest year; later plans keep what is open.
    if (seeded.current || nodes.length === 0) return;
    seeded.current = true;
    setOpen(startOpen(nodes));
  }, [nodes]);
  const rows = useMemo(() => visibleRows(nodes, open), [nodes, open]);
  const all = useMemo(() => openableIds(nodes), [nodes]);
  const allOpen = all.length > 0 && all.every((id) => open.has(id));
  const [editor, setEditor] = useState<Editor | null>(null);
  const [saved, setSaved] = useState<Set<string>>(new Set());
  // The active row is kept by its node, so a rename that moves the event (into a folder
  // of its own) keeps it active where it lands.
  const [activeId, setActiveId] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 480 });

  const offsets = useMemo(() => {
    const out = new Array<number>(rows.length + 1);
    out[0] = 0;
    for (let i = 0; i < rows.length; i++) out[i + 1] = out[i] + rowHeight(rows[i], editor);
    return out;
  }, [rows, editor?.id, !!editor?.error]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(() => requestAnimationFrame(measure));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const found = useMemo(() => (activeId == null ? -1 : rows.findIndex((r) => r.node.id === activeId)), [rows, activeId]);
  const at = found >= 0 ? found : 0;
  const setActive = (i: number) => setActiveId(rows[i]?.node.id ?? null);
  // The first row in view by a binary search over the offsets.
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= view.top) lo = mid + 1;
    else hi = mid;
  }
  const first = Math.max(0, lo - OVERSCAN);
  let last = lo;
  while (last < rows.length && offsets[last] < view.top + view.height) last++;
  last = Math.min(rows.length, last + OVERSCAN);

  const toggle = (id: string) => {
    playSound('tick');
    setOpen((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  };

  const reveal = (i: number) => {
    const el = box.current;
    if (!el || i < 0 || i >= rows.length) return;
    if (offsets[i] < el.scrollTop) el.scrollTop = offsets[i];
    else if (offsets[i + 1] > el.scrollTop + el.clientHeight) el.scrollTop = offsets[i + 1] - el.clientHeight;
  };

  const moveTo = (i: number) => {
    const next = Math.max(0, Math.min(rows.length - 1, i));
    setActive(next);
    reveal(next);
  };

  const openEditor = (node: TreeNode) => {
    playSound('tick');
    setEditor({ id: node.id, text: node.event!.name, error: null, saving: false });
  };

  const closeEditor = (refocus: boolean) => {
    setEditor(null);
    if (refocus) box.current?.focus();
  };

  // After a rename the event may sit elsewhere in the tree: bring its row into view.
  useEffect(() => {
    if (found >= 0) reveal(found);
  }, [plan]);

  const save = async (node: TreeNode) => {
    if (!editor || editor.saving) return;
    setEditor({ ...editor, saving: true });
    const error = await model.rename(node.event!, editor.text);
    if (error) {
      playSound('error');
      setEditor((ed) => (ed && ed.id === node.id ? { ...ed, saving: false, error } : ed));
      return;
    }
    playSound('keep');
    setSaved((prev) => new Set(prev).add(node.id));
    closeEditor(true);
    onRenamed();
  };

  const onKeyDown = (ev: KeyboardEvent) => {
    if (rows.length === 0) return;
    const row = rows[at];
    const page = Math.max(1, Math.floor(view.height / EVENT_ROW));
    switch (ev.key) {
      case 'ArrowDown': moveTo(at + 1); break;
      case 'ArrowUp': moveTo(at - 1); break;
      case 'PageDown': moveTo(at + page); break;
      case 'PageUp': moveTo(at - page); break;
      case 'Home': moveTo(0); break;
      case 'End': moveTo(rows.length - 1); break;
      case 'ArrowRight':
        if (row.node.children.length && !open.has(row.node.id)) toggle(row.node.id);
        else if (row.node.children.length) moveTo(at + 1);
        break;
      case 'ArrowLeft':
        if (row.node.children.length && open.has(row.node.id)) toggle(row.node.id);
        else {
          for (let i = at - 1; i >= 0; i--) {
            if (rows[i].depth < row.depth) {
              moveTo(i);
              break;
            }
          }
        }
        break;
      case 'Enter':
      case ' ':
      case 'F2':
        if (row.node.kind === 'event') openEditor(row.node);
        else if (row.node.children.length && ev.key !== 'F2') toggle(row.node.id);
        break;
      default:
        return;
    }
    ev.preventDefault();
  };

  // The rows' handlers read the tree's current state through one object kept in a ref,
  // so a row's props stay equal while it scrolls and it is not drawn again.
  const handlers = useRef<RowHandlers>(null!);
  handlers.current = {
    activate: (id) => setActiveId(id),
    toggle,
    open: (node) => {
      setActiveId(node.id);
      openEditor(node);
    },
    type: (text) => setEditor((ed) => (ed ? { ...ed, text, error: null } : ed)),
    save: (node) => void save(node),
    cancel: () => {
      playSound('putback');
      closeEditor(true);
    },
    blur: (node) => {
      if (editor && !editor.error && !editor.saving && editor.text.trim() === node.event!.name) closeEditor(false);
    },
  };
  const items = [];
  for (let i = first; i < last; i++) {
    const row = rows[i];
    const id = row.node.id;
    items.push(
      <TreeRowView key={id} row={row} top={offsets[i]} height={offsets[i + 1] - offsets[i]} active={i === at}
        isOpen={open.has(id)} editor={editor?.id === id ? editor : null} saved={saved.has(id)} handlers={handlers} />,
    );
  }

  const withFolder = plan.events.filter((e) => e.folder).length;
  return (
    <div class="folder-tree">
      <div class="tree-bar">
        <div class="layout-switch" role="radiogroup" aria-label="Folder layout">
          {(['events', 'month'] as Layout[]).map((layout) => (
            <label class={`layout-option ${plan.layout === layout || (layout === 'events' && plan.layout !== 'month') ? 'on' : ''}`}>
              <input type="radio" name="folder-layout" value={layout} disabled={model.busy}
                checked={layout === 'month' ? plan.layout === 'month' : plan.layout !== 'month'}
                onChange={() => void model.setLayout(layout)} />
              <span>{layout === 'events' ? 'Events' : 'Months'}</span>
              <small class="mono">{layout === 'events' ? 'YYYY-MM-DD Event' : 'YYYY-MM'}</small>
            </label>
          ))}
        </div>
        <span class="spacer" />
        {all.length > 0 && (
          <button type="button" class="button small" onClick={() => setOpen(allOpen ? new Set() : new Set(all))}>
            {allOpen ? 'Collapse all' : 'Expand all'}
          </button>
        )}
      </div>
      {(plan.layout === 'month' || withFolder > 0) && (
        <p class="small-text muted">
          {plan.layout === 'month'
            ? 'Every photo goes into a folder per month. Switch to events for named folders.'
            : plural(withFolder, '{n} event folder, named from your old folders, albums, places and time. Click a name to change it.',
                '{n} event folders, named from your old folders, albums, places and time. Click a name to change it.')}
        </p>
      )}
      {rows.length === 0 ? (
        <p class="muted tree-empty">No folders yet. They show up here once your photos are compared.</p>
      ) : (
        <div ref={box} class="tree" role="tree" aria-label="Folders of your new library" tabIndex={0}
          aria-activedescendant={rows[at] ? `tree-${rows[at].node.id}` : undefined}
          onKeyDown={onKeyDown} onScroll={(ev) => {
            const el = ev.currentTarget as HTMLDivElement;
            setView({ top: el.scrollTop, height: el.clientHeight });
          }}>
          <div class="tree-space" style={{ height: `${offsets[rows.length]}px` }}>{items}</div>
        </div>
      )}
      {plan.albums.length > 0 && (
        <div class="albums">
          <span class="small-text muted">Kept as albums (their photos sit in their dates):</span>
          {plan.albums.map((a) => (
            <span class="tag album-chip">{a.name} <b>{formatCount(a.files)}</b></span>
          ))}
        </div>
      )}
    </div>
  );
}

export function OrganizeCard({ model }: { model: PlanAndDatesModel }) {
  const [mood, setMood] = useState<FaceMood | null>(null);
  const [sparks, setSparks] = useState(0);
  const timer = useRef<number>();
  useEffect(() => () => clearTimeout(timer.current), []);
  // A saved rename: the mascot perks up for a moment with a burst of sparks.
  const perk = () => {
    setMood('perk');
    setSparks((k) => k + 1);
    clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setMood(null), 1200);
  };
  const plan = model.plan;
  return (
    <section class="plan-card organize-card" aria-labelledby="organize-title">
      <div class="card-head">
        <div class="card-mascot">
          <Mascot mood={mood ?? (plan ? 'happy' : 'busy')} size={46} />
          {sparks > 0 && <SparksBurst key={sparks} n={10} />}
        </div>
        <div>
          <h2 id="organize-title">How your library is organized</h2>
          {plan && <p class="small-text muted">{plural(plan.files, '{n} file in your new library', '{n} files in your new library')}</p>}
        </div>
      </div>
      <ErrorNote small error={model.planError} />
      {!plan && !model.planError && <p class="muted">Sorting your photos into folders…</p>}
      {plan && <FolderTree model={model} onRenamed={perk} />}
      <AiNamesSection onAccepted={() => model.reloadPlan()} />
    </section>
  );
}
