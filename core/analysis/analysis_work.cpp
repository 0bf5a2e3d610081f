// The resume store's queue and the merge of cluster outcomes into the run's state.
#include "core/analysis/analysis_work.hpp"

#include "core/base/diag_panic.hpp"

namespace lu::analysis {

namespace {

// A flush once more than this many rows wait...
constexpr std::size_t kMaxQueued = 255;
// ...or once this long has passed since the last one, so a crash loses at most a batch.
constexpr std::chrono::seconds kFlushEvery{10};

}  // namespace

Counts& Counts::operator+=(const Counts& o) {
  pixel_checks += o.pixel_checks;
  digest_checks += o.digest_checks;
  stored_checks += o.stored_checks;
  stored_declined += o.stored_declined;
  too_large += o.too_large;
  decode_failed += o.decode_failed;
  files_read += o.files_read;
  bytes_read += o.bytes_read;
  side_reads += o.side_reads;
  side_bytes += o.side_bytes;
  thumbs += o.thumbs;
  return *this;
}

// The braces fill the fields by position, so this list must follow the declaration order of
// Counts. `b` must be an earlier reading of the same counters: the subtraction is unsigned and
// would wrap otherwise.
Counts Counts::since(const Counts& b) const {
  return {pixel_checks - b.pixel_checks, digest_checks - b.digest_checks, stored_checks - b.stored_checks,
          stored_declined - b.stored_declined, too_large - b.too_large, decode_failed - b.decode_failed,
          files_read - b.files_read, bytes_read - b.bytes_read, side_reads - b.side_reads,
          side_bytes - b.side_bytes, thumbs - b.thumbs};
}

// The five read counters stay zero, because a resumed cluster made this run read nothing.
Counts Counts::decisions() const {
  Counts c;
  c.pixel_checks = pixel_checks;
  c.digest_checks = digest_checks;
  c.stored_checks = stored_checks;
  c.stored_declined = stored_declined;
  c.too_large = too_large;
  c.decode_failed = decode_failed;
  return c;
}

WorkStore WorkStore::open(std::string fingerprint, bool enabled) {
  WorkStore s;
  s.fingerprint = std::move(fingerprint);
  // Taken from the default clock; one put into `now` later is measured against this moment until
  // the next flush.
  s.last_flush = s.now();
  s.disabled = !enabled;
  return s;
}

void store_cluster_work(WorkStore& store, sqlite::Connection& conn, std::int64_t job_id, std::uint64_t cluster,
                        const ClusterOut& out, const Counts& counts) {
  if (store.disabled) return;
  // The outcome is turned into text here, so the caller may move it away right after the call.
  store.queue.emplace_back(cluster, stored_out_json(StoredOut{out, counts}));
  // The 256th waiting row triggers a flush. The time is checked only when a cluster arrives, so
  // rows can wait longer than the limit while none does.
  if (store.queue.size() > kMaxQueued || store.now() - store.last_flush >= kFlushEvery)
    flush_stored_work(store, conn, job_id);
}

void apply_cluster_out(const ClusterOut& out, GroupMap& groups, std::vector<bool>& copy_flags,
                       std::vector<std::optional<LedgerDraft>>& ledger_slots) {
  for (std::uint64_t asset : out.copies) {
    LU_ASSERT(asset < copy_flags.size());
    copy_flags[asset] = true;
  }
  for (const LedgerDraft& d : out.ledger) {
    // Checked before the write, as indexing the vector does no check of its own.
    LU_ASSERT(d.file < ledger_slots.size());
    ledger_slots[d.file] = d;
  }
  for (const MemberEntry& e : out.members) {
    const StoredDraft& d = e.draft;
    // The first member of a key creates its group; later ones keep the order in which outcomes are
    // applied.
    groups[{e.group, e.keeper}].push_back(MemberDraft{d.t, d.m, d.x, d.a, d.f, d.v});
  }
}

}  // namespace lu::analysis
