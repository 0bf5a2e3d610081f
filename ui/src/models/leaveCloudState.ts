// The leave-the-cloud wizard's state, kept in local storage so that it survives a restart:
// which service the person is leaving, the wizard's step and the storage plans they chose.
// The wizard and the after-build section both read and write it.
import { readKey, writeKey } from '../lib/storage';

export type CloudService = 'google_photos' | 'amazon_photos';
export type PlanProvider = 'google_one' | 'amazon_photos';
export type ChosenPlans = Partial<Record<PlanProvider, string>>;

export interface LeaveCloudState {
  service: CloudService;
  step: 1 | 2 | 3 | 4;
  plans: ChosenPlans;
}

export const LEAVE_KEY = 'lu.leave';
const SERVICES: readonly CloudService[] = ['google_photos', 'amazon_photos'];
const PROVIDERS: readonly PlanProvider[] = ['google_one', 'amazon_photos'];

/** Reads a stored value: unreadable, or naming another service, counts as absent; a step
 * outside 1 to 4 becomes 1; plan values that are not texts are dropped. */
export function parseLeaveCloud(text: string | null): LeaveCloudState | null {
  if (text === null) return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof raw !== 'object' || raw === null) return null;
  const value = raw as Record<string, unknown>;
  if (!SERVICES.includes(value.service as CloudService)) return null;
  const step = value.step;
  const plans: ChosenPlans = {};
  const stored = typeof value.plans === 'object' && value.plans !== null ? (value.plans as Record<string, unknown>) : {};
  for (const provider of PROVIDERS) {
    if (typeof stored[provider] === 'string') plans[provider] = stored[provider] as string;
  }
  return {
    service: value.service as CloudService,
    step: step === 1 || step === 2 || step === 3 || step === 4 ? step : 1,
    plans,
  };
}

export function readLeaveCloud(): LeaveCloudState | null {
  return parseLeaveCloud(readKey(LEAVE_KEY));
}

export function writeLeaveCloud(state: LeaveCloudState): void {
  writeKey(LEAVE_KEY, JSON.stringify(state));
}

/** The plan ids to price, Google One's first, then Amazon Photos', those that are set. */
export function chosenPlanIds(plans: ChosenPlans): string[] {
  return PROVIDERS.flatMap((p) => (plans[p] === undefined ? [] : [plans[p] as string]));
}

/** Stores a choice of plans into the stored state (or a new one for `service` at step 4),
 * leaving its other fields as they are. Answers the state written. */
export function storeChosenPlans(plans: ChosenPlans, service: CloudService): LeaveCloudState {
  const state = readLeaveCloud() ?? { service, step: 4, plans: {} };
  const next = { ...state, plans };
  writeLeaveCloud(next);
  return next;
}
