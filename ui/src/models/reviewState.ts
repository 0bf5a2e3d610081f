// The review's state in the page: the groups loaded so far, each group's current
// decision, the classes whose changes were checked, the sums of rules applied, the undo
// list (the last 50; a rule applied to a class is one entry) and the groups a rule filled
// with their default. Changed only through the actions below, which never touch the
// native side.
import { memberFileName } from '../lib/reviewText';
import type { Decision, ReviewGroup } from '../types';

export interface GroupFacts {
  id: number;
  class: string;
  keeper: number | null;
  members: { id: number; size: number }[];
  /** How a person tells the group: the file name of its keeper (else its first member). */
  name: string;
}

export interface Applied {
  groups: number;
  extras: number;
  bytes: number;
}

/** One decision made on a card. */
export interface DecisionUndo {
  kind?: undefined;
  groupId: number;
  prev: Decision | null;
  next: Decision | null;
}

/** A class's rule applied: the loaded groups it filled and the sums it added. Undoing it
 * reopens every group it decided, loaded or not (the native side knows them all). */
export interface RuleUndo {
  kind: 'rule';
  cls: string;
  groups: number[];
  sums: Applied;
}

export type UndoEntry = DecisionUndo | RuleUndo;

export interface ReviewState {
  groups: Map<number, GroupFacts>;
  decisions: Map<number, Decision | null>;
  confirmed: Record<string, boolean>;
  applied: Record<string, Applied>;
  undo: UndoEntry[];
  filled: Set<number>;
}

export const UNDO_LIMIT = 50;

export type ReviewAction =
  | { type: 'loaded'; groups: ReviewGroup[] }
  | { type: 'decide'; groupId: number; decision: Decision | null }
  | { type: 'undo' }
  | { type: 'confirm'; cls: string; on: boolean }
  | { type: 'appliedAll'; cls: string; groups: number; extras: number; bytes: number }
  | { type: 'reopened'; groupIds: number[] };

export function emptyReview(): ReviewState {
  return { groups: new Map(), decisions: new Map(), confirmed: {}, applied: {}, undo: [], filled: new Set() };
}

/** The group's keeper: its own, else the member marked keeper, else none. */
function factsOf(group: ReviewGroup): GroupFacts {
  const marked = group.members.find((m) => m.is_keeper)?.file_id ?? null;
  const keeper = group.keeper_file_id ?? marked;
  const named = group.members.find((m) => m.file_id === keeper) ?? group.members[0];
  return {
    id: group.id,
    class: group.class,
    keeper,
    members: group.members.map((m) => ({ id: m.file_id, size: m.size })),
    name: named ? memberFileName(named.path) : '',
  };
}

/** The default decision: the group's keeper stays and nothing is saved. */
export function defaultDecision(group: GroupFacts): Decision {
  return { group_id: group.id, keeper_file_id: group.keeper, saved_file_ids: [] };
}

/** Same keeper and the same set of saved ids (both null counts as equal too). */
export function sameDecision(a: Decision | null, b: Decision | null): boolean {
  if (a == null || b == null) return a == b;
  if ((a.keeper_file_id ?? null) !== (b.keeper_file_id ?? null)) return false;
  const left = new Set(a.saved_file_ids);
  const right = new Set(b.saved_file_ids);
  return left.size === right.size && [...left].every((id) => right.has(id));
}

/** Whether a decision differs from the group's default (an undecided group does not). */
export function isChanged(group: GroupFacts, decision: Decision | null): boolean {
  return decision != null && !sameDecision(decision, defaultDecision(group));
}

function decide(state: ReviewState, groupId: number, next: Decision | null): ReviewState {
  const prev = state.decisions.get(groupId) ?? null;
  if (sameDecision(prev, next)) return state;
  const group = state.groups.get(groupId);
  const undo = [...state.undo, { groupId, prev, next }].slice(-UNDO_LIMIT);
  const decisions = new Map(state.decisions).set(groupId, next);
  const filled = new Set(state.filled);
  filled.delete(groupId);
  let confirmed = state.confirmed;
  if (group && isChanged(group, next)) confirmed = { ...confirmed, [group.class]: false };
  return { ...state, undo, decisions, filled, confirmed };
}

function addSums(applied: Record<string, Applied>, cls: string, sums: Applied, sign: 1 | -1): Record<string, Applied> {
  const before = applied[cls] ?? { groups: 0, extras: 0, bytes: 0 };
  return {
    ...applied,
    [cls]: {
      groups: before.groups + sign * sums.groups,
      extras: before.extras + sign * sums.extras,
      bytes: before.bytes + sign * sums.bytes,
    },
  };
}

function appliedAll(state: ReviewState, cls: string, sums: Applied): ReviewState {
  if (sums.groups <= 0) return state;
  const decisions = new Map(state.decisions);
  const filled = new Set(state.filled);
  const touched: number[] = [];
  for (const group of state.groups.values()) {
    if (group.class !== cls || decisions.get(group.id) != null) continue;
    decisions.set(group.id, defaultDecision(group));
    filled.add(group.id);
    touched.push(group.id);
  }
  const entry: RuleUndo = { kind: 'rule', cls, groups: touched, sums: { groups: sums.groups, extras: sums.extras, bytes: sums.bytes } };
  const undo = [...state.undo, entry].slice(-UNDO_LIMIT);
  return { ...state, decisions, filled, applied: addSums(state.applied, cls, sums, 1), undo };
}

/** Groups made undecided again; they lose a rule's mark too. */
function reopen(state: ReviewState, ids: Iterable<number>): ReviewState {
  const decisions = new Map(state.decisions);
  const filled = new Set(state.filled);
  for (const id of ids) {
    if (decisions.has(id)) decisions.set(id, null);
    filled.delete(id);
  }
  return { ...state, decisions, filled };
}

function undoLast(state: ReviewState): ReviewState {
  const last = state.undo[state.undo.length - 1];
  if (!last) return state;
  const undo = state.undo.slice(0, -1);
  if (last.kind === 'rule') {
    const reopened = reopen(state, last.groups);
    return { ...reopened, undo, applied: addSums(state.applied, last.cls, last.sums, -1) };
  }
  const decisions = new Map(state.decisions).set(last.groupId, last.prev);
  return { ...state, undo, decisions };
}

export function reviewReducer(state: ReviewState, action: ReviewAction): ReviewState {
  switch (action.type) {
    case 'loaded': {
      const groups = new Map(state.groups);
      const decisions = new Map(state.decisions);
      for (const g of action.groups) {
        groups.set(g.id, factsOf(g));
        if (!decisions.has(g.id)) decisions.set(g.id, g.decision ?? null);
      }
      return { ...state, groups, decisions };
    }
    case 'decide':
      return decide(state, action.groupId, action.decision);
    case 'undo':
      return undoLast(state);
    case 'confirm':
      return { ...state, confirmed: { ...state.confirmed, [action.cls]: action.on } };
    case 'appliedAll':
      return appliedAll(state, action.cls, action);
    case 'reopened':
      return reopen(state, action.groupIds);
  }
}

/** Loaded groups of the class whose decision differs from the default. */
export function changedCount(state: ReviewState, cls: string): number {
  let n = 0;
  for (const g of state.groups.values()) {
    if (g.class === cls && isChanged(g, state.decisions.get(g.id) ?? null)) n++;
  }
  return n;
}

/** Files and bytes on the set-aside pile: decided groups' set-aside members (groups a
 * rule filled are counted in the rule's sums instead), plus every class's applied sums. */
export function pileTotals(state: ReviewState): { files: number; bytes: number } {
  let files = 0;
  let bytes = 0;
  for (const g of state.groups.values()) {
    const d = state.decisions.get(g.id);
    if (!d || state.filled.has(g.id)) continue;
    const saved = new Set(d.saved_file_ids);
    for (const m of g.members) {
      if (m.id === d.keeper_file_id || saved.has(m.id)) continue;
      files++;
      bytes += m.size;
    }
  }
  for (const a of Object.values(state.applied)) {
    files += a.extras;
    bytes += a.bytes;
  }
  return { files, bytes };
}

/** The number of groups with a decision. */
export function decidedCount(state: ReviewState): number {
  let n = 0;
  for (const d of state.decisions.values()) if (d != null) n++;
  return n;
}
