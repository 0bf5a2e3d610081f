// The row reader of the build's XMP sidecar step: the library copies outside the recovery
// folder that have no metadata_enriched row yet, or whose sidecar is still pending, in
// dest_path order. Reads only; the step itself writes the sidecars and their rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::apply {

// One library copy that may need a sidecar.
struct CopyCheckRow {
  std::int64_t file_id = 0;
  std::string dest_path;       // the copy's library-relative path
  std::string library_blake3;  // library_files.blake3
  std::string source_blake3;   // files.blake3
  std::optional<std::string> method;  // metadata_enriched.method; none without a row
};

// The sidecar step's query, prepared with its parameters bound (?1 the job, ?2 the
// recovery folder's name, whose copies are left out).
Result<sqlite::Statement> copy_check_rows(sqlite::Connection& conn, std::int64_t job_id);

// The next candidate row; none at the end, or after a database error, which is left in
// `error` for the step to report. A row with a NULL in one of its first four columns is
// a database fault and reported the same way.
std::optional<CopyCheckRow> next_copy_check_row(sqlite::Statement& cursor, std::optional<Error>& error);

}  // namespace lu::apply
