// Where the new library goes and whether it fits: the plan space record, asked without a
// library whenever the comparison has results and is not running, and replaced by the
// answer of set_library when the person chooses a folder. A failed plan_space keeps the
// last record; a refused folder keeps the earlier library on display.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { openDialog, ReviewApplyApi } from '../api';
import { asFailure, type Failure } from '../lib/errorText';
import { playSound } from '../lib/sound';
import type { PlanSpace } from '../types';
import { useAlive } from './alive';

export interface PlanSpaceModel {
  space: PlanSpace | null;
  /** The last choice's failure (a refusal thrown by set_library or the dialog). */
  error: Failure | null;
  choosing: boolean;
  choose: () => Promise<void>;
}

export function usePlanSpaceModel(enabled: boolean): PlanSpaceModel {
  const alive = useAlive();
  const [space, setSpace] = useState<PlanSpace | null>(null);
  const [error, setError] = useState<Failure | null>(null);
  const [choosing, setChoosing] = useState(false);

  useEffect(() => {
    if (!enabled) return;
    ReviewApplyApi.planSpace()
      .then((s) => alive.current && setSpace(s))
      .catch(() => {});
  }, [enabled]);

  const choose = useCallback(async () => {
    setError(null);
    setChoosing(true);
    try {
      const picked = await openDialog({ title: 'Choose where your new library goes', directory: true, multiple: false });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path == null) return;
      const next = await ReviewApplyApi.setLibrary(path);
      if (!alive.current) return;
      setSpace(next);
      if (next.library_ok) playSound('keep');
      else if (next.library_error) playSound('error');
    } catch (e) {
      if (!alive.current) return;
      setError(asFailure(e));
      playSound('error');
    } finally {
      if (alive.current) setChoosing(false);
    }
  }, []);

  return { space, error, choosing, choose };
}
