// The native records the page reads, with the field names of their JSON answers.

/** One source as list_sources and add_source answer it. */
export interface SourceEntry {
  id: number;
  path: string;
  kind: 'folder' | 'disk' | 'takeout_zip' | 'takeout_folder' | 'amazon' | 'icloud';
  read_only: boolean;
  placeholders: number;
  packages: number;
  files: number;
}

/** Counts of the job's file records (the `summary` of a ScanSummary). */
export interface ScanTotals {
  files: number;
  by_kind: Record<string, number>;
  by_source: Record<string, number>;
  placeholders: number;
  packages: number;
  skipped: number;
  unreadable: number;
  undated: number;
  bytes_total: number;
  bytes_hashed: number;
  light_files: number;
  bytes_light: number;
  takeout_linked: number;
  complete: boolean;
}

/** The ledger's integrity report (the `ledger` of a ScanSummary). */
export interface LedgerReport {
  files: number;
  with_outcome: number;
  missing: number;
  duplicated: number;
  orphaned: number;
  dangling_targets: number;
  by_outcome: Record<string, number>;
  metadata_enriched: number;
  enriched_inconsistent: number;
  copies_without_hash: number;
}

/** What scan_summary answers and "scan-done" carries. */
export interface ScanSummary {
  summary: ScanTotals;
  ledger: LedgerReport;
  ledger_complete: boolean;
}

/** One fact a keeper's library copy takes from a file of its group. */
export interface MergeChoice {
  value: unknown;
  source_file_id: number;
  source_path: string;
  source: 'exif' | 'quicktime' | 'takeout_json' | 'folder' | 'filename' | 'xmp';
}

/** What merge_plan answers for a keeper. */
export interface MergePlan {
  keeper_file_id: number;
  keeper_path: string;
  date: MergeChoice | null;
  gps: MergeChoice | null;
  caption: MergeChoice | null;
  title: MergeChoice | null;
  albums: MergeChoice[];
  keywords: MergeChoice[];
}
