// The organize plan and the dates summary the Plan step shows, with the actions that
// change them: the layout switch, an event's rename, and the date decisions (each of
// which moves folders, so the plan is asked again after it). Loaded once the comparison
// has results and is not running.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { DatesApi, OrganizeApi } from '../api';
import { asFailure, errorCode, renameError, type Failure } from '../lib/errorText';
import type { Layout } from '../generated/contract';
import type { DatesSummary, OrganizeEvent, OrganizePlan } from '../types';
import { useAlive } from './alive';

export interface PlanAndDatesModel {
  plan: OrganizePlan | null;
  planError: Failure | null;
  dates: DatesSummary | null;
  datesError: string | null;
  busy: boolean;
  setLayout: (layout: Layout) => Promise<void>;
  /** Answers null on success, else the text to show under the row. */
  rename: (event: OrganizeEvent, typed: string) => Promise<string | null>;
  decideClock: (bodyKey: string, accept: boolean) => Promise<boolean>;
  decideSuggestion: (id: string, accept: boolean, year?: number, month?: number) => Promise<boolean>;
  /** Answers null on success, else the text to show under the row. */
  dateFolder: (folder: string, year: number, month?: number) => Promise<string | null>;
  reloadPlan: (keepError?: boolean) => void;
}

const BUILDING_DATES = 'Your library is already being built, so dates are set now.';

/** The text of a failed date call. */
export function dateFailureText(e: unknown): string {
  const failure = asFailure(e);
  if (errorCode(failure) === 'apply_started') return BUILDING_DATES;
  return typeof failure === 'string' ? failure : failure.message;
}

/** What a rename sends: null when there is nothing to do, "" to go back to the
 * automatic name, else the trimmed text. */
export function renameTarget(current: string, typed: string): string | null {
  const name = typed.trim();
  if (name === '') return '';
  return name === current ? null : name;
}

export function usePlanAndDatesModel(enabled: boolean): PlanAndDatesModel {
  const alive = useAlive();
  const [plan, setPlan] = useState<OrganizePlan | null>(null);
  const [planError, setPlanError] = useState<Failure | null>(null);
  const [dates, setDates] = useState<DatesSummary | null>(null);
  const [datesError, setDatesError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The newest plan request wins; an older answer arriving late is dropped.
  const asked = useRef(0);

  /** Asks the plan again; `keepError` leaves a failure just shown in place (a refused
   * layout change reloads the plan but still has to say why it did not change). */
  const reloadPlan = useCallback((keepError = false) => {
    const n = ++asked.current;
    OrganizeApi.plan()
      .then((p) => {
        if (!alive.current || n !== asked.current) return;
        setPlan(p);
        if (!keepError) setPlanError(null);
      })
      .catch((e) => alive.current && n === asked.current && setPlanError(asFailure(e)));
  }, []);

  useEffect(() => {
    if (!enabled) return;
    reloadPlan();
    DatesApi.summary()
      .then((d) => alive.current && setDates(d))
      .catch((e) => alive.current && setDatesError(dateFailureText(e)));
  }, [enabled]);

  const setLayout = useCallback(async (layout: Layout) => {
    setBusy(true);
    setPlan((p) => (p ? { ...p, layout } : p));
    let failed = false;
    try {
      await OrganizeApi.setLayout(layout);
      if (alive.current) setPlanError(null);
    } catch (e) {
      failed = true;
      if (alive.current) setPlanError(asFailure(e));
    }
    reloadPlan(failed);
    if (alive.current) setBusy(false);
  }, []);

  const rename = useCallback(async (event: OrganizeEvent, typed: string) => {
    const name = renameTarget(event.name, typed);
    if (name === null) return null;
    try {
      const next = await OrganizeApi.rename(event.key, name);
      ++asked.current;
      if (alive.current) setPlan(next);
      return null;
    } catch (e) {
      return renameError(e).text;
    }
  }, []);

  const decided = (next: DatesSummary) => {
    if (!alive.current) return;
    setDates(next);
    setDatesError(null);
    reloadPlan();
  };

  const decideClock = useCallback(async (bodyKey: string, accept: boolean) => {
    try {
      decided(await DatesApi.decideClock(bodyKey, accept));
      return true;
    } catch (e) {
      if (alive.current) setDatesError(dateFailureText(e));
      return false;
    }
  }, []);

  const decideSuggestion = useCallback(async (id: string, accept: boolean, year?: number, month?: number) => {
    try {
      decided(await DatesApi.decideSuggestion(id, accept, year, month));
      return true;
    } catch (e) {
      if (alive.current) setDatesError(dateFailureText(e));
      return false;
    }
  }, []);

  const dateFolder = useCallback(async (folder: string, year: number, month?: number) => {
    try {
      const suggestion = await DatesApi.dateFolder(folder, year, month);
      decided(await DatesApi.decideSuggestion(suggestion.id, true, year, month));
      return null;
    } catch (e) {
      return dateFailureText(e);
    }
  }, []);

  return { plan, planError, dates, datesError, busy, setLayout, rename, decideClock, decideSuggestion, dateFolder, reloadPlan };
}
