/*
 * Turns the scan records, merge plan and accepted decisions of a job into its date_effective rows.
 * Kept files and merge facts are loaded first, base dates are computed from them, and write_rows
 * then combines each base with the decisions and replaces the stored rows. A whole rebuild also
 * runs the clock step, while refresh_after_decision redoes just the files a decision touched and
 * reads the accepted offsets as stored. The job revision ties the two together: it is recorded
 * with the rows, and comparing it later tells whether they can be kept.
 */
#include "core/repair/repair_rebuild.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/base/text.hpp"
#include "core/repair/repair_clock.hpp"
#include "core/repair/repair_fixes.hpp"
#include "core/store/db.hpp"
#include "core/base/diag_panic.hpp"

namespace lu::repair {

namespace {

// The files are read in rowid order ("+f.job_id" keeps the planner from walking the
// job's rows through the content-key index, whose order would need a sort of every row).
constexpr const char* kKeptFiles =
    "SELECT f.id, f.kind, f.source_id, f.rel_path, f.zip_entry, f.best_date, f.date_source, coalesce(f.date_is_utc,0),"
    " f.tz_offset_min, f.exif_dto, f.qt_date, f.is_scan, f.make, f.model, f.serial, f.gps_lat, f.gps_lon, f.gps_alt,"
    " sc.geo_lat, sc.geo_lon, sc.geo_alt, sc.description, sc.title, f.folder_name, f.album, f.collection, o.event_id"
    " FROM files f JOIN ledger l ON l.file_id=f.id"
    " LEFT JOIN sidecars sc ON sc.id=f.sidecar_id"
    " LEFT JOIN organize_files o ON o.file_id=f.id"
    " WHERE +f.job_id=?1 AND l.outcome='kept' AND f.kind IN ('photo','video') AND (f.blake3 IS NOT NULL OR f.light_key IS NOT NULL)"
    " AND NOT EXISTS(SELECT 1 FROM apply_set_aside x WHERE x.file_id=f.id)";
// Either ending completes kKeptFiles, which stops inside its WHERE clause; the listed form needs
// the id array bound as ?2.
constexpr const char* kAllFiles = " ORDER BY f.id";
constexpr const char* kListedFiles = " AND f.id IN (SELECT value FROM json_each(?2)) ORDER BY f.id";

// A list of ids as a JSON array, bound as one value and opened with json_each.
std::string ids_json(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// A stored number outside 32 bits counts as absent instead of being cut to a wrong value.
std::optional<std::int32_t> i32(const sqlite::Statement& row, int col) {
  auto v = row.int64(col);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Reads by position, so the column numbers must follow the select list of kKeptFiles; a column
// added in the middle shifts all those after it.
KeptFile kept_of(const sqlite::Statement& row) {
  KeptFile f;
  f.id = row.int64(0).value_or(0);
  f.kind = row.text(1).value_or("");
  f.source_id = row.int64(2).value_or(0);
  f.rel_path = row.text(3).value_or("");
  f.zip_entry = row.text(4).value_or("");
  f.best_date = parse_stamp(row.text(5));
  f.date_source = row.text(6);
  f.date_is_utc = row.int64(7).value_or(0) != 0;
  f.tz_offset_min = i32(row, 8);
  f.exif_dto = parse_stamp(row.text(9));
  f.qt_date = parse_stamp(row.text(10));
  f.is_scan = row.int64(11).value_or(0) != 0;
  f.make = row.text(12);
  f.model = row.text(13);
  f.serial = row.text(14);
  f.own_gps = point_of(row.real(15), row.real(16), row.real(17));
  f.sidecar_gps = point_of(row.real(18), row.real(19), row.real(20));
  // A description of nothing but white space stays absent, so it cannot pass for a caption;
  // otherwise the text is kept untrimmed.
  if (auto d = row.text(21); d && !text::trim_white_space(*d).empty()) f.sidecar_description = std::move(d);
  f.sidecar_title = row.text(22);
  f.folder_name = row.text(23);
  f.album = row.text(24);
  f.collection = row.text(25);
  f.event_id = row.int64(26);
  return f;
}

// Dates of the files that the merge plan names as date sources, keyed by source file id. With
// keepers, a JSON array of ids, the lookup is limited to the sources of those keepers.
Result<std::unordered_map<std::int64_t, MergedDate>> merged_sources(sqlite::Connection& conn, std::int64_t job_id,
                                                                  const std::string* keepers) {
  std::unordered_map<std::int64_t, MergedDate> out;
  auto st = conn.prepare(std::string(
      "SELECT id, best_date, date_source, coalesce(date_is_utc,0), tz_offset_min FROM files"
      " WHERE id IN (SELECT source_file_id FROM merge_plan WHERE job_id=?1 AND field='date'") +
      (keepers ? " AND keeper_file_id IN (SELECT value FROM json_each(?2)))" : ")"));
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  if (keepers) st->bind(2, *keepers);
  auto read = st->each_row([&](sqlite::Statement& row) {
    auto date = parse_stamp(row.text(1));
    auto source = row.text(2);
    // A source lacking a readable date or a source word gets no entry, which load_merge_facts
    // later takes as no merged date.
    if (!date || !source) return;
    out[row.int64(0).value_or(0)] = MergedDate{*source, *date, row.int64(3).value_or(0) != 0, i32(row, 4)};
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// Expects [lat, lon] or [lat, lon, alt]; an altitude that is not a number is dropped while the
// point is kept.
std::optional<Point> merged_point(const nlohmann::json& v) {
  if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
  std::optional<double> alt;
  if (v.size() > 2 && v[2].is_number()) alt = v[2].get<double>();
  return point_of(v[0].get<double>(), v[1].get<double>(), alt);
}

std::optional<std::string> merged_text(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (text::trim_white_space(s).empty()) return std::nullopt;
  return s;
}

// Replaces the job's rows (with `only`, just the rows of those files) by the computed ones.
Status write_rows(sqlite::Connection& conn, std::int64_t job_id, const std::vector<KeptFile>& files,
                  const std::vector<BaseDate>& bases, const RebuildTables& tables,
                  const std::vector<std::int64_t>* only = nullptr) {
  LU_ASSERT(bases.size() == files.size());  // a base of another file would misdate this one
  if (only) {
    // One primary-key delete per file: a filter on the job's rows would walk all of them.
    auto del = conn.prepare("DELETE FROM date_effective WHERE file_id=?1 AND job_id=?2");
    if (!del) return fail(std::move(del.error()));
    // Goes through the listed ids, not the loaded files: a listed file that load_kept_files left
    // out, such as one set aside since, loses its old row and gets no new one.
    for (std::int64_t id : *only) {
      del->bind_all(id, job_id);
      if (auto st = del->run(); !st) return st;
    }
  } else {
    auto del = conn.prepare("DELETE FROM date_effective WHERE job_id=?1");
    if (!del) return fail(std::move(del.error()));
    del->bind(1, job_id);
    if (auto st = del->run(); !st) return st;
  }
  auto ins = conn.prepare(
      "INSERT INTO date_effective(file_id, job_id, date, tz_offset_min, tz_source, precision, fixes, gps_lat, gps_lon,"
      " gps_alt, gps_from, caption, title, body_key) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)");
  if (!ins) return fail(std::move(ins.error()));
  // Files and bases are paired by index, so both must keep the order in which they were loaded.
  // The insert is prepared once and run for each file.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const EffectiveDate e = effective_date_for(files[i], bases[i], tables);
    std::optional<std::string> date;
    if (e.date) date = format_date(*e.date);
    // Fills parameters 1 to 7; the rest are bound below.
    ins->bind_all(e.file_id, job_id, date, e.tz_offset_min, e.tz_source, precision_word(e.precision),
                  join_fixes(e.fixes));
    if (e.gps) {
      ins->bind(8, e.gps->lat).bind(9, e.gps->lon).bind(10, e.gps->alt);
    } else {
      // SQLite keeps bindings when a statement is reset, so the nulls are bound explicitly;
      // otherwise a file without a place could take the coordinates of the file before it.
      ins->bind(8, std::nullopt).bind(9, std::nullopt).bind(10, std::nullopt);
    }
    ins->bind(11, e.gps_from).bind(12, e.caption).bind(13, e.title).bind(14, e.body_key);
    if (auto st = ins->run(); !st) return st;
  }
  return {};
}

// Expects the columns file id, year, month. When a file comes up in several rows the last one read
// wins, so the query's order decides between them.
Status read_year_months(sqlite::Connection& conn, const char* sql, std::int64_t job_id,
                        std::unordered_map<std::int64_t, YearMonth>& out) {
  auto st = conn.prepare(sql);
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  return st->each_row([&](sqlite::Statement& row) {
    YearMonth ym{i32(row, 1).value_or(0), std::nullopt};
    // The range test only guards the cast to unsigned; a month such as 13 passes here unchanged.
    if (auto m = row.int64(2); m && *m >= 0 && *m <= UINT32_MAX) ym.month = static_cast<std::uint32_t>(*m);
    out[row.int64(0).value_or(0)] = ym;
  });
}

// The query must give a single number; no value or zero means false.
Result<bool> exists(sqlite::Connection& conn, const char* sql, std::int64_t job_id) {
  auto st = conn.prepare(sql);
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  auto v = st->query_int();
  if (!v) return fail(std::move(v.error()));
  return v->value_or(0) != 0;
}

}  // namespace

// A null list loads the whole job, while an empty list becomes "[]" and loads nothing. The
// ascending id order carries over to the base dates and the written rows.
Result<std::vector<KeptFile>> load_kept_files(sqlite::Connection& conn, std::int64_t job_id,
                                              const std::vector<std::int64_t>* only) {
  std::vector<KeptFile> files;
  auto st = conn.prepare(std::string(kKeptFiles) + (only ? kListedFiles : kAllFiles));
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  if (only) st->bind(2, ids_json(*only));
  auto read = st->each_row([&](sqlite::Statement& row) { files.push_back(kept_of(row)); });
  if (!read) return fail(std::move(read.error()));
  return files;
}

// Merge rows are applied in id order, so for each field of a keeper the latest row decides, even
// when it only empties what an earlier one had set. The source dates are fetched beforehand into a
// map, which spares a query per row.
Result<std::unordered_map<std::int64_t, MergeFacts>> load_merge_facts(sqlite::Connection& conn, std::int64_t job_id,
                                                                      const std::vector<std::int64_t>* only) {
  std::optional<std::string> keepers;
  if (only) keepers = ids_json(*only);
  auto sources = merged_sources(conn, job_id, keepers ? &*keepers : nullptr);
  if (!sources) return fail(std::move(sources.error()));
  std::unordered_map<std::int64_t, MergeFacts> facts;
  auto st = conn.prepare(std::string(
      "SELECT keeper_file_id, field, value, source_file_id FROM merge_plan WHERE job_id=?1"
      " AND field IN ('date','gps','caption','title')") +
      (keepers ? " AND keeper_file_id IN (SELECT value FROM json_each(?2))" : "") + " ORDER BY id");
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  if (keepers) st->bind(2, *keepers);
  auto read = st->each_row([&](sqlite::Statement& row) {
    const std::int64_t keeper = row.int64(0).value_or(0);
    const std::string field = row.text(1).value_or("");
    const std::int64_t source = row.int64(3).value_or(0);
    MergeFacts& f = facts[keeper];
    // Text that is not JSON is a value of the wrong form: it empties the slot.
    const nlohmann::json value = nlohmann::json::parse(row.text(2).value_or(""), nullptr, false);
    if (field == "date") {
      // A keeper that is its own date source leaves the slot as it was, unlike an unknown source,
      // which empties it.
      if (source == keeper) return;
      auto it = sources->find(source);
      f.date = it == sources->end() ? std::nullopt : std::optional<MergedDate>(it->second);
    } else if (field == "gps") {
      f.gps = merged_point(value);
    } else if (field == "caption") {
      f.caption = merged_text(value);
    } else if (field == "title") {
      f.title = merged_text(value);
    }
  });
  if (!read) return fail(std::move(read.error()));
  return facts;
}

namespace {

// The base dates of the files, in their order.
std::vector<BaseDate> base_dates(const std::vector<KeptFile>& files, const RebuildTables& tables) {
  // One base per file at the same index, as write_rows asserts. A file that the merge plan does
  // not mention passes null for its merge facts.
  std::vector<BaseDate> bases;
  bases.reserve(files.size());
  for (const KeptFile& f : files) {
    auto it = tables.merge.find(f.id);
    bases.push_back(base_date(f, it == tables.merge.end() ? nullptr : &it->second));
  }
  return bases;
}

// Loads the accepted date suggestions per file and the accepted folder dates spread over their
// files. Both maps cover the whole job even in a partial refresh, where entries of other files are
// simply not looked up.
Status read_decisions(sqlite::Connection& conn, std::int64_t job_id, RebuildTables& tables) {
  if (auto st = read_year_months(conn, "SELECT file_id, year, month FROM date_suggestions WHERE job_id=?1 AND status='accepted'",
                                 job_id, tables.suggestions);
      !st)
    return st;
  // Ordered by suggestion id, so a file covered by two accepted folder dates, say ids 4 and 9,
  // ends with the one of id 9.
  return read_year_months(conn,
                          "SELECT d.file_id, s.year, s.month FROM folder_date_files d JOIN folder_date_suggestions s"
                          " ON s.id=d.suggestion_id WHERE s.job_id=?1 AND s.status='accepted' ORDER BY s.id",
                          job_id, tables.folder_dates);
}

// Needs both a started build and existing rows: a job whose build has started without any rows may
// still get its dates made.
Result<bool> frozen(sqlite::Connection& conn, std::int64_t job_id) {
  auto started = db::build_started(conn, job_id);
  // Passes on either the error or the plain false; the rows are looked up only once a build has
  // started.
  if (!started || !*started) return started;
  return exists(conn, "SELECT EXISTS(SELECT 1 FROM date_effective WHERE job_id=?1)", job_id);
}

// The revision is read before the inputs: rows made from inputs older than a write that
// came in between are not marked current.
Status whole_rebuild(sqlite::Connection& conn, std::int64_t job_id) {
  auto revision = db::job_revision(conn, job_id);
  if (!revision) return fail(std::move(revision.error()));
  auto files = load_kept_files(conn, job_id);
  if (!files) return fail(std::move(files.error()));
  RebuildTables tables;
  auto merge = load_merge_facts(conn, job_id);
  if (!merge) return fail(std::move(merge.error()));
  tables.merge = std::move(*merge);
  const std::vector<BaseDate> bases = base_dates(*files, tables);

  // The inputs above are read before the write lock is taken. A return without commit below drops
  // the clock step's writes together with the deleted and inserted rows, so the old rows stay.
  auto tx = sqlite::Transaction::begin(conn, /*immediate=*/true);
  if (!tx) return fail(std::move(tx.error()));
  // The clock step works on the base dates, so these must exist first; the offsets it returns must
  // be in the tables before write_rows computes the final dates.
  auto offsets = run_clock_step(conn, job_id, *files, bases);
  if (!offsets) return fail(std::move(offsets.error()));
  tables.offsets = std::move(*offsets);
  if (auto st = read_decisions(conn, job_id, tables); !st) return st;
  if (auto st = write_rows(conn, job_id, *files, bases, tables); !st) return st;
  // Records the revision from the start, not the present one. If it was 12 then and another write
  // has made it 13, the rows are marked 12 and the next call rebuilds them.
  auto marked = db::set_derived_revision(conn, job_id, db::Derived::dates, *revision);
  if (!marked) return fail(std::move(marked.error()));
  return tx->commit();
}

}  // namespace

Result<bool> effective_dates_current(sqlite::Connection& conn, std::int64_t job_id) {
  return db::derived_current(conn, job_id, db::Derived::dates);
}

// The freeze is tested before anything else, so Rebuild::always skips the test for current rows
// but not the freeze.
Status rebuild_effective_dates(sqlite::Connection& conn, std::int64_t job_id, Rebuild when) {
  auto is_frozen = frozen(conn, job_id);
  if (!is_frozen) return fail(std::move(is_frozen.error()));
  if (*is_frozen) return {};  // the build copies with these dates
  if (when == Rebuild::when_stale) {
    auto current = effective_dates_current(conn, job_id);
    if (!current) return fail(std::move(current.error()));
    if (*current) return {};
  }
  return whole_rebuild(conn, job_id);
}

// Must be called after the decision has been written, with the revision that write produced. The
// result is the same as a whole rebuild for the files in scope, but the clock proposals are not
// worked out again.
Status refresh_after_decision(sqlite::Connection& conn, std::int64_t job_id, const DecisionScope& scope,
                              std::int64_t revision) {
  auto is_frozen = frozen(conn, job_id);
  if (!is_frozen) return fail(std::move(is_frozen.error()));
  if (*is_frozen) return {};

  auto tx = sqlite::Transaction::begin(conn, /*immediate=*/true);
  if (!tx) return fail(std::move(tx.error()));
  // Under the write lock: the decision is still the last write, and the rows were
  // current just before it; otherwise other files may have moved too.
  auto now = db::job_revision(conn, job_id);
  if (!now) return fail(std::move(now.error()));
  auto made_at = db::derived_revision(conn, job_id, db::Derived::dates);
  if (!made_at) return fail(std::move(made_at.error()));
  // With revision 8 the job must still be at 8 and the rows made at 7. If the job is at 9,
  // something was written after the decision; if the rows are from 6, they were already stale
  // before it.
  if (*now != revision || *made_at != revision - 1) {
    // The lock is given up first because the whole rebuild begins a transaction of its own.
    tx->rollback();
    return rebuild_effective_dates(conn, job_id);
  }
  std::vector<std::int64_t> ids = scope.file_ids;
  // The files of a camera body are found through the body_key in their present rows, so this has
  // to run before write_rows deletes them. The revision test above is what makes those rows a
  // complete list.
  if (scope.body_key) {
    auto st = conn.prepare("SELECT file_id FROM date_effective WHERE job_id=?1 AND body_key=?2");
    if (!st) return fail(std::move(st.error()));
    st->bind_all(job_id, *scope.body_key);
    auto read = st->each_row([&](sqlite::Statement& row) { ids.push_back(row.int64(0).value_or(0)); });
    if (!read) return read;
  }
  // The scope may name a file that the body key also finds; sorting puts equal ids side by side so
  // that unique can drop the repeats.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  auto files = load_kept_files(conn, job_id, &ids);
  if (!files) return fail(std::move(files.error()));
  RebuildTables tables;
  auto merge = load_merge_facts(conn, job_id, &ids);
  if (!merge) return fail(std::move(merge.error()));
  tables.merge = std::move(*merge);
  const std::vector<BaseDate> bases = base_dates(*files, tables);
  // Takes the accepted offsets from the table, where the decision has already been stored, in
  // place of the result of run_clock_step.
  auto acc = conn.prepare("SELECT body_key, offset_seconds FROM clock_offsets WHERE job_id=?1 AND status='accepted'");
  if (!acc) return fail(std::move(acc.error()));
  acc->bind(1, job_id);
  auto got = acc->each_row([&](sqlite::Statement& row) { tables.offsets[row.text(0).value_or("")] = row.int64(1).value_or(0); });
  if (!got) return got;
  if (auto st = read_decisions(conn, job_id, tables); !st) return st;
  // Passing the ids keeps the delete to these files; without them the rows of the whole job would
  // go and only these would return.
  if (auto st = write_rows(conn, job_id, *files, bases, tables, &ids); !st) return st;
  auto marked = db::set_derived_revision(conn, job_id, db::Derived::dates, revision);
  if (!marked) return fail(std::move(marked.error()));
  return tx->commit();
}

}  // namespace lu::repair
