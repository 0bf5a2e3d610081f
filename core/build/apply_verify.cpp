#include "core/build/apply_verify.hpp"

#include <tbb/task_group.h>

#include <algorithm>
#include <memory>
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

namespace {

using ReadBack = std::expected<hashio::HashOut, std::string>;

// One batch of rows being read on the data-parallel pool; waits for its reads when it
// ends, so no read outlives the rows it was given.
struct ReadBatch {
  std::size_t at = 0, end = 0;
  std::vector<ReadBack> reads;
  tbb::task_group group;
  ReadBatch(const std::filesystem::path& library, const std::vector<UnverifiedCopy>& rows, std::size_t from,
            std::size_t count)
      : at(from), end(std::min(rows.size(), from + count)), reads(end - at, std::unexpected(std::string())) {
    for (std::size_t i = at; i < end; ++i) {
      group.run([this, &library, &row = rows[i], i] { reads[i - at] = hashio::hash_relative(library, row.dest_path); });
    }
  }
  ~ReadBatch() { group.wait(); }
};

}  // namespace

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
    const std::size_t size = ctx.options.shared_hard_disk ? 1 : kReadBackBatch;
    // The next batch is read while the build thread records this one, so the disk never
    // waits for the database; still no more than one batch is read at a time.
    std::unique_ptr<ReadBatch> batch;
    if (!rows->empty()) {
      if (ctx.stop.load()) return fail(pause_signal());
      batch = std::make_unique<ReadBatch>(ctx.library, *rows, 0, size);
    }
    while (batch) {
      batch->group.wait();
      std::unique_ptr<ReadBatch> next;
      if (batch->end < rows->size() && !ctx.stop.load()) {
        next = std::make_unique<ReadBatch>(ctx.library, *rows, batch->end, size);
      }
      for (std::size_t i = batch->at; i < batch->end; ++i) {
        const UnverifiedCopy& row = (*rows)[i];
        auto answer = record_verified(ctx.conn, ctx.job_id, row.file_id, row.blake3, batch->reads[i - batch->at]);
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
      // The stop flag is honoured between batches: the one read is recorded first.
      if (!next && batch->end < rows->size()) return fail(pause_signal());
      batch = std::move(next);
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
