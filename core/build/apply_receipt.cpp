/*
 * Draws up the final account of a build, stores it as JSON in the run's row and reads it back.
 * build_receipt gathers the figures from the database; write_receipt and read_receipt are two
 * halves of one format, so a key renamed or dropped in one must change in the other. Reading is
 * strict about presence and type, and a stored text that does not fit counts as no receipt, while
 * database failures are passed on as errors.
 */
#include "core/build/apply_receipt.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/base/json_strict.hpp"
#include "core/build/apply_run.hpp"
#include "core/build/apply_summary.hpp"
#include "core/store/library_report.hpp"

namespace lu::apply {
namespace {

using nlohmann::json;

// Unsigned subtraction that stops at zero: 5 minus 8 gives 0 and not a huge wrapped number.
std::uint64_t floor_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::optional<std::uint64_t> count_of(const json& v) {
  // Unsigned is tested first because is_number_integer also accepts it, and a count above the
  // signed maximum would not survive the int64 path. Negative numbers, fractions and other types
  // give none.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::uint64_t(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<VerifyCheck> read_check(const json& obj) {
  // Exactly four members are allowed, so an unknown extra key refuses the check; read_receipt, by
  // contrast, ignores extra keys.
  if (!obj.is_object() || obj.size() != 4) return std::nullopt;
  VerifyCheck c;
  for (auto [key, field] : {std::pair{"files", &c.files}, {"ok", &c.ok}, {"problems", &c.problems}}) {
    if (!obj.contains(key)) return std::nullopt;
    auto n = count_of(obj.at(key));
    if (!n) return std::nullopt;
    *field = *n;
  }
  if (!obj.contains("at") || !obj.at("at").is_number_integer()) return std::nullopt;
  // `at` is signed and may be negative, but an unsigned value above the int64 maximum would change
  // its meaning in the conversion and is refused.
  if (obj.at("at").is_number_unsigned() &&
      obj.at("at").get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  c.at = obj.at("at").get<std::int64_t>();
  return c;
}

std::optional<Receipt> read_receipt(const json& obj) {
  if (!obj.is_object()) return std::nullopt;
  Receipt r;
  const std::pair<const char*, std::uint64_t*> counts[] = {
      {"files_in", &r.files_in},     {"kept", &r.kept},
      {"set_aside", &r.set_aside},   {"proven_copies", &r.proven_copies},
      {"bytes_in", &r.bytes_in},     {"bytes_library", &r.bytes_library},
      {"bytes_recovery", &r.bytes_recovery}, {"bytes_freed", &r.bytes_freed},
      {"accounted", &r.accounted},   {"lost", &r.lost}};
  for (auto [key, field] : counts) {
    if (!obj.contains(key)) return std::nullopt;
    auto n = count_of(obj.at(key));
    if (!n) return std::nullopt;
    *field = *n;
  }
  for (auto [key, field] : {std::pair{"library", &r.library}, {"manifest_path", &r.manifest_path}}) {
    if (!obj.contains(key) || !obj.at(key).is_string()) return std::nullopt;
    *field = obj.at(key).get<std::string>();
  }
  if (!obj.contains("verified") || !obj.at("verified").is_boolean()) return std::nullopt;
  r.verified = obj.at("verified").get<bool>();
  // An absent or null last_check means that no check is recorded. One that is present but
  // malformed refuses the whole receipt.
  if (obj.contains("last_check") && !obj.at("last_check").is_null()) {
    r.last_check = read_check(obj.at("last_check"));
    if (!r.last_check) return std::nullopt;
  }
  return r;
}

}  // namespace

Result<bool> library_fully_verified(sqlite::Connection& conn, std::int64_t job_id) {
  // The left join keeps files without a verification row; their ok is NULL, which falls to ELSE
  // and counts as unproven. Three files with two proven and one never checked read as 3 and 1, so
  // the answer is false.
  auto st = conn.cached(
      "SELECT count(*), coalesce(sum(CASE WHEN v.ok=1 THEN 0 ELSE 1 END),0) FROM library_files lf LEFT JOIN "
      "library_verified v ON v.file_id=lf.file_id WHERE lf.job_id=?1");
  if (!st) return fail(std::move(st.error()));
  std::int64_t copies = 0, unproven = 0;
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    copies = row.int64(0).value_or(0);
    unproven = row.int64(1).value_or(0);
  });
  if (!read) return fail(std::move(read.error()));
  // A job without library files is not verified, although nothing in it is unproven.
  return copies > 0 && unproven == 0;
}

Result<Receipt> build_receipt(sqlite::Connection& conn, std::int64_t job_id, const std::filesystem::path& library) {
  auto totals = outcome_totals(conn, job_id);
  if (!totals) return fail(std::move(totals.error()));
  auto input = input_totals(conn, job_id);
  if (!input) return fail(std::move(input.error()));
  auto report = library::ledger_report(conn, job_id);
  if (!report) return fail(std::move(report.error()));
  Receipt r;
  // The prefix '_Recovery/' is ten characters long, which is why substr takes ten; the two sums
  // split the files between them without overlap. coalesce turns the NULL sum of an empty job into
  // 0.
  auto st = conn.cached(
      "SELECT coalesce(sum(CASE WHEN substr(dest_path,1,10)='_Recovery/' THEN 0 ELSE size END),0),"
      " coalesce(sum(CASE WHEN substr(dest_path,1,10)='_Recovery/' THEN size ELSE 0 END),0)"
      " FROM library_files WHERE job_id=?1");
  if (!st) return fail(std::move(st.error()));
  Status read = (*st)->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    r.bytes_library = std::uint64_t(row.int64(0).value_or(0));
    r.bytes_recovery = std::uint64_t(row.int64(1).value_or(0));
  });
  if (!read) return fail(std::move(read.error()));
  auto verified = library_fully_verified(conn, job_id);
  if (!verified) return fail(std::move(verified.error()));
  // An outcome that no file had is missing from the totals and reads as 0.
  auto files_of = [&](const char* outcome) {
    auto it = totals->find(outcome);
    return it == totals->end() ? std::uint64_t{0} : it->second.files;
  };
  r.library = library.string();
  r.files_in = input->files;
  r.bytes_in = input->bytes;
  r.kept = files_of("kept");
  r.set_aside = files_of("set_aside");
  r.proven_copies = files_of("duplicate_of") + files_of("merged_into");
  // With 1000 bytes in, 600 in the library and 100 in recovery, 300 are freed. If more was written
  // than came in, the figure is 0.
  r.bytes_freed = floor_sub(r.bytes_in, r.bytes_library + r.bytes_recovery);
  r.accounted = report->with_outcome;
  // Files in the ledger without an outcome are the lost ones: 10 files with 9 outcomes give 1.
  r.lost = floor_sub(report->files, report->with_outcome);
  r.verified = *verified;
  r.manifest_path = r.library + (r.library.ends_with('/') ? "" : "/") + "manifest.csv";
  return r;
}

void write_receipt(const Receipt& r, std::string& out) {
  nlohmann::ordered_json j;
  j["library"] = r.library;
  j["files_in"] = r.files_in;
  j["kept"] = r.kept;
  j["set_aside"] = r.set_aside;
  j["proven_copies"] = r.proven_copies;
  j["bytes_in"] = r.bytes_in;
  j["bytes_library"] = r.bytes_library;
  j["bytes_recovery"] = r.bytes_recovery;
  j["bytes_freed"] = r.bytes_freed;
  j["accounted"] = r.accounted;
  j["lost"] = r.lost;
  j["verified"] = r.verified;
  j["manifest_path"] = r.manifest_path;
  if (r.last_check) {
    j["last_check"] = nlohmann::ordered_json{
        {"files", r.last_check->files}, {"ok", r.last_check->ok}, {"problems", r.last_check->problems},
        {"at", r.last_check->at}};
  } else {
    j["last_check"] = nullptr;
  }
  // The text is appended to `out`. With the replace handler, a path that is not valid UTF-8 gets
  // replacement characters; the default handler would throw.
  out += j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::optional<Receipt>> parse_receipt(sqlite::Connection& conn, std::int64_t job_id) {
  auto run = read_run(conn, job_id);
  if (!run) return fail(std::move(run.error()));
  // No run and a run without a receipt give the same empty answer, as does text that fails to
  // parse just below.
  if (!*run || !(*run)->receipt) return std::optional<Receipt>{};
  auto doc = json_strict::parse(*(*run)->receipt, 4);
  if (!doc) return std::optional<Receipt>{};
  return read_receipt(*doc);
}

Status store_receipt(sqlite::Connection& conn, std::int64_t job_id, const Receipt& receipt) {
  std::string text;
  write_receipt(receipt, text);
  // An update changes an existing run's row and creates none, so the run must be stored first. An
  // earlier receipt is overwritten.
  auto st = conn.cached("UPDATE apply_runs SET receipt=?2 WHERE job_id=?1");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind_all(job_id, text).run();
}

}  // namespace lu::apply
