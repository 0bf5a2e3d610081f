// The table analysis_work: one row per compared cluster of a job, under the fingerprint
// of the run that stored it.
#include "core/analysis/analysis_work.hpp"

namespace lu::analysis {

namespace {

// The storage class of a column must be the one written; anything else is an error of
// the table, not a row to skip.
Status expect_type(const sqlite::Statement& st, int col, sqlite::ColumnType type, const char* name) {
  if (st.type(col) == type) return {};
  return fail(Error::other(std::string("analysis_work.") + name + " has the wrong storage class"));
}

}  // namespace

Result<std::map<std::uint64_t, StoredOut>> load_stored_work(sqlite::Connection& conn, std::int64_t job_id,
                                                            std::string_view fingerprint,
                                                            const WorkBounds& bounds) {
  auto del = conn.prepare("DELETE FROM analysis_work WHERE job_id=?1 AND fingerprint<>?2");
  if (!del) return fail(del.error());
  if (auto done = del->bind_all(job_id, fingerprint).run(); !done) return fail(done.error());

  auto st = conn.prepare("SELECT cluster, work FROM analysis_work WHERE job_id=?1 AND fingerprint=?2");
  if (!st) return fail(st.error());
  st->bind_all(job_id, fingerprint);
  std::map<std::uint64_t, StoredOut> out;
  auto read = st->each_row([&](sqlite::Statement& row) -> Status {
    if (auto ok = expect_type(row, 0, sqlite::ColumnType::integer, "cluster"); !ok) return ok;
    if (auto ok = expect_type(row, 1, sqlite::ColumnType::blob, "work"); !ok) return ok;
    auto cluster = static_cast<std::uint64_t>(*row.int64(0));
    auto bytes = row.blob(1).value_or(std::vector<std::uint8_t>{});
    auto stored = parse_stored_out(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // A row that does not read back is compared again; its row is replaced then.
    if (stored && fits(stored->out, bounds)) out[cluster] = std::move(*stored);
    return {};
  });
  if (!read) return fail(read.error());
  return out;
}

void flush_stored_work(WorkStore& store, sqlite::Connection& conn, std::int64_t job_id) {
  store.last_flush = store.now();
  if (store.disabled || store.queue.empty()) return;
  auto written = [&]() -> Status {
    if (auto begun = conn.exec("BEGIN DEFERRED"); !begun) return begun;
    auto st = conn.cached("INSERT OR REPLACE INTO analysis_work(job_id, cluster, fingerprint, work) VALUES (?1,?2,?3,?4)");
    if (!st) return fail(st.error());
    for (const auto& [cluster, json] : store.queue) {
      std::span<const std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
      if (auto done = (*st)->bind_all(job_id, cluster, store.fingerprint, blob).run(); !done) return done;
    }
    return conn.exec("COMMIT");
  }();
  if (!written) {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    // The run goes on without the store; its results do not depend on it.
    store.disabled = true;
  }
  store.queue.clear();
}

}  // namespace lu::analysis
