#include <algorithm>

#include "core/cloud/leave_cloud.hpp"
#include "core/store/db.hpp"

namespace lu::leave_cloud {
namespace {

// One file with its ledger row, library copy, read-back, effective date and metadata
// rows: every join is a primary-key lookup, so a load costs what the cloud holds.
constexpr const char* kFileColumns =
    "SELECT f.id, f.source_id, f.kind, f.size, f.rel_path, f.zip_entry, f.album, f.best_date, l.outcome, "
    "l.target_file_id, lf.dest_path, v.file_id, d.date, d.fixes, d.gps_from, d.caption, d.title, me.file_id\n"
    "  FROM files f LEFT JOIN ledger l ON l.file_id=f.id\n"
    "  LEFT JOIN library_files lf ON lf.file_id=f.id AND lf.job_id=?1\n"
    "  LEFT JOIN library_verified v ON v.file_id=f.id AND v.job_id=?1 AND v.ok=1\n"
    "  LEFT JOIN date_effective d ON d.file_id=f.id AND d.job_id=?1\n"
    "  LEFT JOIN metadata_enriched me ON me.file_id=f.id AND me.job_id=?1 AND me.method<>'none'\n";

// What classification needs of a cloud file, without its texts and metadata rows.
constexpr const char* kClassifyColumns =
    "SELECT f.id, f.source_id, f.kind, f.size, NULL, NULL, NULL, NULL, l.outcome, l.target_file_id, "
    "CASE WHEN lf.file_id IS NULL THEN NULL ELSE '' END, v.file_id, NULL, NULL, NULL, NULL, NULL, NULL\n"
    "  FROM files f LEFT JOIN ledger l ON l.file_id=f.id\n"
    "  LEFT JOIN library_files lf ON lf.file_id=f.id AND lf.job_id=?1\n"
    "  LEFT JOIN library_verified v ON v.file_id=f.id AND v.job_id=?1 AND v.ok=1\n";

constexpr const char* kBySource = "  WHERE f.job_id=?1 AND f.source_id=?2";

// CROSS JOIN keeps the order: from the cloud's files to the rows that point at them,
// never from every file of the job.
constexpr const char* kTargetedSql =
    "SELECT l.target_file_id, f.source_id FROM files t CROSS JOIN ledger l ON l.target_file_id=t.id\n"
    "  CROSS JOIN files f ON f.id=l.file_id WHERE t.job_id=?1 AND t.source_id=?2 AND f.job_id=?1";

constexpr const char* kGroupsSql =
    "SELECT m2.group_id, m2.file_id FROM analysis_members m2 WHERE m2.group_id IN (\n"
    "  SELECT m.group_id FROM files f JOIN analysis_members m ON m.file_id=f.id JOIN analysis_groups g ON g.id=m.group_id\n"
    "  WHERE f.job_id=?1 AND f.source_id=?2 AND g.job_id=?1 AND g.class IN ('duplicate','same_photo','resaved','smaller_copy'))";

void read_file_row(const sqlite::Statement& row, CloudFacts& facts) {
  const std::int64_t id = *row.int64(0);
  FileFacts f;
  f.source_id = row.int64(1).value_or(0);
  f.kind = row.text(2).value_or("");
  f.size = row.int64(3).value_or(0);
  f.rel_path = row.text(4).value_or("");
  f.zip_entry = row.text(5).value_or("");
  f.album = row.text(6);
  f.best_date = row.text(7);
  f.outcome = row.text(8);
  f.target = row.int64(9);
  if (auto dest = row.text(10)) facts.library_paths[id] = std::move(*dest);
  if (!row.is_null(11)) facts.verified.insert(id);
  if (auto date = row.text(12)) facts.effective_dates[id] = std::move(*date);
  f.fixes = row.text(13);
  f.gps_from = row.text(14);
  f.caption = row.text(15);
  f.title = row.text(16);
  f.enriched = !row.is_null(17);
  facts.files.insert_or_assign(id, std::move(f));
}

bool in(const std::vector<std::int64_t>& ids, std::int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

Status load_source(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id, Detail detail,
                   CloudFacts& facts) {
  auto st = conn.prepare(std::string(detail == Detail::full ? kFileColumns : kClassifyColumns) + kBySource);
  if (!st) return fail(st.error());
  st->bind_all(job_id, source_id);
  return st->each_row([&](sqlite::Statement& row) { read_file_row(row, facts); });
}

// Cloud files that a ledger row of a job file outside the cloud sources points at.
Status load_targeted_from_outside(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id,
                                  const std::vector<std::int64_t>& cloud_ids, CloudFacts& facts) {
  auto st = conn.prepare(kTargetedSql);
  if (!st) return fail(st.error());
  st->bind_all(job_id, source_id);
  return st->each_row([&](sqlite::Statement& row) {
    if (!in(cloud_ids, row.int64(1).value_or(0))) facts.targeted_from_outside.insert(*row.int64(0));
  });
}

// The same for one file that is not a cloud file (a target outside the job's files).
Status load_file_targeted_from_outside(sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id,
                                  const std::vector<std::int64_t>& cloud_ids, CloudFacts& facts) {
  auto st = conn.cached("SELECT f.source_id FROM ledger l JOIN files f ON f.id=l.file_id WHERE l.target_file_id=?1 AND f.job_id=?2");
  if (!st) return fail(st.error());
  (*st)->bind_all(file_id, job_id);
  return (*st)->each_row([&](sqlite::Statement& row) {
    if (!in(cloud_ids, row.int64(0).value_or(0))) facts.targeted_from_outside.insert(file_id);
  });
}

// Copy groups (exact copies, re-saves, smaller copies) that hold a file of the source,
// with every member; members outside the cloud are loaded so that their source is known.
Status load_groups(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id,
                   std::map<std::int64_t, std::vector<std::int64_t>>& groups) {
  auto st = conn.prepare(kGroupsSql);
  if (!st) return fail(st.error());
  st->bind_all(job_id, source_id);
  return st->each_row([&](sqlite::Statement& row) {
    auto& members = groups[*row.int64(0)];
    const std::int64_t file = *row.int64(1);
    if (std::find(members.begin(), members.end(), file) == members.end()) members.push_back(file);
  });
}

bool is_media(const FileFacts& f) { return f.kind == "photo" || f.kind == "video"; }

}  // namespace

std::vector<std::pair<std::string, std::string>> load_statements() {
  return {{"cloud files", std::string(kFileColumns) + kBySource},
          {"cloud files, lean", std::string(kClassifyColumns) + kBySource},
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

Status load_file(sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id, CloudFacts& facts) {
  if (facts.files.contains(file_id)) return {};
  auto st = conn.cached(std::string(kFileColumns) + "  WHERE f.id=?2 AND f.job_id=?1");
  if (!st) return fail(st.error());
  (*st)->bind_all(job_id, file_id);
  return (*st)->each_row([&](sqlite::Statement& row) { read_file_row(row, facts); });
}

Result<CloudFacts> load_facts(sqlite::Connection& conn, std::int64_t job_id, const std::vector<std::int64_t>& cloud_ids,
                              Detail detail) {
  CloudFacts facts;
  std::map<std::int64_t, std::vector<std::int64_t>> groups;
  for (std::int64_t source : cloud_ids) {
    if (auto st = load_source(conn, job_id, source, detail, facts); !st) return fail(st.error());
    if (auto st = load_targeted_from_outside(conn, job_id, source, cloud_ids, facts); !st) return fail(st.error());
    if (auto st = load_groups(conn, job_id, source, groups); !st) return fail(st.error());
  }
  // The files the cloud's files reach: their ledger targets and the other members of
  // their copy groups, which decide where a copy came from.
  std::vector<std::int64_t> reached;
  for (const auto& [id, f] : facts.files) {
    if (f.target && !facts.files.contains(*f.target)) reached.push_back(*f.target);
  }
  for (const auto& [group, members] : groups) {
    for (std::int64_t m : members) {
      if (!facts.files.contains(m)) reached.push_back(m);
    }
  }
  std::sort(reached.begin(), reached.end());
  reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
  for (std::int64_t id : reached) {
    if (auto st = load_file(conn, job_id, id, facts); !st) return fail(st.error());
    // A target that is no file of the job may still be pointed at from outside.
    if (!facts.files.contains(id)) {
      if (auto st = load_file_targeted_from_outside(conn, job_id, id, cloud_ids, facts); !st) return fail(st.error());
    }
  }
  for (auto& [group, members] : groups) facts.copy_groups.push_back(std::move(members));

  auto done = conn.prepare("SELECT count(*) FROM apply_runs WHERE job_id=?1 AND state='done'");
  if (!done) return fail(done.error());
  done->bind(1, job_id);
  auto n = done->query_int();
  if (!n) return fail(n.error());
  facts.library_done = n->value_or(0) > 0;
  return facts;
}

std::unordered_set<std::int64_t> outside_copies(const CloudFacts& facts, const std::vector<std::int64_t>& cloud_ids) {
  auto outside = [&](std::int64_t id) {
    auto it = facts.files.find(id);
    return it != facts.files.end() && (cloud_ids.empty() || !in(cloud_ids, it->second.source_id));
  };
  std::unordered_set<std::int64_t> out = facts.targeted_from_outside;
  for (const auto& [id, f] : facts.files) {
    if (!outside(id)) continue;
    out.insert(id);
    if (f.target) out.insert(*f.target);
  }
  for (const auto& members : facts.copy_groups) {
    if (std::any_of(members.begin(), members.end(), outside)) {
      for (std::int64_t m : members) {
        if (facts.files.contains(m)) out.insert(m);
      }
    }
  }
  return out;
}

Classified classify(const CloudFacts& facts, std::int64_t file_id, const std::vector<std::int64_t>& cloud_ids) {
  auto it = facts.files.find(file_id);
  if (it == facts.files.end() || !it->second.outcome) return {};
  const FileFacts& f = it->second;
  const std::string& outcome = *f.outcome;
  // Before the build is done the plan is counted: a kept file counts as in the library.
  auto in_library = [&](std::int64_t id) { return !facts.library_done || facts.library_paths.contains(id); };
  if (outcome == "kept") {
    if (in_library(file_id)) return {CloudOutcome::in_library, file_id};
    return {};
  }
  if (outcome == "set_aside") {
    if (in_library(file_id)) return {CloudOutcome::set_aside, f.target.value_or(file_id)};
    return {};
  }
  if (outcome == "unreadable") return {CloudOutcome::unreadable, std::nullopt};
  if (outcome == "skipped" || outcome == "skipped_non_media") return {CloudOutcome::skipped, std::nullopt};
  if (outcome == "duplicate_of" || outcome == "merged_into") {
    if (!f.target) return {};
    auto t = facts.files.find(*f.target);
    if (t == facts.files.end() || t->second.outcome != "kept" || !in_library(*f.target)) return {};
    const bool from_cloud = in(cloud_ids, t->second.source_id);
    return {from_cloud ? CloudOutcome::same_in_cloud : CloudOutcome::already_had, *f.target};
  }
  return {};
}

namespace {

// The year of a date text: its first four characters as a signed decimal number.
std::optional<std::int32_t> year_of_text(const std::string& text) {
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

}  // namespace

std::optional<std::int32_t> year_of(const CloudFacts& facts, std::int64_t file_id, std::optional<std::int64_t> copy) {
  const std::string* text = nullptr;
  if (auto d = facts.effective_dates.find(file_id); d != facts.effective_dates.end()) {
    text = &d->second;
  } else if (auto c = copy ? facts.effective_dates.find(*copy) : facts.effective_dates.end();
             c != facts.effective_dates.end()) {
    text = &c->second;
  } else if (auto f = facts.files.find(file_id); f != facts.files.end() && f->second.best_date) {
    text = &*f->second.best_date;
  }
  return text ? year_of_text(*text) : std::nullopt;
}

std::vector<std::int64_t> cloud_media(const CloudFacts& facts, const std::vector<std::int64_t>& cloud_ids) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, f] : facts.files) {
    if (in(cloud_ids, f.source_id) && is_media(f)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string item_name(const FileFacts& f) {
  const std::string& path = f.zip_entry.empty() ? f.rel_path : f.zip_entry;
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace lu::leave_cloud
