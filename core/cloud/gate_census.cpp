// The ledger item of every source at once. The seven count statements of one source
// probe the ledger and the library copies once per file and statement; over a whole job
// of half a million files that is seconds under the database lock. Here the counts come
// from four ordered reads of narrow indexes (schema steps 18, 20 and 21): the ids whose
// ledger outcome is "kept", the rows whose outcome is not (a small part of a finished
// job), the ids that have a library copy, and last the job's files with their source,
// each counted as it is read. The two id sets are kept as bits, 64 ids to a word, so a job of half a
// million files holds a few hundred kilobytes rather than megabytes of lists: on a fresh
// connection every new page of memory costs a page fault, and those faults, not the
// reading, were most of a first call's time. The counts equal those of the statements;
// tests hold the two to each other.
#include <algorithm>

#include "core/cloud/gate.hpp"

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

// Column `col` of the current row, which the statement guarantees is not NULL.
std::int64_t id_at(sqlite::Statement& row, int col) { return sqlite3_column_int64(row.handle(), col); }

std::string_view text_at(sqlite::Statement& row, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), col))) : std::string_view();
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
  auto read = (*st)->each_row([&](sqlite::Statement& row) { out.add(id_at(row, 0)); });
  if (!read) return read;
  out.finish();
  return {};
}

constexpr std::string_view kOtherCountSql = "SELECT count(*) FROM ledger WHERE outcome<>'kept'";

}  // namespace

// The statements of the census, in the order they run (?1 job), for their query plans.
std::span<const std::string_view> census_statements() {
  static constexpr std::string_view kStatements[] = {
      "SELECT file_id FROM ledger INDEXED BY ledger_kept WHERE outcome='kept' ORDER BY file_id",
      "SELECT file_id, outcome, target_file_id FROM ledger WHERE outcome<>'kept' ORDER BY file_id",
      "SELECT file_id FROM library_files ORDER BY job_id, file_id",
      "SELECT id, source_id, is_package FROM files WHERE job_id=?1 ORDER BY source_id, is_package, id",
  };
  return kStatements;
}

Result<std::map<std::int64_t, LedgerCounts>> ledger_counts(sqlite::Connection& conn, std::int64_t job_id) {
  const auto sql = census_statements();

  // Every ledger row is either kept or among the others (the outcome is never NULL).
  IdBits kept, library;
  if (auto read = read_ids(conn, sql[0], kept); !read) return fail(read.error());
  std::vector<OtherRow> others;
  {
    // Counted first so that the list is taken once at its size; the count reads the
    // pages the rows are then read from.
    auto n = conn.cached(kOtherCountSql);
    if (!n) return fail(n.error());
    auto rows = (*n)->query_int();
    if (!rows) return fail(rows.error());
    others.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, rows->value_or(0))));
    auto st = conn.cached(sql[1]);
    if (!st) return fail(st.error());
    auto read = (*st)->each_row([&](sqlite::Statement& row) {
      others.push_back({id_at(row, 0), id_at(row, 2), !row.is_null(2), outcome_of(text_at(row, 1))});
    });
    if (!read) return fail(read.error());
    // The partial index yields them by file id; a sort only guards another plan.
    if (!std::is_sorted(others.begin(), others.end(),
                        [](const OtherRow& a, const OtherRow& b) { return a.file_id < b.file_id; })) {
      std::sort(others.begin(), others.end(), [](const OtherRow& a, const OtherRow& b) { return a.file_id < b.file_id; });
    }
  }
  if (auto read = read_ids(conn, sql[2], library); !read) return fail(read.error());

  // The job's files, source by source and in id order within each, so that each look-up
  // starts where the one before it ended; each source is numbered by its first appearance.
  std::vector<std::int64_t> sources;
  std::vector<LedgerCounts> counts;
  std::size_t in_kept = 0, in_library = 0, other = 0;
  std::int64_t last_source = 0;
  LedgerCounts* c = nullptr;
  auto st = conn.cached(sql[3]);
  if (!st) return fail(st.error());
  (*st)->bind(1, job_id);
  auto read = (*st)->each_row([&](sqlite::Statement& row) {
    const std::int64_t id = id_at(row, 0), source = id_at(row, 1);
    if (!c || source != last_source) {
      auto it = std::find(sources.begin(), sources.end(), source);
      if (it == sources.end()) {
        sources.push_back(source);
        counts.emplace_back();
        it = sources.end() - 1;
      }
      c = &counts[static_cast<std::size_t>(it - sources.begin())];
      last_source = source;
    }
    ++c->total;
    const bool is_kept = kept.has(id, in_kept);
    const OtherRow* o = is_kept ? nullptr : find(others, id, other);
    if (!is_kept && !o) {
      ++c->no_outcome;
      return;
    }
    const Outcome outcome = o ? o->outcome : Outcome::kept;
    const bool has_target = o && o->has_target;
    if (outcome == Outcome::duplicate_of || outcome == Outcome::merged_into) {
      if (!has_target || !kept.has(o->target)) ++c->dangling;
    }
    const bool own_copy = outcome == Outcome::kept || outcome == Outcome::set_aside || outcome == Outcome::merged_into;
    const bool in_lib = library.has(id, in_library);
    if ((own_copy && !in_lib) || (outcome == Outcome::duplicate_of && (!has_target || !library.has(o->target)))) {
      ++c->not_in_library;
    }
    if (outcome == Outcome::skipped) {
      ++c->skipped;
      if (id_at(row, 2) == 1) ++c->package;
    }
    if (outcome == Outcome::unreadable) ++c->unreadable;
  });
  if (!read) return fail(read.error());

  std::map<std::int64_t, LedgerCounts> out;
  for (std::size_t i = 0; i < sources.size(); ++i) out.emplace(sources[i], counts[i]);
  return out;
}

}  // namespace lu::gate
