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

/** What the wizard's steps depend on: how many sources come from the service's export,
 * and whether the library build is done. */
export interface WizardContext {
  exportSources: number;
  buildDone: boolean;
}

export type WizardStep = LeaveCloudState['step'];

/** The source kinds an export of each service arrives as. */
export const EXPORT_KINDS: Record<CloudService, readonly string[]> = {
  google_photos: ['takeout_zip', 'takeout_folder'],
  amazon_photos: ['amazon'],
};

/** The sources that came from the service's export, in the order given. */
export function exportSourcesOf<S extends { kind: string }>(sources: readonly S[], service: CloudService): S[] {
  return sources.filter((s) => EXPORT_KINDS[service].includes(s.kind));
}

/** Step 1 may always be left; step 2 once the export is added; step 3 once the library
 * is built. The proof is the last step. */
export function mayLeave(step: WizardStep, ctx: WizardContext): boolean {
  if (step === 1) return true;
  if (step === 2) return ctx.exportSources > 0;
  if (step === 3) return ctx.buildDone;
  return false;
}

/** The step after `step` when it may be left, else `step` itself. */
export function nextStep(step: WizardStep, ctx: WizardContext): WizardStep {
  return mayLeave(step, ctx) && step < 4 ? ((step + 1) as WizardStep) : step;
}

/** The step a stored state really stands at: the proof once the export is added and the
 * library built; back to adding the export when it is gone; back to sorting while the
 * library is not built. */
export function correctedStep(step: WizardStep, ctx: WizardContext): WizardStep {
  if (ctx.exportSources > 0 && ctx.buildDone) return 4;
  if (step >= 3 && ctx.exportSources === 0) return 2;
  if (step === 4 && !ctx.buildDone) return 3;
  return step;
}

/** The state the wizard opens with for `service`: the stored one when it is for that
 * service, else a new one at step 1 that keeps the stored plans; its step corrected. */
export function openingState(stored: LeaveCloudState | null, service: CloudService, ctx: WizardContext): LeaveCloudState {
  const base = stored && stored.service === service ? stored : { service, step: 1 as WizardStep, plans: stored?.plans ?? {} };
  return { ...base, step: correctedStep(base.step, ctx) };
}

/** A step button may be chosen when it is not beyond the current step, or is the next
 * one and the current step may be left. */
export function stepEnabled(target: WizardStep, current: WizardStep, ctx: WizardContext): boolean {
  return target <= current || (target === current + 1 && mayLeave(current, ctx));
}
