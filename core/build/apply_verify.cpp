#include "core/build/apply_verify.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/build/apply_run.hpp"
#include "core/repair/enrich_extras.hpp"
#include "core/store/lanes.hpp"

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

}  // namespace

Status read_back_library(BuildContext& ctx) {
  // The phase table has recorded the phase; its totals are known once the rows are read.
  auto rows = unverified_copies(ctx.conn, ctx.job_id);
  if (!rows) return fail(std::move(rows.error()));
  std::uint64_t bytes = 0;
  for (const UnverifiedCopy& row : *rows) bytes += row.size;
  ctx.tracker.begin_phase(Phase::verify, rows->size(), bytes);

  std::vector<std::string> failures;
  if (!rows->empty()) {
    if (ctx.stop.load()) return fail(pause_signal());
    // Reading back while a source on the same disk is copied would cost a seek per read.
    std::unique_lock<Mutex> held;
    if (ctx.roots.commit_lock) held = std::unique_lock<Mutex>(*ctx.roots.commit_lock);
    const std::size_t size = ctx.options.shared_hard_disk ? 1 : kReadBackBatch;
    // A batch of rows is read at a time, by as many readers. The next batch is released
    // once this one is read, before the build thread records it, so the disk never waits
    // for the database; still no more than one batch is read at a time. The stop flag is
    // honoured between batches: the batch being read is recorded first.
    const auto readers = static_cast<std::uint32_t>(std::min(size, rows->size()));
    lanes::Run<ReadBack> reads({lanes::one_lane(rows->size(), readers)},
                               {.name = "read-back", .released = size}, [&](lanes::Worker<ReadBack>& w) {
                                 while (std::optional<std::size_t> i = w.take()) {
                                   w.deliver(*i, hashio::hash_relative(ctx.library, (*rows)[*i].dest_path));
                                 }
                               });
    std::vector<ReadBack> batch;
    auto record_batch = [&](std::size_t end) -> Status {
      const std::size_t at = end - batch.size();
      for (std::size_t i = at; i < end; ++i) {
        const UnverifiedCopy& row = (*rows)[i];
        auto answer = record_verified(ctx.conn, ctx.job_id, row.file_id, row.blake3, batch[i - at]);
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
      batch.clear();
      return {};
    };
    auto done = lanes::in_order<ReadBack>(reads, [&](std::size_t i, ReadBack&& read) -> Status {
      batch.push_back(std::move(read));
      const std::size_t end = i + 1;
      if (end % size != 0 && end != rows->size()) return {};
      const bool more = end < rows->size() && !ctx.stop.load();
      if (more) reads.release(end + size);
      if (auto s = record_batch(end); !s) return s;
      if (!more && end < rows->size()) return fail(pause_signal());
      return {};
    });
    if (!done) return fail(std::move(done.error()));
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
