// The person's date decisions: accept or reject a camera clock offset or a suggested date,
// and date a whole undated folder of the organize plan. Each decision is checked and
// stored in one immediate transaction together with the check that the library build has
// not started, so a build that starts meanwhile (it takes the same write lock) either
// sees the decision or makes it refused; never is a decision stored after the dates froze.
// The transaction also raises the job's revision (db::bump_job_revision); then the job's
// dates_rev is raised and the effective dates are refreshed. The caller refreshes the
// organize plan next (organize::refresh_derived), before anything reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/repair/repair_summary.hpp"

namespace lu::repair {

// The text the person reads when a decision is refused (its code leads, before a colon,
// where it has one); none when the decision was taken.
using Refusal = std::optional<std::string>;

inline constexpr std::string_view kApplyStarted = "apply_started: dates can only be changed before the copy starts";

// Refused with kApplyStarted once the job has a library-build run.
Result<Refusal> guard_dates(sqlite::Connection& conn, std::int64_t job_id);

// 1826 <= year <= this year, and 1 <= month <= 12 when given; else
// "Date out of range: <year>-<month, or 1 without one>".
Refusal check_date_range(std::int32_t year, std::optional<std::uint32_t> month);

// Sets the body's offset "accepted" or "rejected" (whatever it was), then rebuilds.
Result<Refusal> clock_offset_decide(sqlite::Connection& conn, std::int64_t job_id, std::string_view body_key,
                                    bool accept);

// Decides the suggestion "g:<id>" (a file's) or "f:<id>" (a folder's), storing the
// resolved year and month (a given year replaces both; a month alone keeps the stored
// year), then rebuilds.
Result<Refusal> date_suggestion_decide(sqlite::Connection& conn, std::int64_t job_id, std::string_view id, bool accept,
                                       std::optional<std::int32_t> year, std::optional<std::uint32_t> month);

struct FolderDated {
  Refusal refusal;
  DateSuggestion suggestion;  // when not refused: the folder's pending suggestion
};

// Creates or renews the pending date of an undated folder ("_NoDate..." of the organize
// plan, loaded first so that its organize_files rows are current) with the undated photos
// and videos below it, then rebuilds.
Result<FolderDated> date_folder(sqlite::Connection& conn, std::int64_t job_id, std::string_view folder,
                                std::int32_t year, std::optional<std::uint32_t> month);

}  // namespace lu::repair
