// The ledger item of every source at once. The seven count statements of one source
// probe the ledger and the library copies once per file and statement; over a whole job
// of half a million files that is seconds under the database lock. Here the counts come
// from four ordered reads of narrow indexes (schema steps 18 and 20): the job's files
// with their source, the ids that have a ledger row, the rows whose outcome is not
// "kept" (a small part of a finished job), and the ids that have a library copy. The
// files are then walked in id order beside the three sorted id lists, so no file costs
// more than a step of each cursor; only the targets of copies are looked up by binary
// search. The counts equal those of the statements; tests hold the two to each other.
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

// One file of the job: its id and the position of its source in the job's source list,
// with the package flag in the lowest bit.
struct JobFile {
  std::int64_t id;
  std::uint32_t source_and_package;
};

// A ledger row whose outcome is not "kept"; a file absent from this list but present in
// the ledger ids is kept.
struct OtherRow {
  std::int64_t file_id;
  std::int64_t target;
  bool has_target;
  Outcome outcome;
};

// Reads one integer column of every row into `out`, ascending; `sql` names the order it
// reads in, a sort only mends what several jobs' runs interleave.
Status read_ids(sqlite::Connection& conn, std::string_view sql, std::vector<std::int64_t>& out) {
  auto st = conn.cached(sql);
  if (!st) return fail(st.error());
  auto read = (*st)->each_row([&](sqlite::Statement& row) { out.push_back(id_at(row, 0)); });
  if (!read) return read;
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  return {};
}

bool has(const std::vector<std::int64_t>& sorted, std::int64_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

const OtherRow* find(const std::vector<OtherRow>& rows, std::int64_t file_id) {
  auto it = std::lower_bound(rows.begin(), rows.end(), file_id,
                             [](const OtherRow& r, std::int64_t id) { return r.file_id < id; });
  return it != rows.end() && it->file_id == file_id ? &*it : nullptr;
}

// A cursor over an ascending list, advanced to each ascending id in turn.
template <class T, class Key>
struct Cursor {
  const std::vector<T>& items;
  Key key;
  std::size_t at = 0;
  const T* seek(std::int64_t id) {
    while (at < items.size() && key(items[at]) < id) ++at;
    return at < items.size() && key(items[at]) == id ? &items[at] : nullptr;
  }
};

}  // namespace

// The statements of the census, in the order they run (?1 job), for their query plans.
std::span<const std::string_view> census_statements() {
  static constexpr std::string_view kStatements[] = {
      "SELECT id, source_id, is_package FROM files WHERE job_id=?1",
      "SELECT file_id FROM ledger ORDER BY file_id",
      "SELECT file_id, outcome, target_file_id FROM ledger WHERE outcome<>'kept' ORDER BY file_id",
      "SELECT file_id FROM library_files ORDER BY job_id, file_id",
  };
  return kStatements;
}

Result<std::map<std::int64_t, LedgerCounts>> ledger_counts(sqlite::Connection& conn, std::int64_t job_id) {
  const auto sql = census_statements();

  // The job's files, grouped by source; each source is numbered by its first appearance.
  std::vector<std::int64_t> sources;
  std::vector<JobFile> files;
  {
    auto st = conn.cached(sql[0]);
    if (!st) return fail(st.error());
    (*st)->bind(1, job_id);
    std::int64_t last_source = 0;
    std::uint32_t last_index = 0;
    auto read = (*st)->each_row([&](sqlite::Statement& row) {
      const std::int64_t source = id_at(row, 1);
      if (sources.empty() || source != last_source) {
        auto it = std::find(sources.begin(), sources.end(), source);
        last_index = static_cast<std::uint32_t>(it - sources.begin());
        if (it == sources.end()) sources.push_back(source);
        last_source = source;
      }
      files.push_back({id_at(row, 0), last_index << 1 | (id_at(row, 2) == 1 ? 1u : 0u)});
    });
    if (!read) return fail(read.error());
  }
  // In id order within a source already; across sources and package flags a sort joins them.
  if (!std::is_sorted(files.begin(), files.end(), [](const JobFile& a, const JobFile& b) { return a.id < b.id; })) {
    std::sort(files.begin(), files.end(), [](const JobFile& a, const JobFile& b) { return a.id < b.id; });
  }

  std::vector<std::int64_t> ledger, library;
  ledger.reserve(files.size());
  if (auto read = read_ids(conn, sql[1], ledger); !read) return fail(read.error());
  std::vector<OtherRow> others;
  {
    auto st = conn.cached(sql[2]);
    if (!st) return fail(st.error());
    auto read = (*st)->each_row([&](sqlite::Statement& row) {
      others.push_back({id_at(row, 0), id_at(row, 2), !row.is_null(2), outcome_of(text_at(row, 1))});
    });
    if (!read) return fail(read.error());
  }
  library.reserve(files.size());
  if (auto read = read_ids(conn, sql[3], library); !read) return fail(read.error());

  // A target's outcome is "kept" when it has a ledger row that is not among the others.
  auto target_kept = [&](std::int64_t t) { return has(ledger, t) && !find(others, t); };

  std::vector<LedgerCounts> counts(sources.size());
  auto self = [](std::int64_t id) { return id; };
  Cursor<std::int64_t, decltype(self)> in_ledger{ledger, self}, in_library{library, self};
  auto row_id = [](const OtherRow& r) { return r.file_id; };
  Cursor<OtherRow, decltype(row_id)> other{others, row_id};
  for (const JobFile& f : files) {
    LedgerCounts& c = counts[f.source_and_package >> 1];
    ++c.total;
    if (!in_ledger.seek(f.id)) {
      ++c.no_outcome;
      continue;
    }
    const OtherRow* o = other.seek(f.id);
    const Outcome outcome = o ? o->outcome : Outcome::kept;
    const bool has_target = o && o->has_target;
    if (outcome == Outcome::duplicate_of || outcome == Outcome::merged_into) {
      if (!has_target || !target_kept(o->target)) ++c.dangling;
    }
    const bool own_copy = outcome == Outcome::kept || outcome == Outcome::set_aside || outcome == Outcome::merged_into;
    const bool in_lib = in_library.seek(f.id) != nullptr;
    if ((own_copy && !in_lib) || (outcome == Outcome::duplicate_of && (!has_target || !has(library, o->target)))) {
      ++c.not_in_library;
    }
    if (outcome == Outcome::skipped) {
      ++c.skipped;
      if (f.source_and_package & 1) ++c.package;
    }
    if (outcome == Outcome::unreadable) ++c.unreadable;
  }

  std::map<std::int64_t, LedgerCounts> out;
  for (std::size_t i = 0; i < sources.size(); ++i) out.emplace(sources[i], counts[i]);
  return out;
}

}  // namespace lu::gate
