// The Review step as drawn: the pass tabs, the virtualised feed of group cards riskiest
// first, the side column with the pile, the rule and the undo drawer, the comparison, and
// the keys, swipes, sounds and motion of each decision. What is decided, saved, paged and
// undone is the review model's (models/reviewModel.ts); this screen only shows it.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { CheckIcon } from '../components/Icons';
import { Mascot, type FaceMood } from '../components/Mascot';
import { EmptyState, ErrorNote, ProgressRide, SparksBurst } from '../components/Widgets';
import { CompareOverlay } from '../components/review/CompareOverlay';
import { cardView, GroupCard, type CardActions } from '../components/review/GroupCard';
import { flyToPile, preset, type PresetName } from '../components/review/motion';
import { RuleCard, SetAsidePile, UndoDrawer } from '../components/review/SidePanels';
import { CarriedNote } from '../components/review/CarriedNote';
import '../components/review/review.css';
import { VirtualFeed, type FeedHandle } from '../components/review/VirtualFeed';
import { reducedMotion, sleep } from '../lib/motion';
import { className } from '../lib/reviewText';
import { playSound, type SoundName } from '../lib/sound';
import { formatCount, t } from '../lib/text';
import { useAlive } from '../models/alive';
import { PAGE, useReviewModel } from '../models/reviewModel';
import { changedCount, decidedCount, defaultDecision, isChanged, pileTotals } from '../models/reviewState';
import type { AnalysisCounts, Decision, ReviewGroup } from '../types';

const STREAK_MS = 12_000;
const MILESTONES = [10, 25, 50, 100, 250, 500, 1000];
const TOAST_MS = 2200;

interface Toast {
  id: number;
  text: string;
  combo: boolean;
}

function streakToast(n: number): boolean {
  return n === 5 || n === 10 || n === 25 || n === 50 || (n > 50 && n % 50 === 0);
}

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));
}

export function ReviewScreen(props: { counts: AnalysisCounts | null; onBack: () => void; onFinish: () => void }) {
  const model = useReviewModel(props.counts);
  const alive = useAlive();
  const { passes, active } = model;

  const [focus, setFocus] = useState({ index: 0, member: 0 });
  const [compare, setCompare] = useState<{ groupId: number; fileId: number } | null>(null);
  const [undoOpen, setUndoOpen] = useState(false);
  // The question before a rule is applied, open for the pass on screen.
  const [asking, setAsking] = useState(false);
  const [anims, setAnims] = useState<Record<number, string>>({});
  const [mood, setMood] = useState<FaceMood>('idle');
  const [sparks, setSparks] = useState({ key: 0, n: 0 });
  const [pileBumps, setPileBumps] = useState(0);
  const [pileSparks, setPileSparks] = useState(0);
  const [toasts, setToasts] = useState<Toast[]>([]);

  const feed = useRef<FeedHandle>(null);
  const pile = useRef<HTMLDivElement>(null);
  const streak = useRef({ n: 0, at: -Infinity });
  const quietUntil = useRef(0);
  const finished = useRef(false);
  const moodTimer = useRef(0);
  const toastId = useRef(0);

  const pass = model.page();
  const groups = pass?.groups ?? [];

  useEffect(() => {
    if (passes[0]) enterPass(passes[0], false);
  }, []);

  // ---- small effects: mood, toasts, card animation ----

  const setMoodFor = (m: FaceMood, ms: number) => {
    clearTimeout(moodTimer.current);
    setMood(m);
    if (ms > 0) moodTimer.current = window.setTimeout(() => alive.current && setMood('idle'), ms);
  };
  const toast = (text: string, combo = false) => {
    const id = ++toastId.current;
    setToasts((list) => [...list, { id, text, combo }]);
    setTimeout(() => alive.current && setToasts((list) => list.filter((x) => x.id !== id)), TOAST_MS);
  };
  const animate = (groupId: number, name: PresetName) => {
    const p = preset(name);
    if (!p.cardClass) return;
    setAnims((a) => ({ ...a, [groupId]: p.cardClass! }));
    setTimeout(() => alive.current && setAnims((a) => {
      const { [groupId]: _, ...rest } = a;
      return rest;
    }), p.duration + 250);
  };
  const burst = (name: PresetName) => {
    const p = preset(name);
    setMoodFor(p.mood, p.hold);
    if (p.sparks > 0) setSparks((s) => ({ key: s.key + 1, n: p.sparks }));
  };

  const checkMilestone = (before: number, after: number) => {
    if (model.applying || performance.now() < quietUntil.current) return;
    const passed = MILESTONES.filter((m) => before < m && after >= m);
    if (passed.length === 0) return;
    playSound('levelup');
    burst('milestone');
    toast(t("{n} groups done. You're flying!", { n: formatCount(passed[passed.length - 1]) }));
  };

  // ---- decisions ----

  /** The on-screen thumbnails of a card that would go to Set Aside. */
  const asideThumbs = (groupId: number): HTMLElement[] =>
    Array.from(document.querySelectorAll<HTMLElement>(`.group-card[data-group="${groupId}"] .tile[data-aside] .thumb`));

  /** A decision made on screen: the model takes and saves it; the card, the pile and the
   * mascot show it. The thumbnails fly from the card as it is still drawn. */
  const commit = (groupId: number, next: Decision | null, name: PresetName, sound: SoundName | null) => {
    const before = decidedCount(model.state);
    if (!model.decide(groupId, next)) return false;
    const p = preset(name);
    if (name === 'approve') {
      const thumbs = asideThumbs(groupId);
      if (p.fly && thumbs.length > 0 && pile.current) {
        playSound('whoosh');
        flyToPile(thumbs, p, pile.current, (i) => {
          if (i === 0) playSound('catch');
          setPileBumps((n) => n + 1);
        });
      } else {
        playSound('catch');
        setPileBumps((n) => n + 1);
      }
    } else if (sound) {
      playSound(sound);
    }
    checkMilestone(before, decidedCount(model.state));
    animate(groupId, name);
    setMoodFor(p.mood, p.hold);
    return true;
  };

  const keeperOf = (g: ReviewGroup) => cardView(g, model.decisionOf(g.id)).keeper;

  const focusGroup = (index: number, scroll = true) => {
    const list = model.groups();
    if (list.length === 0) return;
    const i = Math.max(0, Math.min(list.length - 1, index));
    const g = list[i];
    const keeper = keeperOf(g);
    const member = Math.max(0, g.members.findIndex((m) => m.file_id !== keeper));
    const active = document.activeElement as HTMLElement | null;
    if (active && feed.current?.element()?.contains(active)) active.blur();
    setFocus({ index: i, member });
    if (scroll) feed.current?.scrollToIndex(i, 'center');
  };

  const actions = useRef<CardActions>(null as unknown as CardActions);
  actions.current = {
    pick(groupId, fileId) {
      const g = model.groupById(groupId);
      if (!g) return;
      if (g.keeper_file_id == null) return actions.current.toggle(groupId, fileId);
      const { saved } = cardView(g, model.decisionOf(groupId));
      saved.delete(fileId);
      commit(groupId, { group_id: groupId, keeper_file_id: fileId, saved_file_ids: [...saved] }, 'save', 'tick');
    },
    toggle(groupId, fileId) {
      const g = model.groupById(groupId);
      if (!g) return;
      const { keeper, saved } = cardView(g, model.decisionOf(groupId));
      if (fileId === keeper) return;
      const now = !saved.has(fileId);
      if (now) saved.add(fileId);
      else saved.delete(fileId);
      commit(groupId, { group_id: groupId, keeper_file_id: keeper, saved_file_ids: [...saved] }, now ? 'save' : 'unsave', now ? 'keep' : 'putback');
    },
    keepAll(groupId) {
      const g = model.groupById(groupId);
      if (!g) return;
      const keeper = keeperOf(g);
      const all = g.members.map((m) => m.file_id).filter((id) => id !== keeper);
      commit(groupId, { group_id: groupId, keeper_file_id: keeper, saved_file_ids: all }, 'save', 'keep');
    },
    approve(groupId) {
      const g = model.groupById(groupId);
      if (!g) return;
      const undecided = model.decisionOf(groupId) == null;
      const facts = model.state.groups.get(groupId);
      if (!facts || !commit(groupId, defaultDecision(facts), 'approve', null)) return;
      if (undecided) countStreak();
      const list = model.groups(g.class);
      const at = list.findIndex((x) => x.id === groupId);
      if (at >= 0 && at + 1 < list.length) {
        setTimeout(() => alive.current && focusGroup(at + 1), reducedMotion() ? 0 : 160);
      }
    },
    compare(groupId, fileId) {
      setCompare({ groupId, fileId });
    },
    focus(groupId, member) {
      const index = model.groups().findIndex((g) => g.id === groupId);
      if (index >= 0) setFocus({ index, member });
    },
    pile: () => pile.current,
  };
  // A stable object for the memoised cards, forwarding to the newest actions.
  const stable = useMemo<CardActions>(() => ({
    pick: (g, f) => actions.current.pick(g, f),
    toggle: (g, f) => actions.current.toggle(g, f),
    keepAll: (g) => actions.current.keepAll(g),
    approve: (g) => actions.current.approve(g),
    compare: (g, f) => actions.current.compare(g, f),
    focus: (g, m) => actions.current.focus(g, m),
    pile: () => pile.current,
  }), []);

  const countStreak = () => {
    const now = performance.now();
    const s = streak.current;
    s.n = now - s.at <= STREAK_MS ? s.n + 1 : 1;
    s.at = now;
    if (streakToast(s.n)) {
      const n = s.n;
      setTimeout(() => {
        if (!alive.current) return;
        toast(t('{n} in a row!', { n }), true);
        playSound('found');
        setMoodFor('perk', 900);
      }, 300);
    }
  };

  const undoMany = (count: number) => {
    streak.current = { n: 0, at: -Infinity };
    return model.undo(count);
  };

  // ---- apply to all ----

  /** The rule applied to the pass on screen: the undecided cards' thumbnails fly to
   * the pile once the native side has answered, then the class is celebrated. */
  const applyAll = async () => {
    const cls = model.active;
    setAsking(false);
    if (!model.canApply(cls)) return;
    const undecidedIds = model.undecidedIds(cls);
    const thumbs = undecidedIds.flatMap(asideThumbs);
    await model.applyAll(cls, async (n) => {
      playSound('whoosh');
      const p = preset('applyAll');
      let landed = 0;
      const flight = thumbs.length > 0 && p.fly && pile.current
        ? flyToPile(thumbs, p, pile.current, () => {
          if (landed++ % 3 === 0) playSound('catch');
          setPileBumps((b) => b + 1);
        })
        : (setPileBumps((b) => b + 1), 0);
      setPileSparks((s) => s + 1);
      undecidedIds.forEach((id) => animate(id, 'applyAll'));
      await sleep(flight);
      if (!alive.current) return;
      playSound('levelup');
      burst('applyAll');
      toast(n === 1 ? '1 group sorted. Nice!' : t('{n} groups sorted in one go!', { n: formatCount(n) }));
    });
    quietUntil.current = performance.now() + 1500;
  };

  // ---- passes ----

  const enterPass = (cls: string, sound = true) => {
    if (sound) playSound('tick');
    setUndoOpen(false);
    setAsking(false);
    model.enter(cls);
    setFocus({ index: 0, member: 0 });
    requestAnimationFrame(() => {
      feed.current?.scrollToIndex(0, 'start');
      focusGroup(0, false);
    });
  };
  // The first page arriving sets the focus on the first group.
  useEffect(() => {
    if (groups.length > 0 && groups.length <= PAGE) focusGroup(focus.index, false);
  }, [groups.length > 0, active]);

  const allDone = model.allDone;
  useEffect(() => {
    if (!allDone || finished.current) return;
    finished.current = true;
    const timer = setTimeout(() => {
      playSound('levelup');
      burst('finish');
    }, 900);
    return () => clearTimeout(timer);
  }, [allDone]);

  // ---- keys ----

  const keys = useRef<(e: KeyboardEvent) => void>(() => {});
  keys.current = (e: KeyboardEvent) => {
    if (compare || typing(e.target) || e.defaultPrevented) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (key === 'z' && (e.metaKey || !(e.ctrlKey || e.altKey))) {
      e.preventDefault();
      void undoMany(1);
      return;
    }
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    // While the rule's question is open, Enter answers it (a focused "Not yet" excepted).
    if (asking && key === 'Enter') {
      if ((e.target as HTMLElement)?.closest?.('button')) return;
      e.preventDefault();
      void applyAll();
      return;
    }
    // Space on a control (other than a photo tile) presses that control.
    if (key === ' ' && (e.target as HTMLElement)?.closest?.('button:not(.tile), summary, a, label')) return;
    const list = model.groups();
    const g = list[focus.index];
    let handled = true;
    if (key === 'j' || key === 'ArrowDown') focusGroup(focus.index + 1);
    else if (key === 'k' || key === 'ArrowUp') focusGroup(focus.index - 1);
    else if (key === 'a') {
      if (model.canApply(model.active)) setAsking(true);
    }
    else if (!g) handled = false;
    else if (key === ' ') setCompare({ groupId: g.id, fileId: g.members[focus.member]?.file_id ?? g.members[0].file_id });
    else if (key === 'Enter') {
      if ((e.target as HTMLElement)?.closest?.('button')) return;
      if (model.decisionOf(g.id) == null) actions.current.approve(g.id);
      else focusGroup(focus.index + 1);
    } else if (key === 's') {
      const keeper = keeperOf(g);
      const m = g.members[focus.member];
      const target = m && m.file_id !== keeper ? m : g.members.find((x) => x.file_id !== keeper);
      if (target) actions.current.toggle(g.id, target.file_id);
    } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
      const by = key === 'ArrowLeft' ? -1 : 1;
      setFocus({ index: focus.index, member: (focus.member + by + g.members.length) % g.members.length });
    } else if (/^[1-4]$/.test(key)) {
      const i = Number(key) - 1;
      const m = g.members[i];
      if (!m) return;
      setFocus({ index: focus.index, member: i });
      if (g.keeper_file_id == null) actions.current.toggle(g.id, m.file_id);
      else actions.current.pick(g.id, m.file_id);
    } else handled = false;
    if (handled) e.preventDefault();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // ---- view ----

  if (passes.length === 0) {
    return (
      <div class="screen">
        <EmptyState mood="happy" size={140} title="Nothing needs a look"
          text="Every copy found was proven identical, so there's nothing to decide. Your library is ready to build.">
          <button type="button" class="button" onClick={props.onBack}>Back</button>
          <button type="button" class="button primary" onClick={props.onFinish}>Build my library</button>
        </EmptyState>
      </div>
    );
  }

  const s = model.state;
  const rules = model.rules;
  const totals = pileTotals(s);
  const n = model.groupCount(active);
  const done = n - model.undecidedOf(active);
  const nextPass = model.nextPass();
  const compareGroup = compare ? model.groupById(compare.groupId) : null;
  const undecidedLeft = groups.some((g) => s.decisions.get(g.id) == null);

  return (
    <div class="review-screen">
      <div class="review-main">
        <div class="pass-tabs" role="tablist" aria-label="Passes">
          {passes.map((c) => (
            <button type="button" role="tab" aria-selected={c === active} class={`pass-tab ${c === active ? 'on' : ''}`}
              onClick={() => c !== active && enterPass(c)}>
              {className(c)}
              {rules[c]?.undecided_groups === 0
                ? <span class="pass-count done" aria-label="all sorted"><CheckIcon size={13} /></span>
                : <span class="pass-count">{formatCount(model.undecidedOf(c))}</span>}
            </button>
          ))}
        </div>
        <div class="pass-progress">
          <span><strong>{formatCount(Math.max(0, done))}</strong> {t('of {n} groups', { n: formatCount(n) })}</span>
          <ProgressRide percent={n > 0 ? (Math.max(0, done) / n) * 100 : 0} label="Pass progress" />
        </div>
        <div class="feed-head">
          <h2>{className(active)}</h2>
          <p class="muted small-text">Riskiest first. Green stays, the rest goes to Set Aside. Tap a photo to save it too.</p>
          <CarriedNote summary={props.counts?.summary} />
        </div>
        <ErrorNote error={model.pageError} small />
        {groups.length === 0 && pass?.loading ? (
          <EmptyState mood="busy" compact text="Fetching the groups…" />
        ) : (
          <VirtualFeed ref={feed} key={active} label={className(active)} count={groups.length} keyOf={(i) => groups[i].id}
            onRange={(last) => last >= groups.length - 8 && !pass?.done && model.loadPage(active)}
            renderRow={(i) => {
              const g = groups[i];
              const d = s.decisions.get(g.id) ?? null;
              const facts = s.groups.get(g.id);
              return (
                <GroupCard group={g} index={i} decision={d} changed={!!facts && isChanged(facts, d)}
                  focused={i === focus.index} memberFocus={i === focus.index ? focus.member : -1}
                  anim={anims[g.id] ?? null} actions={stable} />
              );
            }}>
            {pass?.done && (
              <p class="feed-end muted">
                {undecidedLeft ? "That's the last group. Apply the rule or leave the rest as they are." : "That's every group in this pass."}
              </p>
            )}
          </VirtualFeed>
        )}
      </div>

      <aside class="review-side" aria-label="Review tools">
        <div class="side-top">
          <div class="side-mascot">
            <Mascot mood={mood} size={56} />
            {sparks.n > 0 && <SparksBurst key={sparks.key} n={sparks.n} />}
          </div>
          <SetAsidePile ref={pile} files={totals.files} bytes={totals.bytes} bumps={pileBumps} sparks={pileSparks} />
        </div>
        <RuleCard cls={active} rule={rules[active]} changed={changedCount(s, active)} confirmed={!!s.confirmed[active]}
          applying={model.applying} allDone={allDone} nextPass={nextPass} asking={asking}
          onAsk={(open) => {
            if (open) playSound('tick');
            setAsking(open);
          }}
          onConfirm={(on) => {
            playSound('tick');
            model.confirm(active, on);
          }}
          onApply={() => void applyAll()}
          onNext={() => {
            playSound('whoosh');
            if (nextPass) enterPass(nextPass, false);
          }}
          onBuild={props.onFinish} />
        <ErrorNote error={model.error} small />
        <button type="button" class="button undo-button" aria-expanded={undoOpen} onClick={() => setUndoOpen((o) => !o)}>
          Undo <span class="badge-count">{s.undo.length}</span>
        </button>
        {undoOpen && <UndoDrawer entries={s.undo} groups={s.groups} onUndo={(k) => void undoMany(k)} onClose={() => setUndoOpen(false)} />}
        <details class="keys-help">
          <summary>Keyboard</summary>
          <dl>
            <dt>J / K</dt><dd>next / previous</dd>
            <dt>↵</dt><dd>looks right</dd>
            <dt>Space</dt><dd>compare</dd>
            <dt>S</dt><dd>save</dd>
            <dt>1–4</dt><dd>pick the keeper</dd>
            <dt>A</dt><dd>apply to all</dd>
            <dt>Z</dt><dd>undo</dd>
          </dl>
        </details>
        <div class="side-bottom">
          <button type="button" class="button" onClick={props.onBack}>Back to plan</button>
          <button type="button" class="button" onClick={props.onFinish}>Leave the rest as they are and finish</button>
          <p class="muted small-text">Groups you don't decide stay in your library, untouched.</p>
        </div>
      </aside>

      {compareGroup && (
        <CompareOverlay group={compareGroup} decision={s.decisions.get(compareGroup.id) ?? null} start={compare!.fileId}
          actions={stable} onClose={() => setCompare(null)} />
      )}
      <div class="toasts" aria-live="polite">
        {toasts.map((x) => <div key={x.id} class={`toast ${x.combo ? 'combo' : ''}`}>{x.text}</div>)}
      </div>
    </div>
  );
}
