// The library build as the page sees it: the last status, whether the first status
// request has finished, the receipt and the error, kept current by "apply-progress" and
// "apply-error".
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { listen, ReviewApplyApi } from '../api';
import { asFailure, type Failure } from '../lib/errorText';
import { playSound } from '../lib/sound';
import type { ApplyProgress, Receipt } from '../types';
import { useAlive } from './alive';

export interface ApplyModel {
  status: ApplyProgress | null;
  ready: boolean;
  receipt: Receipt | null;
  error: Failure | null;
  start: () => Promise<boolean>;
  pause: () => Promise<void>;
  loadReceipt: () => Promise<void>;
}

// What the frame shows between a start and the build's first "apply-progress".
const STARTED: ApplyProgress = {
  state: 'running',
  phase: 'copy',
  done_files: 0,
  total_files: 0,
  done_bytes: 0,
  total_bytes: 0,
  eta_secs: null,
  work_done: 0,
  work_total: 0,
  verified_files: 0,
  elapsed_secs: 0,
  error: null,
};

export function useApplyModel(): ApplyModel {
  const alive = useAlive();
  const [status, setStatus] = useState<ApplyProgress | null>(null);
  const [ready, setReady] = useState(false);
  const [receipt, setReceipt] = useState<Receipt | null>(null);
  const [error, setError] = useState<Failure | null>(null);
  const lastState = useRef<string | null>(null);
  const pausing = useRef(false);
  // Counts the reports heard, so that a start can tell whether its build already spoke.
  const heard = useRef(0);

  const loadReceipt = useCallback(async () => {
    try {
      const r = await ReviewApplyApi.applyReceipt();
      if (alive.current) setReceipt(r);
    } catch {
      if (alive.current) setReceipt(null);
    }
  }, []);

  useEffect(() => {
    ReviewApplyApi.applyStatus()
      .then((s) => {
        if (!alive.current) return;
        setStatus(s);
        lastState.current = s?.state ?? null;
        if (s?.state === 'done') void loadReceipt();
      })
      .catch(() => {})
      .finally(() => alive.current && setReady(true));
    // A build that fails before its first report (its library folder gone or refused
    // since it was chosen) sends only "apply-error"; without it the page would show
    // that build running for ever.
    const offError = listen('apply-error', (text) => {
      heard.current++;
      if (lastState.current !== 'failed') playSound('error');
      lastState.current = 'failed';
      setError(text);
      setStatus((last) => ({ ...(last ?? STARTED), state: 'failed', eta_secs: null, error: text }));
    });
    const offProgress = listen('apply-progress', (sent) => {
      heard.current++;
      // Reports already on their way when the pause was asked for still say "running";
      // the build stops at its next safe point and then reports "paused".
      const p = pausing.current && sent.state === 'running' ? { ...sent, state: 'paused' as const, eta_secs: null } : sent;
      if (sent.state !== 'running') pausing.current = false;
      if (p.state !== lastState.current) {
        if (p.state === 'done') {
          playSound('scan-done');
          void loadReceipt();
        } else if (p.state === 'failed') {
          playSound('error');
        }
        lastState.current = p.state;
      }
      setError(null);
      setStatus(p);
    });
    return () => {
      offError();
      offProgress();
    };
  }, []);

  const start = useCallback(async () => {
    setError(null);
    pausing.current = false;
    try {
      const before = heard.current;
      await ReviewApplyApi.startApply();
      playSound('scan-start');
      // A build refused at its start can report its failure before the start's answer
      // arrives; that report stands, and "running" is shown only until the first one.
      if (heard.current !== before) return true;
      // A resumed build starts from where it stood, so its progress never shows a drop.
      setStatus((last) => (last ? { ...last, state: 'running', eta_secs: null, error: null } : STARTED));
      return true;
    } catch (e) {
      if (alive.current) setError(asFailure(e));
      playSound('error');
      return false;
    }
  }, []);

  const pause = useCallback(async () => {
    try {
      if (await ReviewApplyApi.pauseApply()) {
        pausing.current = true;
        playSound('putback');
        setStatus((last) => (last ? { ...last, state: 'paused', eta_secs: null } : last));
      }
    } catch (e) {
      if (alive.current) setError(asFailure(e));
    }
  }, []);

  return { status, ready, receipt, error, start, pause, loadReceipt };
}
