#include "core/review/review.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

namespace lu::review {

Result<std::optional<std::string>> refuse_after_apply(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.cached("SELECT EXISTS(SELECT 1 FROM apply_runs WHERE job_id=?1)");
  if (!st) return fail(st.error());
  auto started = (*st)->bind(1, job_id).query_int();
  if (!started) return fail(started.error());
  if (started->value_or(0) != 0) return std::optional<std::string>(kApplyStarted);
  return std::optional<std::string>();
}

namespace {

std::int64_t now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : secs.count();
}

}  // namespace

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
