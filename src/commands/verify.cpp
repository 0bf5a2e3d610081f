/*
 * Reads the library back from disk between two uses of the database: the first fetches its folder,
 * the second stores the outcome. The receipt is updated before the history row, both under one
 * lock, and the page is told only after both steps succeeded. Missing or damaged files are a
 * result, not an error of the command.
 */
#include "src/commands/verify.hpp"

#include <filesystem>

#include "core/build/apply_receipt.hpp"
#include "core/build/apply_run.hpp"
#include "core/cloud/gate_records.hpp"
#include "core/proof/verify.hpp"
#include "core/store/db.hpp"
#include "src/commands/emit.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/library.hpp"

namespace lu::app::commands {
namespace fs = std::filesystem;

namespace {

std::expected<fs::path, CommandError> job_library(AppState& state) {
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  auto library = apply::library_path(**db, state.job_id);
  if (!library) return std::unexpected(error_text(library.error()));
  if (!*library) return std::unexpected("no_library");
  return fs::path(**library);
}

// The receipt of a finished build takes the check; verified stays true only while the
// check finds nothing and every copy also has its successful read-back.
Status record_check(db::Connection& conn, std::int64_t job_id, const verify::VerifyOutcome& outcome,
                    std::uint64_t problems) {
  auto receipt = apply::parse_receipt(conn, job_id);
  if (!receipt) return fail(std::move(receipt.error()));
  // Without a receipt there is nothing to update; this counts as success, so the caller still
  // writes the history row.
  if (!*receipt) return {};
  auto fully = apply::library_fully_verified(conn, job_id);
  if (!fully) return fail(std::move(fully.error()));
  // Starting from a copy keeps the receipt's other fields as they were.
  apply::Receipt updated = **receipt;
  updated.last_check = apply::VerifyCheck{.files = outcome.listed,
                                          .ok = outcome.ok,
                                          .problems = problems,
                                          .at = static_cast<std::int64_t>(db::now_secs())};
  // Worked out anew at each check, so a clean one can turn it true again; 0 problems with a copy
  // still lacking its read-back gives false.
  updated.verified = problems == 0 && *fully;
  return apply::store_receipt(conn, job_id, updated);
}

}  // namespace

CommandResult run_verify(Call& call) {
  auto library = job_library(call.state);
  if (!library) return std::unexpected(library.error());
  // The read-back holds no connection: it may take as long as the library is large.
  auto outcome = verify::verify_library(*library);
  if (!outcome) return std::unexpected(error_text(outcome.error()));
  // 1 missing, 2 mismatched and 0 unreadable give 3.
  const std::uint64_t problems = outcome->missing.size() + outcome->mismatched.size() + outcome->unreadable.size();
  {
    auto db = lock_db(call.state);
    if (!db) return std::unexpected(db.error());
    if (auto s = record_check(**db, call.state.job_id, *outcome, problems); !s) {
      return std::unexpected(error_text(s.error()));
    }
    // A failure here returns with the receipt already updated and no event sent.
    if (auto run = gate::record_verify_run(**db, call.state.job_id, *library, *outcome); !run) {
      return std::unexpected(error_text(run.error()));
    }
  }
  emit(call.host, Event::gate_changed, Json(nullptr));
  return page_json(records::RunVerify{outcome->listed, outcome->ok, problems});
}

}  // namespace lu::app::commands
