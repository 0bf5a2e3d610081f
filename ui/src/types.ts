// The native records the page reads, with the field names of their JSON answers. Records
// of screens that read only a few fields list only those.

export type SourceKind = 'folder' | 'disk' | 'takeout_zip' | 'takeout_folder' | 'amazon' | 'icloud';

/** One source as list_sources and add_source answer it. */
export interface SourceEntry {
  id: number;
  path: string;
  kind: SourceKind;
  read_only: boolean;
  placeholders: number;
  packages: number;
  files: number;
}

/** Payload of "scan-progress". */
export interface ScanProgress {
  files_seen: number;
  files_read: number;
  bytes_seen: number;
  bytes_read: number;
  current_source: string | null;
  elapsed_secs: number;
  read_rate: number;
  files_total: number | null;
  bytes_total: number | null;
  eta_secs: number | null;
}

/** Answer of scan_summary and payload of "scan-done". */
export interface ScanSummary {
  summary: {
    files: number;
    complete: boolean;
    bytes_total: number;
    skipped: number;
    unreadable: number;
    [key: string]: unknown;
  };
  ledger: Record<string, unknown>;
  ledger_complete: boolean;
}

/** Payload of "analysis-progress". */
export interface AnalysisProgress {
  phase: string;
  done: number;
  total: number;
}

export interface ClassCount {
  class: string;
  groups: number;
  files: number;
  bytes: number;
}

export interface AnalysisCounts {
  classes: ClassCount[];
}

/** Build progress (apply_status, "apply-progress"): the fields the frame reads. */
export interface ApplyProgress {
  state: 'running' | 'paused' | 'done' | 'failed' | string;
  phase: string;
  eta_secs: number | null;
  [key: string]: unknown;
}

/** The receipt of a build: the fields the frame reads. */
export interface Receipt {
  verified: boolean;
  [key: string]: unknown;
}

/** Answer of gate_status. */
export interface GateStatus {
  safe: boolean;
  explanation: string;
  sources: unknown[];
}

export interface AppPrefs {
  onboarded: boolean;
}

/** A JSON value whose shape belongs to the screen that reads it. */
export type Json = unknown;
