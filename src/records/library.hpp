// The page records of building the library, checking it and backing it up: the tables of
// the engine's space plan, summary, progress and backup records, and the answers only
// the page has. The receipt is the engine's stored JSON (apply_receipt) and is declared
// by hand in library.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/build/apply_progress.hpp"
#include "core/build/apply_space.hpp"
#include "core/build/apply_summary.hpp"
#include "core/proof/backup_records.hpp"
#include "core/proof/backup_run.hpp"
#include "src/records/page_record.hpp"

namespace lu::records {

// The answer of run_verify: counts of files (problems found are counted, not failed on).
struct RunVerify {
  std::uint64_t files = 0;
  std::uint64_t ok = 0;
  std::uint64_t problems = 0;
};

// Whether a folder can take the backup; refused is a refusal code or a database error's
// text.
struct BackupTargetCheck {
  std::string folder;
  bool ok = false;
  std::optional<std::string> refused;
};

// The payload of "backup-done": the stored record, or why there is none.
struct BackupDone {
  backup::BackupKind kind = backup::BackupKind::create;
  std::optional<backup::BackupRecord> record;
  bool cancelled = false;
  std::optional<std::string> error;
};

}  // namespace lu::records

namespace lu::contract {

template <>
struct WordsOf<apply::RunState> : TableWords<apply::RunState> {
  static constexpr std::string_view set = "ApplyState";
};

// The page reads the build's phase as plain text ("" before the first phase).
template <>
struct WordsOf<apply::Phase> : TableWords<apply::Phase> {
  static constexpr std::string_view set = {};
};

template <>
struct WordsOf<backup::BackupKind> : TableWords<backup::BackupKind> {
  static constexpr std::string_view set = "BackupKind";
};

template <>
struct WordsOf<backup::BackupState> : TableWords<backup::BackupState> {
  static constexpr std::string_view set = "BackupState";
};

template <>
struct WordsOf<backup::BackupPhase> : TableWords<backup::BackupPhase> {
  static constexpr std::string_view set = "BackupPhase";
};

template <>
struct WordsOf<backup::BackupResult> : TableWords<backup::BackupResult> {
  static constexpr std::string_view set = "BackupResult";
};

template <>
struct Record<apply::PlanSpace> {
  using T = apply::PlanSpace;
  static constexpr std::string_view name = "PlanSpace";
  static constexpr auto members = std::tuple{
      field("library", &T::library, lossy),
      field("library_ok", &T::library_ok),
      field("library_error", &T::library_error, lossy),
      field("output_bytes", &T::output_bytes),
      field("recovery_bytes", &T::recovery_bytes),
      field("manifest_bytes", &T::manifest_bytes),
      field("peak_bytes", &T::peak_bytes),
      field("free_bytes", &T::free_bytes),
      field("enough", &T::enough),
      field("files_in", &T::files_in),
      field("files_kept", &T::files_kept),
      field("files_set_aside", &T::files_set_aside),
      field("files_proven", &T::files_proven),
      field("proven_bytes", &T::proven_bytes),
      field("unresolved_groups", &T::unresolved_groups),
      field("shared_disk", &T::shared_disk),
  };
};

template <>
struct Record<apply::SharedDisk> {
  using T = apply::SharedDisk;
  static constexpr std::string_view name = "SharedDisk";
  static constexpr auto members = std::tuple{field("source", &T::source, lossy), field("hard_disk", &T::hard_disk),
                                             field("extra_secs", &T::extra_secs)};
};

template <>
struct Record<apply::ApplySummary> {
  using T = apply::ApplySummary;
  static constexpr std::string_view name = "ApplySummary";
  static constexpr auto members = std::tuple{
      field("library", &T::library, lossy),
      field("files_in", &T::files_in),
      field("kept", &T::kept),
      field("kept_bytes", &T::kept_bytes),
      field("set_aside", &T::set_aside),
      field("set_aside_bytes", &T::set_aside_bytes),
      field("proven_copies", &T::proven_copies),
      field("proven_bytes", &T::proven_bytes),
      field("merged_copies", &T::merged_copies),
      field("merged_bytes", &T::merged_bytes),
      field("unresolved_groups", &T::unresolved_groups),
  };
};

// The answer of apply_status and the payload of "apply-progress". The phase is "" before
// the first one, then "copy", "recovery", "verify", "manifest" and "done".
template <>
struct Record<apply::ApplyProgress> {
  using T = apply::ApplyProgress;
  static constexpr std::string_view name = "ApplyProgress";
  static constexpr auto members = std::tuple{
      field("state", &T::state),
      field("phase", &T::phase),
      field("done_files", &T::done_files),
      field("total_files", &T::total_files),
      field("done_bytes", &T::done_bytes),
      field("total_bytes", &T::total_bytes),
      field("eta_secs", &T::eta_secs),
      field("work_done", &T::work_done),
      field("work_total", &T::work_total),
      field("verified_files", &T::verified_files),
      field("elapsed_secs", &T::elapsed_secs),
      field("error", &T::error, lossy),
  };
};

template <>
struct Record<records::RunVerify> {
  using T = records::RunVerify;
  static constexpr std::string_view name = "RunVerify";
  static constexpr auto members =
      std::tuple{field("files", &T::files), field("ok", &T::ok), field("problems", &T::problems)};
};

template <>
struct Record<records::BackupTargetCheck> {
  using T = records::BackupTargetCheck;
  static constexpr std::string_view name = "BackupTargetCheck";
  static constexpr auto members =
      std::tuple{field("folder", &T::folder), field("ok", &T::ok), field("refused", &T::refused)};
};

// The answer of backup_status and the payload of "backup-progress".
template <>
struct Record<backup::BackupProgress> {
  using T = backup::BackupProgress;
  static constexpr std::string_view name = "BackupProgress";
  static constexpr auto members = std::tuple{
      field("kind", &T::kind),
      field("state", &T::state),
      field("phase", &T::phase),
      field("done_files", &T::done_files),
      field("total_files", &T::total_files),
      field("done_bytes", &T::done_bytes),
      field("total_bytes", &T::total_bytes),
      field("copied", &T::copied),
      field("already_there", &T::already_there),
      field("problems", &T::problems),
      field("eta_secs", &T::eta_secs),
      field("elapsed_secs", &T::elapsed_secs),
      field("error", &T::error),
  };
};

template <>
struct Record<backup::BackupRecord> {
  using T = backup::BackupRecord;
  static constexpr std::string_view name = "BackupRecord";
  static constexpr auto members = std::tuple{
      field("id", &T::id),
      field("kind", &T::kind),
      field("path", &T::path),
      field("library", &T::library),
      field("started_at", &T::started_at),
      field("finished_at", &T::finished_at),
      field("files", &T::files),
      field("bytes", &T::bytes),
      field("ok_files", &T::ok_files),
      field("copied", &T::copied),
      field("already_there", &T::already_there),
      field("missing", &T::missing),
      field("mismatched", &T::mismatched),
      field("conflicts", &T::conflicts),
      field("unreadable", &T::unreadable),
      // "" while the run is under way, as the record had it before it was stored.
      field(
          "result", +[](const T& r) { return r.result ? to_word(*r.result) : std::string_view(); },
          words("BackupResult")),
      field("same_volume", &T::same_volume),
      field("manifest_fingerprint", &T::manifest_fingerprint),
      field("detail", &T::detail),
  };
};

template <>
struct Record<records::BackupDone> {
  using T = records::BackupDone;
  static constexpr std::string_view name = "BackupDone";
  static constexpr auto members = std::tuple{field("kind", &T::kind), field("record", &T::record),
                                             field("cancelled", &T::cancelled), field("error", &T::error)};
};

}  // namespace lu::contract
