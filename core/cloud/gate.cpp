/*
 * Turns ledger counts, run records and looks at the disk into the erase verdict and its sentences.
 * gate_status and source_gate each build the two library-wide items once through library_items,
 * take the census of the whole job, and hand both to the gate_for_source overload that runs no
 * query. The build state is read first, because both library-wide items compare their evidence
 * with its updated_at. A failed query travels up as an error, while a condition not met becomes a
 * failing item with a reason.
 */
#include "core/cloud/gate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "core/build/apply_receipt.hpp"
#include "core/build/apply_run.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/proof/backup_manifests.hpp"
#include "core/proof/backup_records.hpp"
#include "core/store/db_tallies.hpp"

namespace lu::gate {
namespace {

// ---- the ledger item ----

}  // namespace

Result<LedgerCounts> ledger_counts(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id) {
  auto n = db::source_ledger_counts(conn, job_id, source_id);
  if (!n) return fail(n.error());
  // Filled by position, so the order must follow the fields of LedgerCounts; all are the same
  // integer type, and a swap would still compile.
  return LedgerCounts{n->total, n->no_outcome, n->dangling, n->not_in_library, n->skipped, n->package, n->unreadable};
}

// The first branch that matches gives the sentence, so the order ranks the obstacles. With 10
// files, 2 without outcome and 3 skipped, the reason is "2 of 10 files have no outcome yet." and
// the skipped ones come up only once those 2 are settled.
GateItem ledger_item(const LedgerCounts& counts) {
  const auto& [total, no_outcome, dangling, not_in_library, skipped, package, unreadable] = counts;
  GateItem item{"ledger_complete", false, {}, std::nullopt};
  if (total == 0) {
    item.reason = "This source has no scanned files yet.";
  } else if (no_outcome > 0) {
    item.reason = fmt::format("{} of {} files have no outcome yet.", no_outcome, total);
  } else if (dangling > 0) {
    item.reason = fmt::format("{} files point at a copy that is not kept.", dangling);
  } else if (not_in_library > 0) {
    item.reason = fmt::format("{} files are not in the new library yet.", not_in_library);
  } else if (package > 0) {
    // The census counts a skipped package file under both package and skipped, so this case must
    // come before the skipped one. With 5 skipped, 2 of them in a package, the person is first
    // told to export those 2 rather than to download them.
    item.reason = fmt::format(
        "{} files inside a photo library package (like Photos Library.photoslibrary) were not opened, so they are "
        "not in the new library. Export them first.",
        package);
  } else if (skipped > 0) {
    item.reason = fmt::format(
        "{} cloud placeholders were not downloaded, so those photos are not in the new library. Download them first.",
        skipped);
  } else if (unreadable > 0) {
    // Unreadable files do not block the item, but the sentence names them. They are part of the
    // total: 100 files with 3 unreadable reads "All 100 files are accounted for; 3 unreadable...".
    item.pass = true;
    item.reason = fmt::format("All {} files are accounted for; {} unreadable or non-photo files were not copied.",
                              total, unreadable);
  } else {
    item.pass = true;
    item.reason = fmt::format("All {} files are accounted for.", total);
  }
  return item;
}

namespace {

// ---- the library item ----

// The check the library item judges: a verify run or the receipt's last check.
struct Check {
  std::int64_t files = 0;
  // For a verify run this is missing, mismatched and unreadable added together.
  std::int64_t problems = 0;
  // Unix seconds, compared directly with the build's updated_at.
  std::int64_t at = 0;
  std::uint64_t size = 0;  // 0: no size is shown
};

// ---- the second-copy item ----

Result<std::optional<backup::BackupRecord>> latest_backup(sqlite::Connection& conn, std::int64_t job_id) {
  // The highest id counts as the latest, whatever its result. The column list comes from the
  // backup code, so that read_record finds the columns where it expects them.
  auto st = conn.prepare(std::string("SELECT ") + backup::kRecordColumns +
                         " FROM backup_runs WHERE job_id=?1 ORDER BY id DESC LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  auto more = st->step();
  if (!more) return fail(more.error());
  if (!*more) return std::optional<backup::BackupRecord>();
  auto record = backup::read_record(*st);
  // Reset before the error check, so that the statement's read ends whether or not the record
  // could be read.
  st->reset();
  if (!record) return fail(record.error());
  return std::optional<backup::BackupRecord>(std::move(*record));
}

// Follows links, as a person's mounted backup folder may be one; any failure: not there.
bool is_directory(const std::string& path) {
  // The struct keyword is needed because stat is also the name of a function.
  struct stat st {};
  return platform::sys::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::span<const std::string_view> ledger_count_statements() { return db::source_ledger_count_statements(); }

Result<std::optional<ApplyState>> apply_state(sqlite::Connection& conn, std::int64_t job_id) {
  auto run = apply::run_state(conn, job_id);
  if (!run) return fail(run.error());
  if (!*run) return std::optional<ApplyState>();
  return std::optional<ApplyState>(ApplyState{(*run)->state, (*run)->updated_at});
}

Result<std::optional<VerifyRun>> latest_verify_run(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(
      "SELECT id, library, at, manifest, listed, ok, bytes, missing, mismatched, unreadable FROM verify_runs WHERE "
      "job_id=?1 ORDER BY id DESC LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  auto more = st->step();
  if (!more) return fail(more.error());
  if (!*more) return std::optional<VerifyRun>();
  VerifyRun r;
  // The indexes follow the column order of the SELECT above, so a change to one needs the other. A
  // NULL column becomes 0 or an empty string.
  r.id = st->int64(0).value_or(0);
  r.library = st->text(1).value_or("");
  r.at = st->int64(2).value_or(0);
  r.manifest = st->text(3).value_or("");
  r.listed = st->int64(4).value_or(0);
  r.ok = st->int64(5).value_or(0);
  r.bytes = st->int64(6).value_or(0);
  r.missing = st->int64(7).value_or(0);
  r.mismatched = st->int64(8).value_or(0);
  r.unreadable = st->int64(9).value_or(0);
  // Only after the last column is taken, as a reset ends access to the row.
  st->reset();
  return std::optional<VerifyRun>(std::move(r));
}

// The build must be done before any check is looked up; until then the item fails without a time.
// After that, a pass needs a check that is no older than the library's last change, covers at
// least one file and found no problem.
Result<GateItem> library_verified_item(sqlite::Connection& conn, std::int64_t job_id,
                                       const std::optional<ApplyState>& state) {
  GateItem item{"library_verified", false, {}, std::nullopt};
  if (!state) {
    item.reason = "Your new library hasn't been built yet.";
    return item;
  }
  if (state->state != apply::RunState::done) {
    item.reason = "The new library isn't finished yet.";
    return item;
  }
  auto run = latest_verify_run(conn, job_id);
  if (!run) return fail(run.error());
  auto receipt = apply::parse_receipt(conn, job_id);
  if (!receipt) return fail(receipt.error());
  // Empty both when there is no receipt and when the receipt holds no check; then only a verify
  // run can count.
  const std::optional<apply::VerifyCheck> last = *receipt ? (*receipt)->last_check : std::nullopt;

  // The newer of the two; a tie goes to the run, which also knows the bytes read.
  std::optional<Check> check;
  // The test for a missing run comes first and guards the read of its time. With the run at 500, a
  // receipt check at 501 wins and one at 500 does not.
  if (last && (!*run || last->at > (*run)->at)) {
    check = Check{static_cast<std::int64_t>(last->files), static_cast<std::int64_t>(last->problems), last->at, 0};
  } else if (*run) {
    const VerifyRun& r = **run;
    // 2 missing and 1 mismatched make 3 problems. A negative byte count is raised to 0 first,
    // since the unsigned cast would turn it into a huge size.
    check = Check{r.listed, r.missing + r.mismatched + r.unreadable, r.at,
                  static_cast<std::uint64_t>(std::max<std::int64_t>(0, r.bytes))};
  }
  if (!check) {
    item.reason = "Run verify to read every file of the new library back from the disk.";
    return item;
  }
  // Set before the outcome is known, so a failing item also carries the time of its check.
  item.at = check->at;
  // Age is judged before the result, so a clean but outdated check cannot pass. For a change at
  // 1000, a check at 999 is outdated and one at 1000 still counts.
  if (check->at < state->updated_at) {
    item.reason = "The library changed after the last verify. Run verify again.";
  } else if (check->problems == 0 && check->files > 0) {
    // A check that listed no files does not get here even with no problems; it falls to the last
    // branch and fails.
    item.pass = true;
    const std::string size = check->size > 0 ? " (" + format_size(check->size) + ")" : "";
    item.reason = fmt::format("All {} files{} read back from the disk and matched on {}.", check->files, size,
                              format_time(check->at));
  } else {
    item.reason = fmt::format("The last verify ({}) found {} problems in {} files.", format_time(check->at),
                              check->problems, check->files);
  }
  return item;
}

// Judges only the newest backup record, so a cancelled or failed run hides an earlier good one
// until a new run succeeds.
Result<GateItem> second_copy_item(sqlite::Connection& conn, std::int64_t job_id,
                                  const std::optional<ApplyState>& state) {
  GateItem item{"second_copy", false, {}, std::nullopt};
  if (!state || state->state != apply::RunState::done) {
    item.reason = "Back up the new library once it is finished.";
    return item;
  }
  auto latest = latest_backup(conn, job_id);
  if (!latest) return fail(latest.error());
  if (!*latest) {
    item.reason = "No backup yet. Back up the new library to another disk or a NAS.";
    return item;
  }
  const backup::BackupRecord& r = **latest;
  item.at = r.finished_at;
  auto library = apply::library_path(conn, job_id);
  if (!library) return fail(library.error());
  // Stays empty when the library path or its fingerprint can't be had. The test below treats that
  // as a changed library, so a backup that can't be compared does not pass.
  const std::optional<std::string> fingerprint = *library ? backup::manifest_fingerprint(**library) : std::nullopt;

  // For the sentences only; the look at the disk below uses the unconverted path.
  const std::string path = lossy_utf8(r.path);
  if (r.result == backup::BackupResult::ok) {
    // Both the time and the manifest must agree: a fingerprint that differs fails even a backup
    // that finished after the last change.
    if (r.finished_at < state->updated_at || !fingerprint || *fingerprint != r.manifest_fingerprint) {
      item.reason = "The library changed after the last backup. Refresh the backup.";
    } else if (r.same_volume) {
      item.reason = "The backup is on the same disk as the library. Use another disk or a NAS.";
    } else if (is_directory(r.path)) {
      // Reached only when the folder exists at this moment. The counts and the date come from the
      // record; the copies are not read again here.
      item.pass = true;
      item.reason = fmt::format("Backup at {} holds all {} files ({}), checked on {}.", path, r.ok_files,
                                format_size(r.bytes), format_time(r.finished_at));
    } else {
      item.reason = fmt::format("The backup folder {} isn't reachable right now. Connect the disk or NAS.", path);
    }
  } else if (r.result == backup::BackupResult::cancelled) {
    item.reason = "The last backup was stopped before it finished. Run it again.";
  } else {
    // Covers results other than ok and cancelled, for a backup run and for a later check of one;
    // the kind picks the wording.
    item.reason = fmt::format("The last {} at {} found {} missing and {} changed files ({} in the way, {} unreadable).",
                              r.kind == backup::BackupKind::verify ? "check of the backup" : "backup", path, r.missing,
                              r.mismatched, r.conflicts, r.unreadable);
  }
  return item;
}

Result<SourceGate> gate_for_source(sqlite::Connection& conn, std::int64_t job_id, const db::SourceRow& source,
                                   const GateItem& library, const GateItem& second_copy) {
  auto counts = ledger_counts(conn, job_id, source.id);
  if (!counts) return fail(counts.error());
  return gate_for_source(source, *counts, library, second_copy);
}

SourceGate gate_for_source(const db::SourceRow& source, const LedgerCounts& counts, const GateItem& library,
                           const GateItem& second_copy) {
  SourceGate g;
  g.source_id = source.id;
  g.source_path = lossy_utf8(source.path);
  g.source_kind = std::string(db::source_kind_word(source.kind));
  // The positions matter: the verdict below and first_failing_reason both address the items by
  // index.
  g.items = {ledger_item(counts), library, second_copy};
  g.safe = g.items[0].pass && g.items[1].pass && g.items[2].pass;
  if (g.safe) {
    g.explanation = "Safe to erase " + g.source_path +
                    ": every file is accounted for, the new library read back cleanly, and a checked backup is on "
                    "another disk. Lumbra never erases anything itself.";
  } else {
    g.explanation = "Not safe to erase " + g.source_path + " yet.";
    // Lists the reasons of all failing items in order, whereas gate_status gives a single one for
    // the whole job.
    for (const GateItem& item : g.items) {
      if (!item.pass) g.explanation += " " + item.reason;
    }
  }
  return g;
}

namespace {

// The two library-wide items, computed once for every source of one answer.
Result<std::pair<GateItem, GateItem>> library_items(sqlite::Connection& conn, std::int64_t job_id) {
  // Read once for both items, so that they are judged against the same last change.
  auto state = apply_state(conn, job_id);
  if (!state) return fail(state.error());
  auto library = library_verified_item(conn, job_id, *state);
  if (!library) return fail(library.error());
  auto second = second_copy_item(conn, job_id, *state);
  if (!second) return fail(second.error());
  return std::pair(std::move(*library), std::move(*second));
}

}  // namespace

Result<GateStatus> gate_status(sqlite::Connection& conn, std::int64_t job_id) {
  auto items = library_items(conn, job_id);
  if (!items) return fail(items.error());
  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(sources.error());
  auto counts = ledger_counts(conn, job_id);
  if (!counts) return fail(counts.error());
  GateStatus status;
  for (const db::SourceRow& source : *sources) {
    // The census leaves out a source without files. It gets zero counts here, which ledger_item
    // turns into a failing "no scanned files yet".
    auto c = counts->find(source.id);
    status.sources.push_back(gate_for_source(source, c == counts->end() ? LedgerCounts{} : c->second, items->first,
                                             items->second));
  }
  // Must come before the verdict, because all_of is true for an empty list and would call a job
  // without sources safe.
  if (status.sources.empty()) {
    status.explanation = "No sources yet.";
    return status;
  }
  status.safe = std::all_of(status.sources.begin(), status.sources.end(), [](const SourceGate& g) { return g.safe; });
  // When the verdict is not safe, at least one item has failed, so a reason is found; the empty
  // string only unwraps the optional.
  status.explanation = status.safe ? "Safe to erase your sources: every file is accounted for, the new library read "
                                     "back cleanly, and a checked backup is on another disk."
                                   : first_failing_reason(status.sources).value_or("");
  return status;
}

Result<std::optional<SourceGate>> source_gate(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id) {
  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(sources.error());
  auto found = std::find_if(sources->begin(), sources->end(), [&](const db::SourceRow& s) { return s.id == source_id; });
  // Checked before the costlier reads, so an unknown id is answered from the source list alone.
  if (found == sources->end()) return std::optional<SourceGate>();
  auto items = library_items(conn, job_id);
  if (!items) return fail(items.error());
  // The census of the whole job reads narrow indexes in order; on a source of 100,000
  // files it is several times faster than the seven count statements of that source.
  auto counts = ledger_counts(conn, job_id);
  if (!counts) return fail(counts.error());
  auto c = counts->find(source_id);
  return std::optional<SourceGate>(
      gate_for_source(*found, c == counts->end() ? LedgerCounts{} : c->second, items->first, items->second));
}

std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
  const double v = static_cast<double>(bytes);
  // The unit is chosen before rounding: 13,107,200 bytes give "12.5 MB", and one byte under 2^30
  // gives "1024.0 MB".
  if (bytes < kGiB) return fmt::format("{:.1f} MB", v / static_cast<double>(kMiB));
  return fmt::format("{:.1f} GB", v / static_cast<double>(kGiB));
}

std::string format_time(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r gives null when the year doesn't fit its field; 0 seconds gives "1970-01-01 00:00
  // UTC".
  if (!gmtime_r(&t, &tm)) return "";
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
  return std::string(buf, n);
}

std::optional<std::string> first_failing_reason(const std::vector<SourceGate>& gates) {
  // Item position is the outer loop. If the first source fails only its backup item and the second
  // its ledger item, the second source's ledger reason is returned.
  for (std::size_t pos = 0; pos < 3; ++pos) {
    for (const SourceGate& g : gates) {
      if (pos < g.items.size() && !g.items[pos].pass) return g.items[pos].reason;
    }
  }
  return std::nullopt;
}

}  // namespace lu::gate
