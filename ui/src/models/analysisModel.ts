// The comparison run as the page sees it: running, the last progress, the class counts
// and the error, kept current by the "analysis-*" events.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { listen, ScanApi } from '../api';
import { asFailure, errorString, type Failure } from '../lib/errorText';
import { playSound } from '../lib/sound';
import type { AnalysisCounts, AnalysisProgress } from '../types';
import { useAlive } from './alive';

export interface AnalysisModel {
  running: boolean;
  progress: AnalysisProgress | null;
  counts: AnalysisCounts | null;
  error: Failure | null;
  start: () => Promise<void>;
  cancel: () => Promise<void>;
}

export function useAnalysisModel(): AnalysisModel {
  const alive = useAlive();
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<AnalysisProgress | null>(null);
  const [counts, setCounts] = useState<AnalysisCounts | null>(null);
  const [error, setError] = useState<Failure | null>(null);
  // Counts the comparisons' final events, so that one which ends before start_analysis
  // has answered is not marked running afterwards.
  const ended = useRef(0);

  const loadCounts = useCallback(() => {
    ScanApi.analysisCounts()
      .then((c) => alive.current && setCounts(c))
      .catch(() => {});
  }, []);

  useEffect(() => {
    Promise.all([ScanApi.analysisCounts(), ScanApi.analysisRunning()])
      .then(([c, busy]) => {
        if (!alive.current) return;
        setCounts(c);
        setRunning(busy);
      })
      .catch((e) => alive.current && setError(asFailure(e)));
    const stops = [
      listen('analysis-progress', (p) => {
        setRunning(p.phase !== 'done');
        setError(null);
        setProgress(p);
      }),
      listen('analysis-done', () => {
        ended.current++;
        setRunning(false);
        setProgress(null);
        loadCounts();
        playSound('ai-done');
      }),
      listen('analysis-cancelled', () => {
        ended.current++;
        setRunning(false);
        setProgress(null);
      }),
      listen('analysis-error', (text) => {
        ended.current++;
        setRunning(false);
        setProgress(null);
        setError(errorString(text));
        playSound('error');
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  const start = useCallback(async () => {
    setError(null);
    setProgress(null);
    const before = ended.current;
    try {
      await ScanApi.startAnalysis();
      // A short comparison can end before start_analysis has answered.
      if (alive.current && ended.current === before) setRunning(true);
    } catch (e) {
      if (!alive.current) return;
      setError(asFailure(e));
      playSound('error');
    }
  }, []);

  const cancel = useCallback(async () => {
    await ScanApi.cancelAnalysis().catch(() => {});
  }, []);

  return { running, progress, counts, error, start, cancel };
}
