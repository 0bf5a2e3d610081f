/*
 * Stores and reads a job's review decisions, keeping the saved members as JSON text in one column.
 * write_decisions surrounds a caller's function with the write lock, the check for a started
 * build, the revision and the commit, in that order. store_decision does none of these itself, so
 * it depends on running inside such a function for them. Results that carry an optional text have
 * three outcomes: an error, a refusal, or an empty optional for success.
 */
#include "core/review/review.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/store/db.hpp"

namespace lu::review {

Result<std::optional<std::string>> refuse_after_apply(sqlite::Connection& conn, std::int64_t job_id) {
  auto started = db::build_started(conn, job_id);
  if (!started) return fail(started.error());
  if (*started) return std::optional<std::string>(kApplyStarted);
  return std::optional<std::string>();
}

std::int64_t now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : secs.count();
}

Status store_decision(sqlite::Connection& conn, std::int64_t job_id, const Decision& decision) {
  auto st = conn.cached(
      "INSERT INTO review_decisions(job_id, group_id, keeper_file_id, saved_file_ids, source, decided_at) "
      "VALUES (?1,?2,?3,?4,?5,?6) "
      "ON CONFLICT(job_id, group_id) DO UPDATE SET keeper_file_id=excluded.keeper_file_id, "
      "saved_file_ids=excluded.saved_file_ids, source=excluded.source, decided_at=excluded.decided_at");
  if (!st) return fail(st.error());
  std::string saved = nlohmann::json(decision.saved_file_ids).dump();
  return (*st)->bind_all(job_id, decision.group_id, decision.keeper_file_id, saved, "user", now_secs()).run();
}

}  // namespace lu::review

namespace lu::review {

void drop_keeper_id(Decision& decision) {
  if (decision.keeper_file_id) std::erase(decision.saved_file_ids, *decision.keeper_file_id);
}

namespace {

std::vector<std::int64_t> parse_saved(const std::string& text) {
  // With exceptions turned off, malformed text parses to a discarded value, which is not an array
  // and so gives the empty list.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::int64_t> ids;
  if (!parsed.is_array()) return ids;
  for (const auto& v : parsed) {
    // One unsuitable element empties the whole list: [3,"x"] reads as no ids, not as 3 alone, and
    // so does [3,4.0].
    if (!v.is_number_integer()) return {};
    // A value above INT64_MAX would turn negative in the conversion below, so 9223372036854775808
    // also empties the list.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return {};
    ids.push_back(v.get<std::int64_t>());
  }
  return ids;
}

}  // namespace

Result<std::map<std::int64_t, Decision>> read_decisions(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.cached("SELECT group_id, keeper_file_id, saved_file_ids FROM review_decisions WHERE job_id=?1");
  if (!st) return fail(st.error());
  (*st)->bind(1, job_id);
  std::map<std::int64_t, Decision> decisions;
  auto read = (*st)->each_row([&](sqlite::Statement& row) {
    Decision d;
    d.group_id = row.int64(0).value_or(0);
    d.keeper_file_id = row.int64(1);
    d.saved_file_ids = parse_saved(row.text(2).value_or(""));
    decisions.insert_or_assign(d.group_id, std::move(d));
  });
  if (!read) return fail(read.error());
  return decisions;
}

Result<std::optional<std::string>> write_decisions(sqlite::Connection& conn, std::int64_t job_id,
                                                   const DecisionWrite& write) {
  auto tx = sqlite::Transaction::begin(conn, true);
  if (!tx) return fail(tx.error());
  auto refused = refuse_after_apply(conn, job_id);
  if (!refused || *refused) return refused;  // the transaction rolls back unwritten
  auto written = write(conn);
  // A refusal from `write` ends like an error: the transaction is not committed, so rows it had
  // already changed are rolled back and the revision stays as it was.
  if (!written || *written) return written;
  // No derived row reads the decisions: rows current before them stay current.
  if (auto rev = db::bump_job_revision(conn, job_id, db::Touches::decisions_only); !rev) return fail(rev.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  return std::optional<std::string>();
}

}  // namespace lu::review
