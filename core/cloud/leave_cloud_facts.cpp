#include <algorithm>
#include <unordered_map>

#include "core/base/text.hpp"
#include "core/build/apply_run.hpp"
#include "core/cloud/leave_cloud.hpp"
#include "core/store/db.hpp"

namespace lu::leave_cloud {
namespace {

// The cloud's own files, in id order, from an index that holds these columns (schema
// step 21); the ledger and the other tables are read separately by id range.
// The page cache the facts are read through (see sqlite::SmallCache).
constexpr std::int64_t kFactsCachePages = 500;

constexpr const char* kSourceFilesSql =
    "SELECT id, kind, size, album, best_date FROM files WHERE job_id=?1 AND source_id=?2 ORDER BY id";

constexpr const char* kSourceCountSql = "SELECT count(*) FROM files WHERE job_id=?1 AND source_id=?2";

// Files that the cloud's files reach, read by id range (?1, ?2) within the job (?3): of
// them only the source counts (whether a copy came from outside the cloud), so an index
// of ids and sources serves, never the wide rows.
constexpr const char* kRangeFilesSql =
    "SELECT id, source_id FROM files WHERE job_id=?3 AND id BETWEEN ?1 AND ?2 ORDER BY id";

// The tables a file's facts come from, each read in file id order over one range.
constexpr const char* kRangeLedgerSql =
    "SELECT file_id, outcome, target_file_id FROM ledger WHERE file_id BETWEEN ?1 AND ?2 ORDER BY file_id";
constexpr const char* kRangeLibrarySql =
    "SELECT file_id FROM library_files WHERE file_id BETWEEN ?1 AND ?2 AND job_id=?3 ORDER BY file_id";
constexpr const char* kRangeVerifiedSql =
    "SELECT file_id FROM library_verified WHERE file_id BETWEEN ?1 AND ?2 AND job_id=?3 AND ok=1 ORDER BY file_id";
constexpr const char* kRangeEffectiveSql =
    "SELECT file_id, date, fixes, gps_from, caption, title FROM date_effective WHERE file_id BETWEEN ?1 AND ?2 AND "
    "job_id=?3 ORDER BY file_id";
constexpr const char* kRangeEnrichedSql =
    "SELECT file_id FROM metadata_enriched WHERE file_id BETWEEN ?1 AND ?2 AND job_id=?3 AND method<>'none' ORDER BY "
    "file_id";

// CROSS JOIN keeps the order: from the cloud's files to the rows that point at them,
// never from every file of the job.
constexpr const char* kTargetedSql =
    "SELECT l.target_file_id, f.source_id FROM files t CROSS JOIN ledger l ON l.target_file_id=t.id\n"
    "  CROSS JOIN files f ON f.id=l.file_id WHERE t.job_id=?1 AND t.source_id=?2 AND f.job_id=?1";

// CROSS JOIN again: from the source's files to their groups, never from every group of
// the job to its members' files.
constexpr const char* kGroupsSql =
    "SELECT m2.group_id, m2.file_id FROM analysis_members m2 WHERE m2.group_id IN (\n"
    "  SELECT m.group_id FROM files f CROSS JOIN analysis_members m ON m.file_id=f.id CROSS JOIN analysis_groups g ON "
    "g.id=m.group_id\n"
    "  WHERE f.job_id=?1 AND f.source_id=?2 AND g.job_id=?1 AND g.class IN ('duplicate','same_photo','resaved','smaller_copy'))";

// Ids closer than this are read as one range: the rows between them cost less than
// another statement run.
constexpr std::int64_t kRunGap = 32;

LedgerWord word_of(std::string_view w) {
  if (w == "kept") return LedgerWord::kept;
  if (w == "set_aside") return LedgerWord::set_aside;
  if (w == "unreadable") return LedgerWord::unreadable;
  if (w == "skipped" || w == "skipped_non_media") return LedgerWord::skipped;
  if (w == "duplicate_of") return LedgerWord::duplicate_of;
  if (w == "merged_into") return LedgerWord::merged_into;
  return LedgerWord::other;
}

bool has_piece(std::string_view fixes, std::string_view word) {
  while (true) {
    const auto comma = fixes.find(',');
    if (text::trim_white_space(fixes.substr(0, comma)) == word) return true;
    if (comma == std::string_view::npos) return false;
    fixes.remove_prefix(comma + 1);
  }
}

bool present(std::optional<std::string_view> s) { return s && !text::trim_white_space(*s).empty(); }

bool in(const std::vector<std::int64_t>& ids, std::int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

bool by_id(const FileFacts& a, const FileFacts& b) { return a.id < b.id; }

void read_kind_size_date(sqlite::Statement& row, int kind, FileFacts& f) {
  const auto k = row.text_view(kind).value_or("");
  f.media = k == "photo" || k == "video";
  f.size = row.int64_or_zero(kind + 1);
}

void read_best_date(sqlite::Statement& row, int col, FileFacts& f) {
  if (auto date = row.text_view(col)) {
    f.has_best_date = true;
    f.best_year = year_of_text(*date);
  }
}

// Runs of ascending ids whose neighbours are at most kRunGap apart.
std::vector<std::pair<std::int64_t, std::int64_t>> runs_of(const std::vector<FileFacts>& files) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  for (const FileFacts& f : files) {
    if (!runs.empty() && f.id - runs.back().second <= kRunGap) {
      runs.back().second = f.id;
    } else {
      runs.emplace_back(f.id, f.id);
    }
  }
  return runs;
}

// Runs `sql` over every run of `files` (sorted by id) and hands each row whose file id
// (column 0) is one of `files` to `take` with that file; rows of other ids between them
// are passed over.
template <class F>
Status each_in_runs(sqlite::Connection& conn, std::string_view sql, std::int64_t job_id,
                    std::vector<FileFacts>& files, F&& take) {
  if (files.empty()) return {};
  auto st = conn.cached(sql);
  if (!st) return fail(st.error());
  const bool with_job = (*st)->parameter_count() >= 3;
  std::size_t at = 0;
  for (const auto& [lo, hi] : runs_of(files)) {
    (*st)->bind(1, lo).bind(2, hi);
    if (with_job) (*st)->bind(3, job_id);
    auto read = (*st)->each_row([&](sqlite::Statement& row) {
      const std::int64_t id = row.int64_or_zero(0);
      while (at < files.size() && files[at].id < id) ++at;
      if (at < files.size() && files[at].id == id) take(row, files[at]);
    });
    if (!read) return read;
  }
  return {};
}

Status fill_ledger_and_library(sqlite::Connection& conn, std::int64_t job_id, std::vector<FileFacts>& files) {
  auto ledger = each_in_runs(conn, kRangeLedgerSql, job_id, files, [](sqlite::Statement& row, FileFacts& f) {
    f.outcome = word_of(row.text_view(1).value_or(""));
    if (!row.is_null(2)) f.target = row.int64_or_zero(2);
  });
  if (!ledger) return ledger;
  return each_in_runs(conn, kRangeLibrarySql, job_id, files,
                      [](sqlite::Statement&, FileFacts& f) { f.in_library = true; });
}

// Cloud files that a ledger row of a job file outside the cloud sources points at.
Status load_targeted_from_outside(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id,
                                  const std::vector<std::int64_t>& cloud_ids, std::vector<std::int64_t>& out) {
  auto st = conn.prepare(kTargetedSql);
  if (!st) return fail(st.error());
  st->bind_all(job_id, source_id);
  return st->each_row([&](sqlite::Statement& row) {
    if (!in(cloud_ids, row.int64_or_zero(1))) out.push_back(row.int64_or_zero(0));
  });
}

// The same for one id that is no file of the job (a target outside the job's files).
Status load_id_targeted_from_outside(sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id,
                                     const std::vector<std::int64_t>& cloud_ids, std::vector<std::int64_t>& out) {
  auto st = conn.cached(
      "SELECT f.source_id FROM ledger l JOIN files f ON f.id=l.file_id WHERE l.target_file_id=?1 AND f.job_id=?2");
  if (!st) return fail(st.error());
  (*st)->bind_all(file_id, job_id);
  bool found = false;
  auto read = (*st)->each_row([&](sqlite::Statement& row) { found = found || !in(cloud_ids, row.int64_or_zero(0)); });
  if (!read) return read;
  if (found) out.push_back(file_id);
  return {};
}

// Copy groups (exact copies, re-saves, smaller copies) that hold a file of the source,
// with every member; members outside the cloud are loaded so that their source is known.
Status load_groups(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id,
                   std::map<std::int64_t, std::vector<std::int64_t>>& groups) {
  auto st = conn.prepare(kGroupsSql);
  if (!st) return fail(st.error());
  st->bind_all(job_id, source_id);
  return st->each_row([&](sqlite::Statement& row) {
    auto& members = groups[row.int64_or_zero(0)];
    const std::int64_t file = row.int64_or_zero(1);
    if (std::find(members.begin(), members.end(), file) == members.end()) members.push_back(file);
  });
}

}  // namespace

Status fill_details(sqlite::Connection& conn, std::int64_t job_id, std::vector<FileFacts>& files) {
  auto verified = each_in_runs(conn, kRangeVerifiedSql, job_id, files,
                               [](sqlite::Statement&, FileFacts& f) { f.verified = true; });
  if (!verified) return verified;
  auto effective = each_in_runs(conn, kRangeEffectiveSql, job_id, files, [](sqlite::Statement& row, FileFacts& f) {
    f.has_effective_row = true;
    if (auto date = row.text_view(1)) {
      f.has_effective_date = true;
      f.effective_year = year_of_text(*date);
    }
    const std::string_view fixes = row.text_view(2).value_or("");
    f.fix_takeout_date = has_piece(fixes, "takeout_date");
    f.fix_merged_date = has_piece(fixes, "merged_date");
    const auto gps = row.text_view(3);
    f.gps_takeout = gps == "takeout_json";
    f.gps_merged = gps == "merged";
    f.caption = present(row.text_view(4));
    f.title = present(row.text_view(5));
  });
  if (!effective) return effective;
  return each_in_runs(conn, kRangeEnrichedSql, job_id, files,
                      [](sqlite::Statement&, FileFacts& f) { f.enriched = true; });
}

const FileFacts* CloudFacts::find(std::int64_t id) const {
  auto it = std::lower_bound(files.begin(), files.end(), id, [](const FileFacts& f, std::int64_t v) { return f.id < v; });
  return it != files.end() && it->id == id ? &*it : nullptr;
}

std::vector<std::pair<std::string, std::string>> load_statements() {
  return {{"cloud file count", std::string(kSourceCountSql)},
          {"cloud files", std::string(kSourceFilesSql)},
          {"reached files", kRangeFilesSql},
          {"ledger", kRangeLedgerSql},
          {"library copies", kRangeLibrarySql},
          {"read back", kRangeVerifiedSql},
          {"effective dates", kRangeEffectiveSql},
          {"metadata written", kRangeEnrichedSql},
          {"targets from outside", kTargetedSql},
          {"copy groups", kGroupsSql}};
}

std::string_view service_word(CloudService s) {
  switch (s) {
    case CloudService::google_photos: return "google_photos";
    case CloudService::amazon_photos: return "amazon_photos";
    case CloudService::icloud: return "icloud";
  }
  return "google_photos";
}

std::string_view service_label(CloudService s) {
  switch (s) {
    case CloudService::google_photos: return "Google Photos";
    case CloudService::amazon_photos: return "Amazon Photos";
    case CloudService::icloud: return "iCloud Photos";
  }
  return "Google Photos";
}

namespace {

std::optional<CloudService> service_of_kind(db::SourceKind kind) {
  switch (kind) {
    case db::SourceKind::takeout_zip:
    case db::SourceKind::takeout_folder: return CloudService::google_photos;
    case db::SourceKind::amazon: return CloudService::amazon_photos;
    case db::SourceKind::icloud: return CloudService::icloud;
    case db::SourceKind::folder:
    case db::SourceKind::disk: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Result<CloudService> service_of_source(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id) {
  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(sources.error());
  for (const db::SourceRow& s : *sources) {
    if (s.id != source_id) continue;
    if (auto service = service_of_kind(s.kind)) return *service;
    return fail(Error::invalid_input("source " + std::to_string(source_id) + " is a " +
                                     std::string(db::source_kind_word(s.kind)) + " and not a cloud export"));
  }
  return fail(Error{ErrorKind::not_found, "no source " + std::to_string(source_id) + " in this job"});
}

Result<std::vector<std::int64_t>> cloud_sources(sqlite::Connection& conn, std::int64_t job_id, CloudService service) {
  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(sources.error());
  std::vector<std::int64_t> ids;
  for (const db::SourceRow& s : *sources) {
    if (service_of_kind(s.kind) == service) ids.push_back(s.id);
  }
  return ids;
}

Result<CloudFacts> load_facts(sqlite::Connection& conn, std::int64_t job_id, const std::vector<std::int64_t>& cloud_ids,
                              Detail detail) {
  // The export's files are read once each, with the ledger rows, library copies and
  // copy groups they reach: thousands of pages, each wanted once.
  auto small = sqlite::SmallCache::cut(conn, kFactsCachePages);
  if (!small) return fail(small.error());
  CloudFacts facts;
  std::map<std::int64_t, std::vector<std::int64_t>> groups;
  std::unordered_map<std::string, std::uint32_t> album_index;
  // Room for the cloud's files and as many again for the files they reach, taken once: a
  // list that grows by copying touches its pages again at every step, and on a fresh
  // connection each new page of memory is a page fault. Room never used is never touched.
  {
    auto count = conn.cached(kSourceCountSql);
    if (!count) return fail(count.error());
    std::size_t files = 0;
    for (std::int64_t source : cloud_ids) {
      (*count)->bind_all(job_id, source);
      auto n = (*count)->query_int();
      if (!n) return fail(n.error());
      files += static_cast<std::size_t>(std::max<std::int64_t>(0, n->value_or(0)));
    }
    facts.files.reserve(2 * files);
  }
  auto st = conn.cached(kSourceFilesSql);
  if (!st) return fail(st.error());
  for (std::int64_t source : cloud_ids) {
    (*st)->bind_all(job_id, source);
    auto read = (*st)->each_row([&](sqlite::Statement& row) {
      FileFacts& f = facts.files.emplace_back();
      f.id = row.int64_or_zero(0);
      f.source_id = source;
      read_kind_size_date(row, 1, f);
      if (auto album = row.text_view(3)) {
        auto [it, added] = album_index.try_emplace(std::string(*album), facts.albums.size() + 1);
        if (added) facts.albums.emplace_back(*album);
        f.album = it->second;
      }
      read_best_date(row, 4, f);
    });
    if (!read) return fail(read.error());
    if (auto read = load_targeted_from_outside(conn, job_id, source, cloud_ids, facts.targeted_from_outside); !read) {
      return fail(read.error());
    }
    if (auto read = load_groups(conn, job_id, source, groups); !read) return fail(read.error());
  }
  // Each source's files come in id order; the sources' runs are joined by one sort.
  if (!std::is_sorted(facts.files.begin(), facts.files.end(), by_id)) {
    std::sort(facts.files.begin(), facts.files.end(), by_id);
  }
  if (auto read = fill_ledger_and_library(conn, job_id, facts.files); !read) return fail(read.error());

  // The files the cloud's files reach: their ledger targets and the other members of
  // their copy groups, which decide where a copy came from.
  std::vector<std::int64_t> reached;
  for (const FileFacts& f : facts.files) {
    if (f.target && !facts.find(*f.target)) reached.push_back(*f.target);
  }
  for (const auto& [group, members] : groups) {
    for (std::int64_t m : members) {
      if (!facts.find(m)) reached.push_back(m);
    }
  }
  std::sort(reached.begin(), reached.end());
  reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
  std::vector<FileFacts> more;
  more.reserve(reached.size());
  {
    std::vector<FileFacts> wanted(reached.size());
    for (std::size_t i = 0; i < reached.size(); ++i) wanted[i].id = reached[i];
    auto read = each_in_runs(conn, kRangeFilesSql, job_id, wanted, [&](sqlite::Statement& row, FileFacts& f) {
      FileFacts& m = more.emplace_back();
      m.id = f.id;
      m.source_id = row.int64_or_zero(1);
    });
    if (!read) return fail(read.error());
  }
  if (auto read = fill_ledger_and_library(conn, job_id, more); !read) return fail(read.error());
  // A target that is no file of the job may still be pointed at from outside.
  {
    std::size_t at = 0;
    for (std::int64_t id : reached) {
      while (at < more.size() && more[at].id < id) ++at;
      if (at < more.size() && more[at].id == id) continue;
      if (auto read = load_id_targeted_from_outside(conn, job_id, id, cloud_ids, facts.targeted_from_outside); !read) {
        return fail(read.error());
      }
    }
  }
  // The reached files join the cloud's in id order, merged from the back within the room
  // taken above (no second buffer); no id is in both lists.
  {
    std::size_t i = facts.files.size(), j = more.size();
    facts.files.resize(i + j);
    for (std::size_t k = facts.files.size(); j > 0;) {
      if (i > 0 && facts.files[i - 1].id > more[j - 1].id) {
        facts.files[--k] = facts.files[--i];
      } else {
        facts.files[--k] = more[--j];
      }
    }
  }
  if (detail == Detail::full) {
    if (auto read = fill_details(conn, job_id, facts.files); !read) return fail(read.error());
  }
  std::sort(facts.targeted_from_outside.begin(), facts.targeted_from_outside.end());
  facts.targeted_from_outside.erase(
      std::unique(facts.targeted_from_outside.begin(), facts.targeted_from_outside.end()),
      facts.targeted_from_outside.end());
  for (auto& [group, members] : groups) facts.copy_groups.push_back(std::move(members));

  auto done = apply::run_done(conn, job_id);
  if (!done) return fail(done.error());
  facts.library_done = *done;
  return facts;
}

std::vector<std::int64_t> outside_copies(const CloudFacts& facts, const std::vector<std::int64_t>& cloud_ids) {
  auto outside = [&](std::int64_t id) {
    const FileFacts* f = facts.find(id);
    return f && (cloud_ids.empty() || !in(cloud_ids, f->source_id));
  };
  std::vector<std::int64_t> out = facts.targeted_from_outside;
  for (const FileFacts& f : facts.files) {
    if (!cloud_ids.empty() && in(cloud_ids, f.source_id)) continue;
    out.push_back(f.id);
    if (f.target) out.push_back(*f.target);
  }
  for (const auto& members : facts.copy_groups) {
    if (std::any_of(members.begin(), members.end(), outside)) {
      for (std::int64_t m : members) {
        if (facts.find(m)) out.push_back(m);
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Classified classify(const CloudFacts& facts, std::int64_t file_id, const std::vector<std::int64_t>& cloud_ids) {
  const FileFacts* f = facts.find(file_id);
  if (!f) return {};
  // Before the build is done the plan is counted: a kept file counts as in the library.
  auto in_library = [&](const FileFacts& x) { return !facts.library_done || x.in_library; };
  switch (f->outcome) {
    case LedgerWord::kept:
      if (in_library(*f)) return {CloudOutcome::in_library, file_id};
      return {};
    case LedgerWord::set_aside:
      if (in_library(*f)) return {CloudOutcome::set_aside, f->target.value_or(file_id)};
      return {};
    case LedgerWord::unreadable: return {CloudOutcome::unreadable, std::nullopt};
    case LedgerWord::skipped: return {CloudOutcome::skipped, std::nullopt};
    case LedgerWord::duplicate_of:
    case LedgerWord::merged_into: {
      if (!f->target) return {};
      const FileFacts* t = facts.find(*f->target);
      if (!t || t->outcome != LedgerWord::kept || !in_library(*t)) return {};
      const bool from_cloud = in(cloud_ids, t->source_id);
      return {from_cloud ? CloudOutcome::same_in_cloud : CloudOutcome::already_had, *f->target};
    }
    case LedgerWord::none:
    case LedgerWord::other: return {};
  }
  return {};
}

std::optional<std::int32_t> year_of_text(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  // A fifth byte that continues a multi-byte character means the four are not whole characters.
  if (text.size() > 4 && (static_cast<unsigned char>(text[4]) & 0xC0) == 0x80) return std::nullopt;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') i = 1;
  if (i == 4) return std::nullopt;
  std::int32_t v = 0;
  for (std::size_t k = i; k < 4; ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    v = v * 10 + (text[k] - '0');
  }
  return text[0] == '-' ? -v : v;
}

std::optional<std::int32_t> year_of(const CloudFacts& facts, std::int64_t file_id, std::optional<std::int64_t> copy) {
  const FileFacts* f = facts.find(file_id);
  if (f && f->has_effective_date) return f->effective_year;
  if (const FileFacts* c = copy ? facts.find(*copy) : nullptr; c && c->has_effective_date) return c->effective_year;
  if (f && f->has_best_date) return f->best_year;
  return std::nullopt;
}

std::string item_name(std::string_view rel_path, std::string_view zip_entry) {
  const std::string_view path = zip_entry.empty() ? rel_path : zip_entry;
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace lu::leave_cloud
