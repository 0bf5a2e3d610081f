// What the plan is built from, shared by the build and its stamp: the rows of the job's
// kept files joined to their asset's primary, and the hash of those rows (with the source
// labels) that makes the stamp change whenever one of them does. Internal to the organize
// module.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/store/db.hpp"

#include "blake3.h"

namespace lu::organize {

// One kept file (f) with its asset's primary (p): a file of no asset is its own primary.
struct KeptRow {
  std::int64_t file_id = 0;
  std::string rel_path;
  std::string zip_entry;
  std::optional<std::string> library_path;  // library_files.dest_path
  std::int64_t primary_id = 0;
  std::int64_t source_id = 0;               // of the primary
  std::string primary_rel_path;
  std::string primary_zip_entry;
  // The primary's effective date, else its best date, else the file's effective date,
  // else its best date.
  std::optional<std::string> date;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  std::optional<std::string> folder_name;
  std::optional<std::string> album;
  std::optional<std::string> collection;
};

// Calls `row` for every file of the job whose ledger outcome is "kept" and that is not
// set aside, ordered by (primary id, file id): grouped by asset. Answers the database
// error of the query.
Status each_kept_row(db::Connection& conn, std::int64_t job_id, const std::function<void(KeptRow&&)>& row);

// The hash of the plan's inputs: the source labels, then every kept row in the order of
// each_kept_row, each value written with its type and length so that no two different inputs
// give the same bytes (a NULL differs from an empty text, a moved byte from a kept one).
class InputHash {
 public:
  explicit InputHash(const std::map<std::int64_t, std::string>& labels);
  void add(const KeptRow& row);
  std::uint64_t rows() const { return rows_; }
  // "0" when no row was added, else the 64 hex digits of the digest.
  std::string digest();

 private:
  blake3_hasher hasher_;
  std::uint64_t rows_ = 0;
};

// The parts of the stamp besides the rows, read in the caller's transaction.
struct StampParts {
  std::int64_t library_rows = 0;
  std::int64_t dates_rev = 0;
  std::string renames_text;  // "key=name|key=name", ordered by key
};
Result<StampParts> read_stamp_parts(db::Connection& conn, std::int64_t job_id);

// "v2:" K ":" S ":" L ":" D ":" R.
std::string stamp_text(std::uint64_t kept, std::string_view rows_digest, const StampParts& parts);

// Keeps `plan`, just stored with `stamp` from inputs read at the job's `revision`, as the
// answer of load_plan while both stay current.
void remember_plan(db::Connection& conn, std::int64_t job_id, const OrganizePlan& plan, std::int64_t revision,
                   const std::string& stamp);

// The stamp stored with the job's plan; none before its first build.
Result<std::optional<std::string>> stored_stamp(db::Connection& conn, std::int64_t job_id);

// The plan as its inputs stand, like build_plan, but not stored: what a read answers when
// the stored plan is stale.
Result<OrganizePlan> plan_unstored(db::Connection& conn, std::int64_t job_id);

// The dates_rev rule: an optional "+" or "-", then ASCII digits only, within the signed
// 64-bit range; none otherwise.
std::optional<std::int64_t> parse_dates_rev_text(std::string_view text);

}  // namespace lu::organize
