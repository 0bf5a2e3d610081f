// The analysis results read back for the listings: one analysis_groups row as read, and
// the groups with every member's facts (where it lies, what it is, what the comparison
// found, what the ledger says, which files travel with it). Only reads, on the caller's
// connection; a source is looked at on disk once per call at most (SourceRoots).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/analysis_class.hpp"
#include "core/analysis/analysis_groups.hpp"
#include "core/analysis/analysis_summary.hpp"
#include "core/analysis/analysis_source_roots.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::analysis {

// One analysis_groups row before its class word is mapped.
struct GroupRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> keeper_file_id;
  std::optional<std::string> keeper_reason;
  bool is_auto = false;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string cls;
};

// The select list every reader of group rows uses, before its own WHERE clause.
inline constexpr const char* kGroupRowSelect =
    "SELECT id, keeper_file_id, keeper_reason, auto, files, bytes, class FROM analysis_groups";

// The current row of a statement over kGroupRowSelect; a NULL or wrongly typed column fails.
Result<GroupRow> read_group_row(const sqlite::Statement& st);

struct GroupMember {
  std::int64_t file_id = 0;
  std::optional<std::int64_t> asset_id;
  std::optional<std::string> asset_kind;
  std::string path;
  std::string source_kind;
  std::int64_t size = 0;
  std::optional<std::uint32_t> width, height;
  std::optional<std::string> date, date_source;
  std::vector<std::string> flags;
  bool is_keeper = false;
  std::optional<std::string> keeper_reason;
  std::optional<AnalysisClass> verdict;
  std::optional<double> tile_max, mean_diff;
  std::optional<std::string> detail, outcome;
  std::vector<std::string> asset_files;
};

struct AnalysisGroup {
  std::int64_t id = 0;
  AnalysisClass cls = AnalysisClass::duplicate;
  bool is_auto = false;
  std::optional<std::int64_t> keeper_file_id;
  std::optional<std::string> keeper_reason;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<GroupMember> members;  // the keeper first, then in insertion order
};

// The groups of the rows, in row order; a row whose class word names no class is left
// out. Any database error fails the whole call.
Result<std::vector<AnalysisGroup>> group_members(sqlite::Connection& conn, std::vector<GroupRow> rows,
                                                 SourceRoots& roots);

// "<root>/<rel_path>", with "!<zip_entry>" for a zip member; lossy UTF-8.
std::string display_path(const std::string& root, std::string_view rel_path, std::string_view zip_entry);

// The flags of a member: "truncated", one per payload kind, "gps", "edited".
std::vector<std::string> member_flags(std::optional<std::int64_t> decode_ok, std::optional<std::int64_t> ends_with_eoi,
                                      const std::optional<std::string>& payload, bool has_gps,
                                      std::string_view rel_path, std::string_view zip_entry);

// ---- the job's stored results (analysis_runs, analysis_groups) ----

// The job's stored summary; none when there is no row, the query fails or the text is
// not a valid summary (nothing is reported: readers answer "no result" then).
std::optional<AnalysisSummary> read_stored_summary(sqlite::Connection& conn, std::int64_t job_id);

// The job's saved groups per class: all seven classes in code order, zeros included. A
// row whose class word names no class is left out. Errors: the database's.
Result<std::vector<ClassCount>> class_group_totals(sqlite::Connection& conn, std::int64_t job_id);

// Page size of a group listing.
inline constexpr std::uint64_t kGroupPageMax = 500;

// One page of the job's group rows of one class, in id order: at most
// min(limit, kGroupPageMax) rows after skipping `offset`. Errors: the database's.
Result<std::vector<GroupRow>> class_group_rows(sqlite::Connection& conn, std::int64_t job_id, AnalysisClass cls,
                                               std::uint64_t offset, std::uint64_t limit);

}  // namespace lu::analysis
