// The receipt of a finished build: what came in, how it was accounted for, what the
// library and its recovery folder hold, whether every copy was proven, where the CSV
// manifest lies, and the last check of the library. Stored as one compact JSON object
// in the run row; a stored text that cannot be read strictly counts as no receipt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::apply {

struct VerifyCheck {
  std::uint64_t files = 0;
  std::uint64_t ok = 0;
  std::uint64_t problems = 0;
  std::int64_t at = 0;
  bool operator==(const VerifyCheck&) const = default;
};

struct Receipt {
  std::string library;
  std::uint64_t files_in = 0;
  std::uint64_t kept = 0;
  std::uint64_t set_aside = 0;
  std::uint64_t proven_copies = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_library = 0;
  std::uint64_t bytes_recovery = 0;
  std::uint64_t bytes_freed = 0;
  std::uint64_t accounted = 0;
  std::uint64_t lost = 0;
  bool verified = false;
  std::string manifest_path;
  std::optional<VerifyCheck> last_check;
  bool operator==(const Receipt&) const = default;
};

// Every library copy of the job read back and proven, and at least one copy.
Result<bool> library_fully_verified(sqlite::Connection& conn, std::int64_t job_id);

Result<Receipt> build_receipt(sqlite::Connection& conn, std::int64_t job_id, const std::filesystem::path& library);

// The JSON form appended to `out`: keys in field order, no blanks.
void write_receipt(const Receipt& receipt, std::string& out);

// The job's stored receipt; none without a run, without a receipt or for a text that
// cannot be read. Errors: the database's.
Result<std::optional<Receipt>> parse_receipt(sqlite::Connection& conn, std::int64_t job_id);

// Stores the JSON form in the job's run row.
Status store_receipt(sqlite::Connection& conn, std::int64_t job_id, const Receipt& receipt);

}  // namespace lu::apply
