// The ledger item of every source at once. The seven count statements of one source
// probe the ledger and the library copies once per file and statement; over a whole job
// of half a million files that is seconds under the database lock. Here the counts come
// from ordered reads of narrow indexes (schema steps 18, 20 and 21), in one read
// transaction: the ids whose ledger outcome is "kept", the rows whose outcome is not (a
// small part of a finished job), the ids that have a library copy, and last the job's
// files by source, each source as the run of ids it most often is or else row by row.
// The two id sets are kept as bits, 64 ids to a word, so a job of half a million files
// holds a few hundred kilobytes rather than megabytes of lists: on a fresh connection
// every new page of memory costs a page fault, and those faults, not the reading, were
// most of a first call's time. For the same reason the census reads through a small
// page cache of its own (see ledger_counts). The counts equal those of the statements;
// tests hold the two to each other.
#include <algorithm>

#include "core/cloud/gate.hpp"
#include "core/base/diag_panic.hpp"

namespace lu::gate {
namespace {

enum class Outcome : std::uint8_t { kept, set_aside, duplicate_of, merged_into, skipped, unreadable, other };

Outcome outcome_of(std::string_view word) {
  if (word == "kept") return Outcome::kept;
  if (word == "set_aside") return Outcome::set_aside;
  if (word == "duplicate_of") return Outcome::duplicate_of;
  if (word == "merged_into") return Outcome::merged_into;
  if (word == "skipped") return Outcome::skipped;
  if (word == "unreadable" || word == "skipped_non_media") return Outcome::unreadable;
  return Outcome::other;
}

// The first position at or after `from` whose key is not below `key`, for keys that
// mostly rise: it gallops forward from `from` and searches the whole list only when the
// key lies behind it.
template <class T, class Key>
std::size_t seek(const std::vector<T>& items, std::size_t from, std::int64_t key, Key key_of) {
  auto below = [&](const T& item, std::int64_t k) { return key_of(item) < k; };
  if (from > items.size() || (from > 0 && key_of(items[from - 1]) >= key)) {
    return static_cast<std::size_t>(std::lower_bound(items.begin(), items.end(), key, below) - items.begin());
  }
  std::size_t step = 1, lo = from, hi = from;
  while (hi < items.size() && key_of(items[hi]) < key) {
    lo = hi + 1;
    hi = std::min(items.size(), hi + step);
    step *= 2;
  }
  return static_cast<std::size_t>(std::lower_bound(items.begin() + static_cast<std::ptrdiff_t>(lo),
                                                   items.begin() + static_cast<std::ptrdiff_t>(hi), key, below) -
                                  items.begin());
}

// A set of ids as words of 64 bits, ascending by word; filled from ascending ids, and
// put in order once at the end when several jobs' runs were read one after another.
class IdBits {
 public:
  void add(std::int64_t id) {
    const std::int64_t word = id >> 6;
    const std::uint64_t bit = std::uint64_t{1} << (id & 63);
    if (!words_.empty() && words_.back().word == word) {
      words_.back().bits |= bit;
      return;
    }
    if (!words_.empty() && words_.back().word > word) sorted_ = false;
    words_.push_back({word, bit});
  }
  void finish() {
    if (sorted_) return;
    std::sort(words_.begin(), words_.end(), [](const Word& a, const Word& b) { return a.word < b.word; });
    std::size_t out = 0;
    for (const Word& w : words_) {
      if (out > 0 && words_[out - 1].word == w.word) {
        words_[out - 1].bits |= w.bits;
      } else {
        words_[out++] = w;
      }
    }
    words_.resize(out);
    sorted_ = true;
  }
  // Whether `id` is in the set; `at` carries the position between look-ups of rising ids.
  bool has(std::int64_t id, std::size_t& at) const {
    at = seek(words_, at, id >> 6, [](const Word& w) { return w.word; });
    return at < words_.size() && words_[at].word == id >> 6 && (words_[at].bits >> (id & 63) & 1) != 0;
  }
  bool has(std::int64_t id) const {
    std::size_t at = 0;
    return has(id, at);
  }

 private:
  struct Word {
    std::int64_t word;
    std::uint64_t bits;
  };
  std::vector<Word> words_;
  bool sorted_ = true;
};

// A ledger row whose outcome is not "kept"; a file absent from this list but present in
// the ledger ids is kept.
struct OtherRow {
  std::int64_t file_id;
  std::int64_t target;
  bool has_target;
  Outcome outcome;
};

// The row of `file_id` among `rows` (ascending), `at` carried as in IdBits::has.
const OtherRow* find(const std::vector<OtherRow>& rows, std::int64_t file_id, std::size_t& at) {
  at = seek(rows, at, file_id, [](const OtherRow& r) { return r.file_id; });
  return at < rows.size() && rows[at].file_id == file_id ? &rows[at] : nullptr;
}

Status read_ids(sqlite::Connection& conn, std::string_view sql, IdBits& out) {
  auto st = conn.cached(sql);
  if (!st) return fail(st.error());
  auto read = (*st)->each_row([&](sqlite::Statement& row) { out.add(row.int64_or_zero(0)); });
  if (!read) return read;
  out.finish();
  return {};
}

// One source's files: how many, how many of them packages, and whether they are the
// whole run of ids from lo to hi.
struct Extent {
  std::int64_t files = 0, packages = 0, lo = 0, hi = 0;
  bool run = false;
};

// Counts files into one source's counts, beside the sorted ledger and library ids; the
// look-ups start where the one before ended, so rising ids cost little.
struct Tally {
  const IdBits& kept;
  const IdBits& library;
  const std::vector<OtherRow>& others;
  std::size_t in_kept = 0, in_library = 0, other = 0;

  void add(LedgerCounts& c, std::int64_t id, bool package) {
    ++c.total;
    const bool is_kept = kept.has(id, in_kept);
    const OtherRow* o = is_kept ? nullptr : find(others, id, other);
    if (!is_kept && !o) {
      ++c.no_outcome;
      return;
    }
    const Outcome outcome = o ? o->outcome : Outcome::kept;
    const bool has_target = o && o->has_target;
    if (outcome == Outcome::duplicate_of || outcome == Outcome::merged_into) {
      if (!has_target || !kept.has(o->target)) ++c.dangling;
    }
    const bool own_copy = outcome == Outcome::kept || outcome == Outcome::set_aside || outcome == Outcome::merged_into;
    const bool in_lib = library.has(id, in_library);
    if ((own_copy && !in_lib) || (outcome == Outcome::duplicate_of && (!has_target || !library.has(o->target)))) {
      ++c.not_in_library;
    }
    if (outcome == Outcome::skipped) {
      ++c.skipped;
      if (package) ++c.package;
    }
    if (outcome == Outcome::unreadable) ++c.unreadable;
  }
};

constexpr std::string_view kOtherCountSql = "SELECT count(*) FROM ledger WHERE outcome<>'kept'";

// The census reads each of its pages once and in order: some 4,800 pages of 4 KiB for
// half a million files, more than the 16 MiB cache of the commands' connection holds,
// so that cache would keep none of them for the next call anyway.
constexpr std::int64_t kCensusCachePages = 500;

Result<std::map<std::int64_t, LedgerCounts>> census(sqlite::Connection& conn, std::int64_t job_id);

// The census's statements by their place in census_statements().
enum CensusSql : std::size_t {
  kKeptSql, kOthersSql, kLibrarySql, kFirstSourceSql, kNextSourceSql, kCountSql, kLowestSql, kHighestSql,
  kOddFlagSql, kPackagesSql, kRowsSql
};

}  // namespace

// The statements of the census (?1 job, ?2 source, ?3 package flag), for their query
// plans.
std::span<const std::string_view> census_statements() {
  static constexpr std::string_view kStatements[] = {
      "SELECT file_id FROM ledger INDEXED BY ledger_kept WHERE outcome='kept' ORDER BY file_id",
      "SELECT file_id, outcome, target_file_id FROM ledger WHERE outcome<>'kept' ORDER BY file_id",
      "SELECT file_id FROM library_files ORDER BY job_id, file_id",
      // The job's sources one after another, each a seek.
      "SELECT min(source_id) FROM files WHERE job_id=?1",
      "SELECT source_id FROM files WHERE job_id=?1 AND source_id>?2 ORDER BY source_id LIMIT 1",
      // One source's files with one package flag (?3): how many, the lowest and highest id.
      "SELECT count(*) FROM files WHERE job_id=?1 AND source_id=?2 AND is_package=?3",
      "SELECT min(id) FROM files WHERE job_id=?1 AND source_id=?2 AND is_package=?3",
      "SELECT max(id) FROM files WHERE job_id=?1 AND source_id=?2 AND is_package=?3",
      // Whether a file of the source has a flag other than 0 and 1 (below or above them).
      "SELECT EXISTS(SELECT 1 FROM files WHERE job_id=?1 AND source_id=?2 AND is_package<0)"
      " OR EXISTS(SELECT 1 FROM files WHERE job_id=?1 AND source_id=?2 AND is_package>1)",
      "SELECT id FROM files WHERE job_id=?1 AND source_id=?2 AND is_package=1 ORDER BY id",
      "SELECT id, is_package = 1 FROM files WHERE job_id=?1 AND source_id=?2 ORDER BY is_package, id",
  };
  static_assert(std::size(kStatements) == kRowsSql + 1, "one statement for each place");
  return kStatements;
}

namespace {

Result<std::int64_t> query_number(sqlite::Connection& conn, std::string_view sql, std::int64_t job_id,
                                  std::int64_t source_id, std::int64_t flag) {
  auto st = conn.cached(sql);
  if (!st) return fail(st.error());
  auto n = (*st)->bind(1, job_id).bind(2, source_id).bind(3, flag).query_int();
  if (!n) return fail(n.error());
  return n->value_or(0);
}

Result<Extent> extent_of(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id) {
  const auto sql = census_statements();
  Extent e;
  auto odd = conn.cached(sql[kOddFlagSql]);
  if (!odd) return fail(odd.error());
  auto other_flag = (*odd)->bind(1, job_id).bind(2, source_id).query_int();
  if (!other_flag) return fail(other_flag.error());
  bool first = true;
  for (std::int64_t flag : {0, 1}) {
    auto n = query_number(conn, sql[kCountSql], job_id, source_id, flag);
    if (!n) return fail(n.error());
    if (*n == 0) continue;
    auto lo = query_number(conn, sql[kLowestSql], job_id, source_id, flag);
    if (!lo) return fail(lo.error());
    auto hi = query_number(conn, sql[kHighestSql], job_id, source_id, flag);
    if (!hi) return fail(hi.error());
    e.lo = first ? *lo : std::min(e.lo, *lo);
    e.hi = first ? *hi : std::max(e.hi, *hi);
    first = false;
    e.files += *n;
    if (flag == 1) e.packages = *n;
  }
  // A file flagged otherwise is outside both counts: the source is then read row by row.
  // Ids are distinct, so as many files as there are ids from lo to hi fill that run.
  e.run = other_flag->value_or(1) == 0 && e.files > 0 &&
          static_cast<std::uint64_t>(e.hi) - static_cast<std::uint64_t>(e.lo) == static_cast<std::uint64_t>(e.files - 1);
  return e;
}

}  // namespace

Result<std::map<std::int64_t, LedgerCounts>> ledger_counts(sqlite::Connection& conn, std::int64_t job_id) {
  auto small = sqlite::SmallCache::cut(conn, kCensusCachePages);
  if (!small) return fail(small.error());
  return census(conn, job_id);
}

namespace {

Result<std::map<std::int64_t, LedgerCounts>> census(sqlite::Connection& conn, std::int64_t job_id) {
  const auto sql = census_statements();
  // The reads see one state of the database while jobs may write; a transaction the
  // caller holds already is that state.
  auto snapshot = sqlite::Transaction::snapshot(conn);
  if (!snapshot) return fail(snapshot.error());

  // Every ledger row is either kept or among the others (the outcome is never NULL).
  IdBits kept, library;
  if (auto read = read_ids(conn, sql[kKeptSql], kept); !read) return fail(read.error());
  std::vector<OtherRow> others;
  {
    // Counted first so that the list is taken once at its size; the count reads the
    // pages the rows are then read from.
    auto n = conn.cached(kOtherCountSql);
    if (!n) return fail(n.error());
    auto rows = (*n)->query_int();
    if (!rows) return fail(rows.error());
    others.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, rows->value_or(0))));
    auto st = conn.cached(sql[kOthersSql]);
    if (!st) return fail(st.error());
    auto read = (*st)->each_row([&](sqlite::Statement& row) {
      others.push_back({row.int64_or_zero(0), row.int64_or_zero(2), !row.is_null(2),
                        outcome_of(row.text_view(1).value_or(std::string_view()))});
    });
    if (!read) return fail(read.error());
    // The partial index yields them by file id; a sort only guards another plan.
    if (!std::is_sorted(others.begin(), others.end(),
                        [](const OtherRow& a, const OtherRow& b) { return a.file_id < b.file_id; })) {
      std::sort(others.begin(), others.end(), [](const OtherRow& a, const OtherRow& b) { return a.file_id < b.file_id; });
    }
  }
  if (auto read = read_ids(conn, sql[kLibrarySql], library); !read) return fail(read.error());

  // The job's files, source by source. Files of one scan get ids one after another, so a
  // source's ids are most often one unbroken run: then only its count and its lowest and
  // highest id are read (a count over the index, far cheaper than a row per file, and
  // two seeks) and its files are walked as the ids of the run. A source with gaps is
  // read row by row.
  std::map<std::int64_t, Extent> extents;
  for (bool first = true;; first = false) {
    auto st = conn.cached(sql[first ? kFirstSourceSql : kNextSourceSql]);
    if (!st) return fail(st.error());
    (*st)->bind(1, job_id);
    if (!first) (*st)->bind(2, extents.rbegin()->first);
    auto next = (*st)->query_int();
    if (!next) return fail(next.error());
    if (!*next) break;
    auto extent = extent_of(conn, job_id, **next);
    if (!extent) return fail(extent.error());
    extents.emplace(**next, *extent);
  }
  Tally tally{kept, library, others};
  std::map<std::int64_t, LedgerCounts> out;
  for (const auto& [source, e] : extents) {
    LedgerCounts& c = out[source];
    if (!e.run) {
      auto st = conn.cached(sql[kRowsSql]);
      if (!st) return fail(st.error());
      (*st)->bind(1, job_id).bind(2, source);
      auto read = (*st)->each_row(
          [&](sqlite::Statement& row) { tally.add(c, row.int64_or_zero(0), row.int64_or_zero(1) == 1); });
      if (!read) return fail(read.error());
      continue;
    }
    // Every id from lo to hi is a file of this source (ids are distinct, and as many lie
    // between them as the source has files); the packages among them are read apart.
    std::vector<std::int64_t> packages;
    if (e.packages > 0) {
      packages.reserve(static_cast<std::size_t>(e.packages));
      auto st = conn.cached(sql[kPackagesSql]);
      if (!st) return fail(st.error());
      (*st)->bind(1, job_id).bind(2, source);
      auto read = (*st)->each_row([&](sqlite::Statement& row) { packages.push_back(row.int64_or_zero(0)); });
      if (!read) return fail(read.error());
    }
    std::size_t next_package = 0;
    for (std::int64_t id = e.lo;; ++id) {
      const bool package = next_package < packages.size() && packages[next_package] == id;
      if (package) ++next_package;
      tally.add(c, id, package);
      if (id == e.hi) break;
    }
    LU_ASSERT(next_package == packages.size());
    LU_ASSERT(c.total == e.files);
  }
  return out;
}

}  // namespace

}  // namespace lu::gate
