// The safe-to-erase gate: asked again whenever the build state becomes none or "done"
// and on every "gate-changed"; a failure keeps the last gate.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { invoke, listen } from '../api';
import type { GateStatus } from '../types';
import { useAlive } from './alive';

export interface GateModel {
  gate: GateStatus | null;
  refresh: () => void;
}

export function useGateModel(buildState: string | null): GateModel {
  const alive = useAlive();
  const [gate, setGate] = useState<GateStatus | null>(null);
  const refresh = useCallback(() => {
    invoke('gate_status')
      .then((g) => alive.current && setGate(g))
      .catch(() => {});
  }, []);
  useEffect(() => listen('gate-changed', refresh), [refresh]);
  useEffect(() => {
    if (buildState === null || buildState === 'done') refresh();
  }, [buildState]);
  return { gate, refresh };
}
