// The scan as the page sees it: the sources, whether a scan runs, its last progress,
// the summary and the error; kept current by "scan-progress", "scan-done" and
// "scan-error". Adding sources and starting or cancelling a scan are its actions.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { listen, openDialog, ScanApi } from '../api';
import { asFailure, errorString, type Failure } from '../lib/errorText';
import { playSound } from '../lib/sound';
import type { ScanProgress, ScanSummary, SourceEntry } from '../types';
import { useAlive } from './alive';

export interface ScanModel {
  sources: SourceEntry[];
  running: boolean;
  progress: ScanProgress | null;
  summary: ScanSummary | null;
  error: Failure | null;
  addFolders: () => Promise<void>;
  addZips: () => Promise<void>;
  start: () => Promise<void>;
  cancel: () => Promise<void>;
}

function chosenPaths(picked: string | string[] | null): string[] {
  if (picked == null) return [];
  return Array.isArray(picked) ? picked : [picked];
}

export function useScanModel(): ScanModel {
  const alive = useAlive();
  const [sources, setSources] = useState<SourceEntry[]>([]);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<ScanProgress | null>(null);
  const [summary, setSummary] = useState<ScanSummary | null>(null);
  const [error, setError] = useState<Failure | null>(null);
  // Counts the scans' final events, so that a scan which ends before start_scan has
  // answered is not marked running afterwards.
  const ended = useRef(0);

  const refreshSources = useCallback(() => {
    ScanApi.listSources()
      .then((list) => alive.current && setSources(list))
      .catch(() => {});
  }, []);

  useEffect(() => {
    Promise.all([ScanApi.listSources(), ScanApi.scanSummary(), ScanApi.scanRunning()])
      .then(([list, last, busy]) => {
        if (!alive.current) return;
        setSources(list);
        setSummary(last);
        setRunning(busy);
      })
      .catch((e) => alive.current && setError(asFailure(e)));
    const stops = [
      // A report means a scan runs, even before start_scan has answered: on a loaded
      // machine the first reports, which cross the first milestones, can come first.
      listen('scan-progress', (p) => {
        setRunning(true);
        setProgress(p);
      }),
      listen('scan-done', (s) => {
        ended.current++;
        setRunning(false);
        setSummary(s);
        playSound(s?.summary?.complete ? 'scan-done' : 'putback');
        refreshSources();
      }),
      listen('scan-error', (text) => {
        ended.current++;
        setRunning(false);
        setError(errorString(text));
        playSound('error');
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  const addPaths = useCallback(async (picked: string | string[] | null) => {
    const paths = chosenPaths(picked);
    if (paths.length === 0) return;
    try {
      let list: SourceEntry[] | null = null;
      for (const path of paths) list = await ScanApi.addSource(path);
      if (!alive.current) return;
      if (list) setSources(list);
      setError(null);
      playSound('found');
    } catch (e) {
      if (!alive.current) return;
      setError(asFailure(e));
      playSound('error');
      refreshSources();
    }
  }, []);

  const pick = useCallback(
    async (options: Parameters<typeof openDialog>[0]) => {
      try {
        await addPaths(await openDialog(options));
      } catch (e) {
        if (!alive.current) return;
        setError(asFailure(e));
        playSound('error');
      }
    },
    [addPaths],
  );

  const addFolders = useCallback(() => pick({ title: 'Add folders', directory: true, multiple: true }), [pick]);
  const addZips = useCallback(
    () => pick({ title: 'Add Google Takeout zips', multiple: true, filters: [{ name: 'Zip', extensions: ['zip'] }] }),
    [pick],
  );

  const start = useCallback(async () => {
    setError(null);
    setProgress(null);
    const before = ended.current;
    try {
      await ScanApi.startScan();
      if (!alive.current) return;
      if (ended.current === before) setRunning(true);
      playSound('scan-start');
    } catch (e) {
      if (!alive.current) return;
      setError(asFailure(e));
      playSound('error');
    }
  }, []);

  const cancel = useCallback(async () => {
    await ScanApi.cancelScan().catch(() => {});
  }, []);

  return { sources, running, progress, summary, error, addFolders, addZips, start, cancel };
}
