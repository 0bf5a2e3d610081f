/*
 * Runs a scan as a sequence on the calling thread, with two parallel stretches: the walkers that
 * count files, and the workers and pool that read them. In the second, workers send items to the
 * side channel and records to the record channel, the pool turns side items into further records,
 * and the calling thread stores what arrives. Each stretch ends by channels closing and threads
 * being joined, so every sender has to be dropped for the scan to finish. ScanShared carries the
 * stored rows, census and findings between the steps, and the passes after the reading work on
 * what was stored.
 */
#include "core/scan/scan_driver.hpp"

#include <map>
#include <memory>
#include <set>
#include <thread>

#include "core/scan/scan_best_date.hpp"
#include "core/scan/scan_decode_share.hpp"
#include "core/base/diag_panic.hpp"
#include "core/scan/scan_hashing_pass.hpp"
#include "core/scan/scan_pool.hpp"
#include "core/scan/scan_walker.hpp"
#include "core/scan/scan_worker.hpp"
#include "core/source/sidestore_index.hpp"
#include "core/source/sidestore.hpp"
#include "core/store/db_scan_rows.hpp"
#include "core/store/srcio.hpp"
#include "core/copy/staging.hpp"
#include "core/scan/takeout_match.hpp"

namespace lu::scan {

namespace {

// Threads of one phase, joined on every way out; each notes whether its body returned.
class ThreadScope {
 public:
  // Anything a thread body captures by reference must be declared before the scope, so that it is
  // destroyed after this join.
  ~ThreadScope() { join(); }
  // Starts an unnamed thread; the error is the system's refusal.
  Status start(std::function<void()> body) {
    // Set only once the body has returned, so any other ending leaves it false. It sits behind a
    // pointer because the vector may grow while threads are running.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto t = diag::spawn_worker([body = std::move(body), done] {
      body();
      *done = true;
    });
    if (!t) return fail(t.error());
    threads_.push_back(std::move(*t));
    done_.push_back(std::move(done));
    return {};
  }
  // Joins every thread; answers false when one ended abnormally.
  bool join() {
    // May be called again, as the destructor does: threads already joined are skipped. The flags
    // are read after all joins, when they can no longer change.
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    for (const auto& d : done_) {
      if (!*d) return false;
    }
    return true;
  }

 private:
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<std::atomic<bool>>> done_;
};

struct EnumerationResult {
  std::uint64_t files = 0, bytes = 0;
  SizeCounts sizes;
  std::map<std::int64_t, WalkList> lists;
};

// Step 2: one walker per group; none when a walker could not run.
Result<std::optional<EnumerationResult>> enumerate(const std::vector<DeviceGroup>& groups, const ScanOptions& o,
                                                   ScanRun& run) {
  // One slot per group, sized before any thread starts: each walker writes its own slot, so no
  // lock is needed and nothing is reallocated under them.
  std::vector<std::optional<Enumeration>> results(groups.size());
  ThreadScope scope;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    auto started = scope.start([&, i] {
      results[i] = walk_group(groups[i].sources, o.placeholder_test, o.unopened, o.disk_type, o.keep_walk_lists, run.stop);
    });
    if (!started) {
      // Raised before the join, so that the walkers already running can end early.
      run.stop = true;
      scope.join();
      return fail(started.error());
    }
  }
  if (!scope.join()) return fail(Error::other("a scan walker ended abnormally"));
  // A stopped walk has counted only part of the files, so its census and totals are not used.
  if (run.stop.load()) return std::optional<EnumerationResult>();
  EnumerationResult out;
  for (auto& r : results) {
    if (!r) continue;
    out.files += r->files;
    out.bytes += r->bytes;
    merge_sizes(out.sizes, r->sizes);
    for (auto& list : r->lists) out.lists[list.source_id] = std::move(list);
  }
  return std::optional<EnumerationResult>(std::move(out));
}

// Step 4: sizes of fingerprinted files of sources not being scanned join the census.
Status add_other_sizes(db::Connection& conn, std::int64_t job_id, const std::vector<db::SourceRow>& sources,
                       SizeCounts& sizes) {
  std::set<std::int64_t> scanned;
  for (const auto& s : sources) scanned.insert(s.id);
  return db::for_each_fingerprinted_size(conn, job_id, [&](std::int64_t source_id, std::uint64_t size) {
    // The walk has just counted the scanned sources; adding their stored rows as well would make a
    // single file look like two of the same size.
    if (!scanned.contains(source_id)) count_size(sizes, size);
  });
}

// Step 5: the stored rows of every source.
Result<KnownRows> load_known_rows(db::Connection& conn, std::int64_t job_id, const std::vector<db::SourceRow>& sources) {
  KnownRows known;
  for (const auto& source : sources) {
    // A source without stored rows still gets an empty set.
    auto rows = std::make_shared<SourceRows>();
    Status s = db::for_each_known_file(conn, job_id, source.id, [&](db::KnownFileRow&& row) {
      (*rows)[RowKey{std::move(row.rel_path), std::move(row.zip_entry)}] =
          KnownRow{row.size, row.mtime, row.light_only, row.read_failed, row.id};
    });
    if (!s) return fail(s.error());
    known[source.id] = std::move(rows);
  }
  return known;
}

// Step 6: the side index learns the job's stored photos, noting which the side store holds.
Status seed_side_index(db::Connection& conn, std::int64_t job_id, sidestore::SideIndex& index) {
  std::optional<sidestore::SideStore> reader;
  if (index.writer) reader = sidestore::open_reader(index.writer->folder, job_id);
  // Gathered first and added afterwards, so the index lock is not held while the database and the
  // side store are read.
  std::vector<sidestore::CompareRecord> seeds;
  Status s = db::for_each_seed_photo(conn, job_id, [&](FileRecord&& r) {
    auto rec = sidestore::signature_record(r);
    if (!rec) return;
    rec->kept = sidestore::has_blob(reader ? &*reader : nullptr, *r.blake3) ? 1 : 0;
    seeds.push_back(*rec);
  });
  sidestore::drop_reader(reader);
  MutexLock lock(index.lock);
  // Runs even when the reading failed: the rows read before the error are added, and the error is
  // then returned.
  for (const auto& rec : seeds) sidestore::add_record(index, rec);
  return s;
}

// Step 9: sources whose stored medium and origin are both known.
Result<StoredDiskFacts> stored_disk_facts(db::Connection& conn, std::int64_t job_id) {
  auto facts = db::load_disk_facts(conn, job_id);
  if (!facts) return fail(facts.error());
  StoredDiskFacts out;
  for (const auto& [id, f] : *facts) {
    // A source with just one of the two facts is left out, as if neither were stored;
    // write_disk_facts() relies on this when it weighs a new seek time.
    if (f.medium && f.origin) out[id] = {*f.medium, *f.origin};
  }
  return out;
}

// Step 11: receives and stores records until the channel closes. Answers the first
// storing error; after one, raises the stop flag and keeps storing what arrives.
std::optional<Error> store_records(db::Connection& conn, std::int64_t job_id, Channel<FileRecord>& records,
                                   ScanRun& run) {
  std::optional<Error> first;
  std::vector<FileRecord> batch;
  batch.reserve(kBatchSize);
  auto flush = [&] {
    if (batch.empty()) return;
    auto stored = db::store_scanned_files(conn, job_id, batch);
    // Each batch moves the job's revision, so no answer kept from before it is served.
    if (stored) {
      // A failed revision change counts as a storing error, although the batch itself went in.
      if (auto rev = db::bump_job_revision(conn, job_id); !rev) stored = fail(std::move(rev.error()));
    }
    // Emptied after a failure too, so a failed batch is not tried again and the next one starts
    // clean.
    batch.clear();
    if (stored || first) return;
    first = stored.error();
    run.stop = true;
  };
  // Ends when the last record sender is dropped; a thread that kept one would leave this loop
  // waiting forever.
  while (auto r = records.receive()) {
    batch.push_back(std::move(*r));
    if (batch.size() >= kBatchSize) flush();
  }
  // The rest below a full batch: 25,000 records make two batches of 10,000 in the loop and one of
  // 5,000 here.
  flush();
  return first;
}

// Step 10 and 11: workers, the pool driver and storing.
std::optional<Error> read_and_store(db::Connection& conn, std::int64_t job_id, const std::vector<DeviceGroup>& groups,
                                    ScanShared& shared) {
  const ScanOptions& o = shared.options;
  // This channel has a capacity, so workers wait when the pool falls behind. The record channel
  // has none, so sending a record never waits for the database.
  auto side = std::make_shared<Channel<sidestore::PassItem>>(kSideChannelCapacity);
  auto records = std::make_shared<Channel<FileRecord>>();
  unsigned threads = pool_size(o);
  // Half the threads, but at least one: 8 give 4, and 1 gives 1. The callback's own sender keeps
  // the record channel open until the callback is cleared.
  sidestore::PassContext pass{o, budget::Budget(o.side_decode_budget), shared.side_pending, threads,
                              std::max(1u, threads / 2),
                              [out = Sender<FileRecord>(records)](FileRecord r) { out.send(std::move(r)); }};
  // Declared before the scope, so it outlives every thread that asks it.
  std::unique_ptr<ScanDecodeShare> share;
  if (o.share_decodes) {
    // Without a completed walk there is no census, and the share then accepts contents of any
    // size.
    share = std::make_unique<ScanDecodeShare>(conn.file_name(), job_id, shared.sizes ? &*shared.sizes : nullptr);
    pass.decode_share = share.get();
  }
  std::optional<Error> error;
  ThreadScope scope;
  // The pool driver starts first: without it nobody would drain the side channel. The
  // channel is held open until every worker holds its own sender.
  Sender<sidestore::PassItem> hold(side);
  auto pool_started = scope.start([&pass, side] {
    // Clears the callback on every way out of the body, which drops the pool's record sender. The
    // context itself lives until this function returns, after the storing loop, so waiting for its
    // destruction would never close the channel.
    struct Close {
      sidestore::PassContext& p;
      ~Close() { p.send_record = nullptr; }
    } close{pass};
    run_pool_driver(*side, pass);
  });
  if (!pool_started) return pool_started.error();
  // A group on the library's disk reads in turn with the staging writer.
  std::optional<std::uint64_t> library_disk;
  // Computed by the same function as the group keys, so the two can be compared.
  if (o.staging) library_disk = srcio::volume_key(o.staging->folder.parent_path());
  for (const DeviceGroup& g : groups) {
    auto ctx = std::make_shared<WorkerContext>(
        WorkerContext{shared, g.sources, Sender<sidestore::PassItem>(side), Sender<FileRecord>(records), {}, {}});
    // An empty optional equals no key, so without staging the pointer is not followed.
    if (library_disk == g.key) ctx->disk_lock = o.staging->disk_lock;
    auto started = scope.start([ctx] {
      // Drops both senders as soon as the body ends, even by an exception. If the thread cannot
      // start, destroying the context drops them instead.
      struct Close {
        WorkerContext& c;
        ~Close() {
          c.side.reset();
          c.records.reset();
        }
      } close{*ctx};
      work_group(*ctx);
    });
    // A refusal does not end the loop; the first error is kept and the stop flag is raised after
    // it.
    if (!started && !error) error = started.error();
  }
  // Has to come before storing: while this sender lives the side channel stays open, the pool
  // keeps its record sender, and the loop below would not end.
  hold.reset();
  if (error) shared.run.stop = true;
  auto stored = store_records(conn, job_id, *records, shared.run);
  bool normal = scope.join();
  // A thread that could not start takes precedence over a storing error, and that over an abnormal
  // ending. The pool's failure flag is read after the join, when no thread can still set it.
  if (!error) error = std::move(stored);
  if (!error && (!normal || pass.failed)) error = Error::other("a scan thread ended abnormally");
  return error;
}

Status update_source_counters(db::Connection& conn, const std::vector<db::SourceRow>& sources) {
  for (const auto& s : sources) {
    auto done = db::update_source_counters(conn, s.id);
    if (!done) return done;
  }
  return {};
}

Status write_disk_facts(db::Connection& conn, ScanShared& shared) {
  MutexLock lock(shared.measured.lock);
  for (const auto& [id, m] : shared.measured.by_source) {
    // A time from few samples does not replace facts already stored: with 7 samples a source with
    // stored facts is skipped, with 8 it is written, and a source without them is written either
    // way.
    if (m.seek_ms && !(m.samples <= 7 && shared.stored.contains(id))) {
      auto done = db::set_seek_ms(conn, id, *m.seek_ms);
      if (!done) return done;
    }
    if (m.medium) {
      auto done = db::set_disk_facts(conn, id, *m.medium, m.origin, m.bus);
      if (!done) return done;
    }
  }
  return {};
}

// Stored rows of completely walked sources that the walk no longer found are marked as
// not found; they stay, so the ledger still accounts for them.
Status mark_gone(db::Connection& conn, std::int64_t job_id, const ScanShared& shared) {
  std::vector<std::int64_t> gone;
  for (const auto& [source_id, found] : shared.found) {
    auto known = shared.known.find(source_id);
    // In a walk that was cut short, a missing row may simply not have been reached, so that source
    // is left alone.
    if (!found.complete || known == shared.known.end() || !known->second) continue;
    for (const auto& [key, row] : *known->second) {
      // The second set is asked by path alone, so a path in it keeps the rows of all its archive
      // members.
      if (!found.keys.contains(key) && !found.whole.contains(key.first)) gone.push_back(row.id);
    }
  }
  return db::mark_not_found(conn, job_id, gone);
}

}  // namespace

bool placeholder_test_dataless(const std::filesystem::path& path, const sources::EntryMeta& meta) {
  return sources::is_dataless(path, meta);
}

void merge_sizes(SizeCounts& into, const SizeCounts& from) {
  for (const auto& [size, count] : from) {
    auto& c = into[size];
    // Counts stop at 2, which is enough to tell shared sizes from single ones: 1 + 1 gives 2, and
    // 2 + 2 gives 2 again, so the small type cannot overflow.
    c = static_cast<std::uint8_t>(std::min(2, c + count));
  }
}

std::size_t RowKeyHash::operator()(const RowKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.first);
  // An absent entry gives 0 while an empty one still adds the constant, so the two differ here.
  // The shifts below make the result depend on which part is the path.
  std::size_t e = k.second ? std::hash<std::string>{}(*k.second) + 0x9e3779b97f4a7c15ULL : 0;
  return h ^ (e + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::vector<DeviceGroup> device_groups(const std::vector<db::SourceRow>& sources) {
  std::map<std::uint64_t, DeviceGroup> by_key;
  for (const auto& s : sources) {
    std::uint64_t key = srcio::volume_key(s.path);
    // The ordered map yields the ascending keys. Sources that cannot be examined all have key 0
    // and so share one group.
    auto& g = by_key[key];
    g.key = key;
    g.sources.push_back(s);
  }
  std::vector<DeviceGroup> out;
  for (auto& [k, g] : by_key) out.push_back(std::move(g));
  return out;
}

Result<ScanTotals> run_scan(db::Connection& conn, std::int64_t job_id, const std::vector<db::SourceRow>& sources,
                            const ScanOptions& options, ScanRun& run) {
  std::vector<DeviceGroup> groups = device_groups(sources);
  ScanShared shared(run, options);
  if (!options.skip_prewalk) {
    auto walked = enumerate(groups, options, run);
    if (!walked) return fail(walked.error());
    if (*walked) {
      run.set_totals((*walked)->files, (*walked)->bytes);
      // Must precede the move below, so that the other sources' sizes are in the census before any
      // worker uses it.
      auto other = add_other_sizes(conn, job_id, sources, (*walked)->sizes);
      if (!other) return fail(other.error());
      shared.sizes = std::move((*walked)->sizes);
      shared.lists = std::move((*walked)->lists);
    }
  }
  auto known = load_known_rows(conn, job_id, sources);
  if (!known) return fail(known.error());
  shared.known = std::move(*known);
  // Creates each source's entry before the threads start, so the map need not grow while they run.
  for (const auto& s : sources) shared.found[s.id];
  if (options.seed_side_index && options.side_index) {
    auto seeded = seed_side_index(conn, job_id, *options.side_index);
    if (!seeded) return fail(seeded.error());
  }
  auto stored = stored_disk_facts(conn, job_id);
  if (!stored) return fail(stored.error());
  shared.stored = std::move(*stored);

  std::optional<Error> error = read_and_store(conn, job_id, groups, shared);
  // Staging is finished after a failed read too; its own error is reported only when there is no
  // earlier one.
  if (options.staging) {
    auto finished = staging::finish_staging(*options.staging);
    if (!finished && !error) error = finished.error();
  }
  if (error) return fail(*error);

  bool complete = false;
  // After a stop, unread files would look gone, so marking and hashing are skipped; the counters,
  // disk facts, sidecar links and dates below are still brought up to date for what was stored.
  if (!shared.stopped_early.load() && !run.stop.load()) {
    auto marked = mark_gone(conn, job_id, shared);
    if (!marked) return fail(marked.error());
    // Light-keyed files whose size another file shares get a full BLAKE3, so the ledger
    // pass groups by full content only.
    auto hashed = hash_shared_sizes(conn, job_id, run);
    if (!hashed) return fail(hashed.error());
    // Asked again because a cancel during the hashing ends that pass early without an error.
    complete = !run.stop.load();
  }
  auto counters = update_source_counters(conn, sources);
  if (!counters) return fail(counters.error());
  auto facts = write_disk_facts(conn, shared);
  if (!facts) return fail(facts.error());
  auto linked = takeout::match_sidecars(conn, job_id);
  if (!linked) return fail(linked.error());
  auto dated = update_best_dates(conn, job_id);
  if (!dated) return fail(dated.error());
  // Read last, so that the totals include what the passes above changed.
  auto totals = scan_totals(conn, job_id);
  if (!totals) return fail(totals.error());
  totals->takeout_linked = *linked;
  totals->complete = complete;
  return totals;
}

}  // namespace lu::scan
