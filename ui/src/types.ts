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

/** One member of a review group: where it lies, what it is, what the comparison found. */
export interface ReviewMember {
  file_id: number;
  asset_id: number | null;
  asset_kind: string | null;
  path: string;
  source_kind: SourceKind;
  size: number;
  width: number | null;
  height: number | null;
  date: string | null;
  date_source: string | null;
  flags: string[];
  is_keeper: boolean;
  keeper_reason: string | null;
  verdict: string | null;
  tile_max: number | null;
  mean_diff: number | null;
  detail: string | null;
  outcome: string | null;
  asset_files: string[];
  source_label: string;
  camera: string | null;
  has_gps: boolean;
  /** The first 16 characters of the content key, for the thumbnail's address. */
  thumb_key: string | null;
}

/** A person's decision for one review group (also the argument of save_decision). */
export interface Decision {
  group_id: number;
  keeper_file_id: number | null;
  saved_file_ids: number[];
}

/** One group of a review_groups page, riskiest first. */
export interface ReviewGroup {
  id: number;
  class: string;
  auto: boolean;
  keeper_file_id: number | null;
  keeper_reason: string | null;
  files: number;
  bytes: number;
  members: ReviewMember[];
  risk: number;
  risk_reasons: string[];
  decision: Decision | null;
}

/** What accepting the analysis's choices for a whole class would set aside (class_rule). */
export interface ClassRule {
  class: string;
  undecided_groups: number;
  extras: number;
  extras_bytes: number;
  extras_by_source: Record<string, number>;
  keepers_by_source: Record<string, number>;
  keeper_reasons: Record<string, number>;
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

/** Payload of "analysis-progress". */
export interface AnalysisProgress {
  phase: string;
  done: number;
  total: number;
}

/** One class of a stored summary: its saved groups, their files and bytes. */
export interface ClassCount {
  class: string;
  groups: number;
  files: number;
  bytes: number;
}

/** What one analysis run did (payload of "analysis-done", and part of analysis_counts). */
export interface AnalysisSummary {
  files: number;
  assets: number;
  live_photos: number;
  raw_jpeg: number;
  with_sidecars: number;
  duplicates: number;
  hard_links: number;
  merged: number;
  auto_bytes: number;
  classes: ClassCount[];
  candidate_clusters: number;
  hash_pairs: number;
  burst_links: number;
  pixel_checks: number;
  digest_checks: number;
  stored_checks: number;
  stored_declined: number;
  source_reads: number;
  source_read_bytes: number;
  side_reads: number;
  side_read_bytes: number;
  thumbs_rendered: number;
  too_large: number;
  decode_failed: number;
  decode_peak_bytes: number;
  resumed_clusters: number;
  ledger_complete: boolean;
  elapsed_secs: number | null;
}

/** The saved groups of one class (analysis_counts); auto for proven copies. */
export interface ClassTotals {
  class: string;
  auto: boolean;
  groups: number;
  files: number;
  bytes: number;
}

/** Answer of analysis_counts. */
export interface AnalysisCounts {
  classes: ClassTotals[];
  summary: AnalysisSummary;
}

/** One member of an analysis group (analysis_groups). */
export interface GroupMember {
  file_id: number;
  asset_id: number | null;
  asset_kind: string | null;
  path: string;
  source_kind: string;
  size: number;
  width: number | null;
  height: number | null;
  date: string | null;
  date_source: string | null;
  flags: string[];
  is_keeper: boolean;
  keeper_reason: string | null;
  verdict: string | null;
  tile_max: number | null;
  mean_diff: number | null;
  detail: string | null;
  outcome: string | null;
  asset_files: string[];
}

/** One group of an analysis_groups page. */
export interface AnalysisGroup {
  id: number;
  class: string;
  auto: boolean;
  keeper_file_id: number | null;
  keeper_reason: string | null;
  files: number;
  bytes: number;
  members: GroupMember[];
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

/** Two photos of one comparison group, for the twins game. */
export interface TwinPair {
  group_id: number;
  class: string;
  a: number;
  b: number;
}

/** A photo and the year of its date. */
export interface DatedPhoto {
  file_id: number;
  year: number;
}

/** Photos for the year games: dated ones, undated ones, and the oldest dated photo. */
export interface GamePhotos {
  dated: DatedPhoto[];
  undated: number[];
  oldest: DatedPhoto | null;
}
