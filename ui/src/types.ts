// The native records the page reads, under the names the page imports them by. They are
// declared once on the native side and generated into ./generated/contract at build
// time (with the word sets, such as SourceKind, and the maps of commands and events
// that api.ts types its calls by); only types of the page's own are written here.

export type {
  AiNameSuggestion,
  AiNamesDone,
  AiNamesError,
  AiNamesProgress,
  AiNamesStatus,
  AnalysisCounts,
  AnalysisGroup,
  AnalysisProgress,
  AnalysisSummary,
  AppPrefs,
  BackupDone,
  BackupProgress,
  BackupRecord,
  BackupTargetCheck,
  ApplyProgress,
  ApplySummary,
  ClassCount,
  ClassRule,
  ClassTotals,
  ClockOffset,
  DatedPhoto,
  DateSuggestion,
  DatesSummary,
  Decision,
  GamePhotos,
  GateStatus,
  GroupMember,
  LedgerReport,
  MergeChoice,
  MergePlan,
  OrganizeEvent,
  OrganizePlan,
  PlanSpace,
  Receipt,
  ReviewGroup,
  ReviewMember,
  ScanProgress,
  ScanSummary,
  ScanTotals,
  SourceGate,
  SourceEntry,
  SourceKind,
  TwinPair,
  UpdateProgress,
} from './generated/contract';

/** A JSON value whose shape belongs to the screen that reads it. */
export type Json = unknown;
