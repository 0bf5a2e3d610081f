#include "core/build/apply_verify.hpp"

#include <future>
#include <mutex>
#include <vector>

#include "core/build/apply_run.hpp"
#include "core/repair/enrich_extras.hpp"

namespace lu::apply {

Result<std::pair<bool, std::optional<std::string>>> record_verified(
    sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id, std::string_view expected,
    const std::expected<hashio::HashOut, std::string>& read) {
  bool ok = false;
  std::optional<std::string> detail, sha256;
  if (!read) {
    detail = read.error();
  } else if (read->blake3 != expected) {
    detail = "BLAKE3 mismatch";
  } else {
    ok = true;
    sha256 = read->sha256;
  }
  auto st = conn.cached(
      "INSERT INTO library_verified(file_id, job_id, ok, detail, sha256) VALUES (?1,?2,?3,?4,?5)\n"
      "             ON CONFLICT(file_id) DO UPDATE SET ok=excluded.ok, detail=excluded.detail, "
      "sha256=excluded.sha256");
  if (!st) return fail(std::move(st.error()));
  if (auto s = (*st)->bind_all(file_id, job_id, ok ? 1 : 0, detail, sha256).run(); !s) return fail(std::move(s.error()));
  return std::pair{ok, std::move(detail)};
}

Status read_back_library(BuildContext& ctx) {
  // The phase table has recorded the phase; its totals are known once the rows are read.
  auto rows = unverified_copies(ctx.conn, ctx.job_id);
  if (!rows) return fail(std::move(rows.error()));
  std::uint64_t bytes = 0;
  for (const UnverifiedCopy& row : *rows) bytes += row.size;
  ctx.tracker.begin_phase("verify", rows->size(), bytes);

  std::vector<std::string> failures;
  {
    // Reading back while a source on the same disk is copied would cost a seek per read.
    std::unique_lock<Mutex> held;
    if (ctx.roots.commit_lock) held = std::unique_lock<Mutex>(*ctx.roots.commit_lock);
    const std::size_t batch = ctx.options.shared_hard_disk ? 1 : kReadBackBatch;
    for (std::size_t at = 0; at < rows->size(); at += batch) {
      if (ctx.stop.load()) return fail(pause_signal());
      const std::size_t end = std::min(rows->size(), at + batch);
      std::vector<std::future<std::expected<hashio::HashOut, std::string>>> reads;
      for (std::size_t i = at; i < end; ++i) {
        reads.push_back(std::async(std::launch::async, [&ctx, &row = (*rows)[i]] {
          return hashio::hash_relative(ctx.library, row.dest_path);
        }));
      }
      for (std::size_t i = at; i < end; ++i) {
        const UnverifiedCopy& row = (*rows)[i];
        auto answer = record_verified(ctx.conn, ctx.job_id, row.file_id, row.blake3, reads[i - at].get());
        if (!answer) return fail(std::move(answer.error()));
        if (answer->first) {
          ctx.tracker.progress().verified_files += 1;
        } else {
          failures.push_back(row.dest_path + ": " + answer->second.value_or(""));
        }
        ctx.tracker.progress().done_files += 1;
        ctx.tracker.progress().done_bytes += row.size;
        ctx.tracker.add_work(row.size);
        ctx.tracker.emit();
      }
    }
  }
  auto extras = enrich::verify_extras(ctx.conn, ctx.job_id, ctx.library);
  if (!extras) return fail(std::move(extras.error()));
  failures.insert(failures.end(), extras->begin(), extras->end());
  if (failures.empty()) return {};
  std::string text = std::to_string(failures.size()) + " copies failed the read-back: ";
  for (std::size_t i = 0; i < failures.size() && i < 5; ++i) text += (i ? "; " : "") + failures[i];
  return fail(Error::other(std::move(text)));
}

}  // namespace lu::apply
