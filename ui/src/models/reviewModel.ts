// The review as a session with the native side: the passes to go through (the classes
// with groups, riskiest first), the groups loaded page by page per pass, each class's
// rule, and the decisions, saved one after the other in the order they were made and
// undone the same way. It holds no page element and plays no motion: the screen draws
// from it and adds those. Answers that arrive after close() change nothing.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ReviewApplyApi } from '../api';
import { asFailure, type Failure } from '../lib/errorText';
import { REVIEW_CLASSES } from '../lib/reviewText';
import { playSound } from '../lib/sound';
import type { AnalysisCounts, ClassRule, Decision, ReviewGroup } from '../types';
import { changedCount, emptyReview, reviewReducer, sameDecision, type ReviewAction, type ReviewState } from './reviewState';

/** Groups asked for in one review_groups call. */
export const PAGE = 60;
/** A class's rule is asked again this long after the last decision saved in it, so
 * that a run of quick decisions costs one class_rule call. */
const RULE_WAIT_MS = 250;

/** The native calls the review makes (the page's own client, or a test's). */
export type ReviewApi = Pick<typeof ReviewApplyApi,
  'reviewGroups' | 'classRule' | 'saveDecision' | 'clearDecision' | 'applyToAll' | 'undoApplyToAll'>;

/** The groups of one pass loaded so far; `done` once a page came back short. */
export interface Pass {
  groups: ReviewGroup[];
  done: boolean;
  loading: boolean;
}

function passesOf(counts: AnalysisCounts | null): string[] {
  return REVIEW_CLASSES.filter((c) => (counts?.classes.find((x) => x.class === c)?.groups ?? 0) > 0);
}

export class ReviewModel {
  /** The decisions and the undo list (reviewState's actions change it). */
  state: ReviewState = emptyReview();
  /** The class of the pass on screen. */
  active: string;
  /** Each class's rule as last answered by class_rule. */
  rules: Record<string, ClassRule> = {};
  /** The last failure of a save, an undo or a rule applied. */
  error: Failure | null = null;
  /** The last failure of a page of groups. */
  pageError: Failure | null = null;
  /** Whether a rule is being applied, from the call until the screen has shown it. */
  applying = false;

  private counts: AnalysisCounts | null;
  private passList: string[];
  private readonly pages = new Map<string, Pass>();
  /** The end of the chain of saves: each save or clear starts when the one before has
   * answered, so the native side gets the decisions in the order they were made. */
  private saves: Promise<unknown> = Promise.resolve();
  private readonly ruleTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private closed = false;

  /** `onChange` is called after every change the screen should draw, until close(). */
  constructor(
    private readonly api: ReviewApi,
    counts: AnalysisCounts | null,
    private readonly onChange: () => void,
  ) {
    this.counts = counts;
    this.passList = passesOf(counts);
    this.active = this.passList[0] ?? '';
  }

  /** Follows new analysis counts; the passes change with them. */
  setCounts(counts: AnalysisCounts | null) {
    if (counts === this.counts) return;
    this.counts = counts;
    this.passList = passesOf(counts);
  }

  /** Asks every pass's rule; called once when the review opens. */
  open() {
    this.passList.forEach((cls) => this.refreshRule(cls));
  }

  /** Drops every later answer and the rule requests still waiting. */
  close() {
    this.closed = true;
    this.ruleTimers.forEach((id) => clearTimeout(id));
  }

  // ---- what the screen reads ----

  get passes(): readonly string[] {
    return this.passList;
  }

  /** The class's number of groups in the analysis counts. */
  groupCount(cls: string): number {
    return this.counts?.classes.find((x) => x.class === cls)?.groups ?? 0;
  }

  /** Undecided groups of the class: its rule's count, else all its groups. */
  undecidedOf(cls: string): number {
    return this.rules[cls]?.undecided_groups ?? this.groupCount(cls);
  }

  /** Every pass's rule says nothing is left undecided. */
  get allDone(): boolean {
    return this.passList.length > 0 && this.passList.every((c) => this.rules[c]?.undecided_groups === 0);
  }

  /** Another pass with groups left, or null. */
  nextPass(): string | null {
    return this.passList.find((c) => c !== this.active && this.undecidedOf(c) > 0) ?? null;
  }

  /** The pass's groups loaded so far with whether more are coming; none before its
   * first page is asked. */
  page(cls: string = this.active): Pass | undefined {
    return this.pages.get(cls);
  }

  /** The groups of the pass loaded so far. */
  groups(cls: string = this.active): ReviewGroup[] {
    return this.pages.get(cls)?.groups ?? [];
  }

  groupById(id: number): ReviewGroup | null {
    for (const p of this.pages.values()) {
      const g = p.groups.find((x) => x.id === id);
      if (g) return g;
    }
    return null;
  }

  decisionOf(id: number): Decision | null {
    return this.state.decisions.get(id) ?? null;
  }

  /** The loaded groups of the class that have no decision yet. */
  undecidedIds(cls: string): number[] {
    return this.groups(cls).filter((g) => this.decisionOf(g.id) == null).map((g) => g.id);
  }

  /** A rule applies when it has groups left, no rule is being applied, and the changes
   * made in the class (if any) were checked. */
  canApply(cls: string): boolean {
    const rule = this.rules[cls];
    return !!rule && rule.undecided_groups > 0 && !this.applying &&
      (changedCount(this.state, cls) === 0 || !!this.state.confirmed[cls]);
  }

  // ---- passes and pages ----

  /** Makes the pass the one on screen, asking its first page when none is loaded. */
  enter(cls: string) {
    this.active = cls;
    this.changed();
    if (!this.pages.get(cls)?.groups.length) this.loadPage(cls);
  }

  /** Asks the pass's next page, unless one is on its way or the pass is complete. A
   * failure keeps the groups loaded and lets the next call ask the same page again. */
  loadPage(cls: string) {
    const p = this.pages.get(cls) ?? { groups: [], done: false, loading: false };
    if (p.loading || p.done) return;
    this.pages.set(cls, { ...p, loading: true });
    this.changed();
    this.api.reviewGroups(cls, p.groups.length, PAGE)
      .then((list) => {
        if (this.closed) return;
        const now = this.pages.get(cls)!;
        this.pages.set(cls, { groups: [...now.groups, ...list], done: list.length < PAGE, loading: false });
        this.dispatch({ type: 'loaded', groups: list });
      })
      .catch((e) => {
        if (this.closed) return;
        this.pages.set(cls, { ...this.pages.get(cls)!, loading: false });
        this.pageError = asFailure(e);
        this.changed();
      });
  }

  /** Asks the class's rule again; a failure keeps the last one. */
  refreshRule(cls: string) {
    this.api.classRule(cls)
      .then((rule) => {
        if (this.closed) return;
        this.rules = { ...this.rules, [cls]: rule };
        this.changed();
      })
      .catch(() => {});
  }

  private scheduleRule(cls: string) {
    clearTimeout(this.ruleTimers.get(cls));
    this.ruleTimers.set(cls, setTimeout(() => this.refreshRule(cls), RULE_WAIT_MS));
  }

  // ---- decisions ----

  /** Ticks or unticks "I checked my changes" of the class. */
  confirm(cls: string, on: boolean) {
    this.dispatch({ type: 'confirm', cls, on });
  }

  /** Makes `next` the group's decision (null: undecided) and saves it behind the saves
   * before it. Answers false, changing nothing, when the group is not loaded or already
   * has that decision. A failed save shows its error and takes the decision back when
   * it is still the last one made. */
  decide(groupId: number, next: Decision | null): boolean {
    const group = this.groupById(groupId);
    if (!group || sameDecision(this.decisionOf(groupId), next)) return false;
    this.dispatch({ type: 'decide', groupId, decision: next });
    this.error = null;
    this.save(groupId, next)
      .then(() => this.scheduleRule(group.class))
      .catch((e) => {
        if (this.closed) return;
        this.error = asFailure(e);
        playSound('error');
        const last = this.state.undo[this.state.undo.length - 1];
        if (last && last.kind !== 'rule' && last.groupId === groupId) this.dispatch({ type: 'undo' });
        else this.changed();
      });
    return true;
  }

  /** Takes back the last `count` entries, newest first, each saved before the next is
   * taken back; the first failure shows its error and stops there. A rule's entry is
   * taken back whole: the native side reopens every group the rule decided, also those
   * not loaded here, and answers them. */
  async undo(count: number): Promise<void> {
    const classes = new Set<string>();
    for (let i = 0; i < count; i++) {
      const entry = this.state.undo[this.state.undo.length - 1];
      if (!entry) break;
      this.dispatch({ type: 'undo' });
      const cls = entry.kind === 'rule' ? entry.cls : this.state.groups.get(entry.groupId)?.class;
      if (cls) classes.add(cls);
      try {
        if (entry.kind === 'rule') {
          const rule = entry.cls;
          const reopened = await this.queue(() => this.api.undoApplyToAll(rule));
          if (this.closed) return;
          this.dispatch({ type: 'reopened', groupIds: reopened });
        } else {
          await this.save(entry.groupId, entry.prev);
        }
      } catch (e) {
        if (this.closed) return;
        this.error = asFailure(e);
        playSound('error');
        this.changed();
        break;
      }
    }
    classes.forEach((cls) => this.refreshRule(cls));
    playSound('putback');
  }

  /** Settles the class's undecided groups by its rule. Once the native side has
   * answered with the number of groups decided, the state takes the rule's sums and
   * `shown(groups)` plays the screen's part; `applying` holds until that has finished.
   * A refusal becomes the error. */
  async applyAll(cls: string, shown: (groups: number) => Promise<void>): Promise<void> {
    const rule = this.rules[cls];
    if (!rule || !this.canApply(cls)) return;
    this.applying = true;
    this.error = null;
    this.changed();
    try {
      // Behind the saves still on their way, so that the rule sees them.
      const n = await this.queue(() => this.api.applyToAll(cls));
      if (this.closed) return;
      this.dispatch({ type: 'appliedAll', cls, groups: n, extras: rule.extras, bytes: rule.extras_bytes });
      this.refreshRule(cls);
      await shown(n);
    } catch (e) {
      if (this.closed) return;
      this.error = asFailure(e);
      playSound('error');
    } finally {
      if (!this.closed) {
        this.applying = false;
        this.changed();
      }
    }
  }

  /** Queues the save (or the clear, for null) behind every save before it; answers
   * its own outcome, while the chain goes on after a failure. */
  private save(groupId: number, next: Decision | null): Promise<unknown> {
    return this.queue(() => (next ? this.api.saveDecision(next) : this.api.clearDecision(groupId)));
  }

  /** Runs a change of decisions behind every change before it. */
  private queue<T>(call: () => Promise<T>): Promise<T> {
    const done = this.saves.then(call);
    this.saves = done.catch(() => {});
    return done;
  }

  private dispatch(action: ReviewAction) {
    this.state = reviewReducer(this.state, action);
    this.changed();
  }

  private changed() {
    if (!this.closed) this.onChange();
  }
}

/** The review model of a mounted screen, on the page's own client: it asks every rule
 * when mounted, is closed when unmounted, and draws the screen again on each change. */
export function useReviewModel(counts: AnalysisCounts | null): ReviewModel {
  const [, setVersion] = useState(0);
  const model = useRef<ReviewModel | null>(null);
  model.current ??= new ReviewModel(ReviewApplyApi, counts, () => setVersion((v) => v + 1));
  model.current.setCounts(counts);
  useEffect(() => {
    const m = model.current!;
    m.open();
    return () => m.close();
  }, []);
  return model.current;
}
