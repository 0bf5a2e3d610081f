/*
 * Stores, reads and deletes the row that says where a job's analysis stands. Both directions use
 * the words of job_state_word, so what set_job_state writes is what state_of recognises. Each
 * function passes on the first database error, and none opens a transaction of its own.
 */
#include "core/analysis/analysis_state.hpp"

namespace lu::analysis {

namespace {

// The table's CHECK holds the two words, so any other text is a row this program did
// not write; it reads as no state.
std::optional<JobState> state_of(std::string_view word) {
  // A new JobState must be added to this list as well, or its stored word would read as no state.
  for (JobState s : {JobState::running, JobState::cancelled}) {
    if (job_state_word(s) == word) return s;
  }
  return std::nullopt;
}

}  // namespace

std::string_view job_state_word(JobState state) {
  // Every value other than running yields "cancelled", so a third state needs its own branch here.
  return state == JobState::running ? "running" : "cancelled";
}

Status set_job_state(sqlite::Connection& conn, std::int64_t job_id, JobState state) {
  // A job that already has a row gets its word replaced in place, so "cancelled" becomes "running"
  // when it is run again.
  auto st = conn.cached(
      "INSERT INTO analysis_state(job_id, state) VALUES (?1, ?2) ON CONFLICT(job_id) DO UPDATE SET state=excluded.state");
  if (!st) return fail(st.error());
  return (*st)->bind_all(job_id, job_state_word(state)).run();
}

Result<std::optional<JobState>> job_state(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.cached("SELECT state FROM analysis_state WHERE job_id=?1");
  if (!st) return fail(st.error());
  auto word = (*st)->bind_all(job_id).query_text();
  if (!word) return fail(word.error());
  // A missing row and an unknown word both come back as none; only a database failure is an error.
  return *word ? state_of(**word) : std::nullopt;
}

Status clear_job_state(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.cached("DELETE FROM analysis_state WHERE job_id=?1");
  if (!st) return fail(st.error());
  return (*st)->bind_all(job_id).run();
}

Result<std::vector<std::pair<std::int64_t, JobState>>> job_states(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT job_id, state FROM analysis_state ORDER BY job_id");
  if (!st) return fail(st.error());
  std::vector<std::pair<std::int64_t, JobState>> out;
  auto read = st->each_row([&](sqlite::Statement& row) {
    if (auto state = state_of(row.text(1).value_or(""))) out.emplace_back(row.int64(0).value_or(0), *state);
  });
  if (!read) return fail(read.error());
  return out;
}

}  // namespace lu::analysis
