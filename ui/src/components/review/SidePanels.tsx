// The review's side column pieces: the set-aside pile, the apply-to-all card with the
// question it asks before a rule sets groups aside, and the drawer of recent decisions.
import { forwardRef } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { SparksBurst } from '../Widgets';
import { reducedMotion } from '../../lib/motion';
import { className, ruleBytesText, ruleText, scopeText, undoText } from '../../lib/reviewText';
import { formatBytes, formatCount, plural, t } from '../../lib/text';
import type { ClassRule } from '../../types';
import type { GroupFacts, UndoEntry } from '../../models/reviewState';

/** What applying the rule sets aside, said before it is applied. */
export function ruleQuestion(rule: ClassRule): string {
  return t('This sets aside {files} from {groups}.', {
    files: plural(rule.extras, '1 file', '{n} files'),
    groups: plural(rule.undecided_groups, '1 group', '{n} groups'),
  });
}

/** A number that counts from its last value to the new one over `ms`. */
function useCountUp(value: number, ms = 500): number {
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

export const SetAsidePile = forwardRef<HTMLDivElement, { files: number; bytes: number; bumps: number; sparks: number }>(
  function SetAsidePile(props, ref) {
    const files = useCountUp(props.files);
    const bytes = useCountUp(props.bytes);
    return (
      <div ref={ref} class="pile" aria-live="polite">
        <div class="pile-stack" key={props.bumps} data-bump={props.bumps > 0 ? '' : undefined} aria-hidden="true">
          <span /><span /><span />
        </div>
        <div>
          <strong>{t('{n} set aside', { n: formatCount(files) })}</strong>
          <p class="muted small-text">{t('{size} you can get back · nothing erased', { size: formatBytes(bytes) })}</p>
        </div>
        {props.sparks > 0 && <SparksBurst key={props.sparks} n={reducedMotion() ? 0 : 16} x={20} y={50} />}
      </div>
    );
  },
);

export function RuleCard(props: {
  cls: string;
  rule: ClassRule | undefined;
  changed: number;
  confirmed: boolean;
  applying: boolean;
  allDone: boolean;
  nextPass: string | null;
  onConfirm: (on: boolean) => void;
  /** Whether the question before applying is open. */
  asking: boolean;
  onAsk: (open: boolean) => void;
  onApply: () => void;
  onNext: () => void;
  onBuild: () => void;
}) {
  const { rule, cls } = props;
  if (!rule) return <section class="side-card rule-card" aria-label="Apply to all"><p class="muted">Working out the rule…</p></section>;
  if (rule.undecided_groups === 0) {
    return (
      <section class="side-card rule-card" aria-label="Apply to all">
        <p><strong>{t('{what}: all sorted', { what: className(cls) })}</strong></p>
        {props.allDone ? (
          <>
            <p class="muted small-text">Every pass is done. Time to build your library.</p>
            <button type="button" class="button primary" onClick={props.onBuild}>Build my library</button>
          </>
        ) : props.nextPass ? (
          <button type="button" class="button" onClick={props.onNext}>{t('Next: {what}', { what: className(props.nextPass) })}</button>
        ) : null}
      </section>
    );
  }
  const blocked = props.changed > 0 && !props.confirmed;
  return (
    <section class="side-card rule-card" aria-label="Apply to all">
      <p>{ruleText(cls, rule)}</p>
      <p class="muted small-text">{ruleBytesText(rule)}</p>
      <p class="muted small-text">{scopeText(rule.undecided_groups)}</p>
      {props.changed > 0 && (
        <label class="check">
          <input type="checkbox" checked={props.confirmed} onChange={(e) => props.onConfirm((e.target as HTMLInputElement).checked)} />
          <span>
            I checked my changes
            <span class="muted small-text block">
              {plural(props.changed, 'You changed 1 group here. The rule still uses the default for the rest.',
                'You changed {n} groups here. The rule still uses the default for the rest.')}
            </span>
          </span>
        </label>
      )}
      {props.asking && !blocked ? (
        <RuleQuestion cls={cls} rule={rule} applying={props.applying} onApply={props.onApply} onCancel={() => props.onAsk(false)} />
      ) : (
        <button type="button" class="button primary" disabled={blocked || props.applying} onClick={() => props.onAsk(true)}>
          {t('Looks right — apply to all {n}', { n: formatCount(rule.undecided_groups) })} <kbd class="key-hint inline">A</kbd>
        </button>
      )}
    </section>
  );
}

/** The question before a rule is applied: how many groups and files it sets aside, and
 * that one undo takes it all back. The answer that applies has the focus, so Enter
 * applies and Escape keeps things as they are. */
function RuleQuestion(props: { cls: string; rule: ClassRule; applying: boolean; onApply: () => void; onCancel: () => void }) {
  const apply = useRef<HTMLButtonElement>(null);
  useEffect(() => apply.current?.focus(), []);
  return (
    <div class="rule-question" role="group" aria-label="Apply to all?"
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopPropagation();
        props.onCancel();
      }}>
      <p class="rule-again">{ruleText(props.cls, props.rule)}</p>
      <p><strong>{ruleQuestion(props.rule)}</strong></p>
      <p class="muted small-text">Nothing is erased, and one undo puts every group back as it was.</p>
      <div class="row">
        <button ref={apply} type="button" class="button primary" disabled={props.applying} onClick={props.onApply}>
          Set them aside
        </button>
        <button type="button" class="button" onClick={props.onCancel}>Not yet</button>
      </div>
    </div>
  );
}

/** An undo entry in words: what changed, and where, named as the person sees it (the
 * class and the file name on the card; a rule by how much it set aside). */
function undoLines(e: UndoEntry, groups: Map<number, GroupFacts>): [string, string] {
  if (e.kind === 'rule') {
    return [
      plural(e.sums.groups, 'Looks right: applied to 1 group', 'Looks right: applied to {n} groups'),
      `${className(e.cls)} · ${plural(e.sums.extras, '1 file set aside', '{n} files set aside')}`,
    ];
  }
  const g = groups.get(e.groupId);
  const what = undoText(e.prev, e.next, g?.keeper ?? null, g?.members.length ?? 0);
  if (!g) return [what, ''];
  const others = g.members.length - 1;
  const name = others > 0 ? plural(others, '{name} and 1 copy', '{name} and {n} copies', { name: g.name }) : g.name;
  return [what, `${className(g.class)} · ${name}`];
}

export function UndoDrawer(props: {
  entries: UndoEntry[];
  groups: Map<number, GroupFacts>;
  onUndo: (count: number) => void;
  onClose: () => void;
}) {
  const newestFirst = [...props.entries].reverse();
  return (
    <section class="undo-drawer" aria-label="Recent decisions">
      <header class="row">
        <h3>Recent decisions</h3>
        <span class="spacer" />
        <button type="button" class="close-x static" aria-label="Close" onClick={props.onClose}>×</button>
      </header>
      {newestFirst.length === 0 ? (
        <p class="muted small-text">Nothing to undo yet.</p>
      ) : (
        <ol class="undo-list">
          {newestFirst.map((e, i) => {
            const [what, where] = undoLines(e, props.groups);
            return (
              <li class="undo-item">
                <div>
                  <strong>{what}</strong>
                  <span class="muted small-text block">{where}</span>
                </div>
                <button type="button" class="button small" onClick={() => props.onUndo(i + 1)}>{i === 0 ? 'Undo' : 'Undo to here'}</button>
              </li>
            );
          })}
        </ol>
      )}
      <p class="muted small-text">Z undoes the last one.</p>
    </section>
  );
}
