// The one statement that loads the job's media records (see media_record.hpp).
#include <algorithm>
#include <limits>

#include "core/scan/media_record.hpp"
#include "core/source/sources.hpp"
#include "core/store/library.hpp"

namespace lu::media {

namespace {

#define LU_CONTENT_KEY "coalesce(f.blake3, 'u' || f.light_key)"
#define LU_LOAD_SELECT                                                                                         \
  "SELECT f.id, f.source_id, s.kind, s.path, f.rel_path, f.zip_entry, f.size, " LU_CONTENT_KEY                 \
  ", f.kind, f.ext, f.width, f.height, f.orientation, f.decode_ok, f.ends_with_eoi, f.embedded_payload,"       \
  " f.phash, f.make, f.model, f.best_date, f.date_source, f.exif_dto, f.gps_lat, f.gps_lon, f.gps_alt,"        \
  " f.burst_id, f.live_photo_id, f.takeout_album, f.album, f.folder_name, f.collection, f.dev, f.inode,"       \
  " sc.title, sc.description, sc.geo_lat, sc.geo_lon, sc.geo_alt, f.has_exif, f.camera_exposure,"             \
  " f.user_comment, f.capture_id\n"                                                                           \
  "FROM files f JOIN sources s ON s.id=f.source_id\n"                                                          \
  "LEFT JOIN sidecars sc ON sc.id=f.sidecar_id\n"                                                              \
  "LEFT JOIN ledger l ON l.file_id=f.id\n"                                                                     \
  "WHERE f.job_id=?1 AND " LU_CONTENT_KEY                                                                      \
  " IS NOT NULL AND f.kind IN ('photo','video','sidecar') AND f.is_placeholder=0 AND f.is_package=0\n"        \
  "AND (l.outcome IS NULL OR l.outcome IN ('kept','duplicate_of','merged_into'))\n"

// One source's files in the order of the files' unique index (job_id, source_id,
// rel_path, zip_entry): SQLite walks that index and never sorts.
constexpr const char* kSourceSql = LU_LOAD_SELECT "AND f.source_id=?2\nORDER BY f.rel_path, f.zip_entry";
// The whole job sorted by SQLite, for the rare job whose source paths do not order its
// sources (see sources_by_path).
constexpr const char* kJobSql = LU_LOAD_SELECT "ORDER BY s.path, f.rel_path, f.zip_entry";
#undef LU_LOAD_SELECT
#undef LU_CONTENT_KEY

// Column readers that insist on the storage class the column is meant to hold, so a
// damaged row fails the load instead of loading as something else.
class Row {
 public:
  Row(const sqlite::Statement& st, MediaList& list) : st_(st), list_(list) {}

  Result<std::optional<std::int64_t>> opt_int(int c) const {
    const sqlite::ColumnType t = st_.type(c);
    if (t == sqlite::ColumnType::null) return std::nullopt;
    if (t != sqlite::ColumnType::integer) return fail(wrong(c, "an integer"));
    return st_.int64_or_zero(c);
  }
  Result<std::int64_t> int64(int c) const {
    auto v = opt_int(c);
    if (!v) return fail(v.error());
    if (!*v) return fail(wrong(c, "an integer"));
    return **v;
  }
  Result<std::optional<std::uint32_t>> opt_u32(int c) const {
    auto v = opt_int(c);
    if (!v) return fail(v.error());
    if (!*v) return std::nullopt;
    if (**v < 0 || **v > std::numeric_limits<std::uint32_t>::max()) {
      return fail(Error::invalid_data(std::string(name(c)) + " " + std::to_string(**v) +
                                      " does not fit 32 bits unsigned (file " + std::to_string(id()) + ")"));
    }
    return static_cast<std::uint32_t>(**v);
  }
  Result<std::optional<bool>> opt_flag(int c) const {
    auto v = opt_int(c);
    if (!v) return fail(v.error());
    if (!*v) return std::nullopt;
    return **v != 0;
  }
  Result<std::optional<double>> opt_real(int c) const {
    const sqlite::ColumnType t = st_.type(c);
    if (t == sqlite::ColumnType::null) return std::nullopt;
    if (t != sqlite::ColumnType::real && t != sqlite::ColumnType::integer) return fail(wrong(c, "a number"));
    return st_.real(c);
  }
  // Texts are views of the raw bytes; `share` keeps one copy of texts that repeat.
  Result<std::optional<std::string_view>> opt_text(int c, bool share = false) const {
    const sqlite::ColumnType t = st_.type(c);
    if (t == sqlite::ColumnType::null) return std::nullopt;
    if (t != sqlite::ColumnType::text) return fail(wrong(c, "a text"));
    const std::string_view v = st_.text_view(c).value_or(std::string_view());
    return share ? list_.shared(v) : list_.keep(v);
  }
  Result<std::string_view> text(int c, bool share = false) const {
    auto v = opt_text(c, share);
    if (!v) return fail(v.error());
    if (!*v) return fail(wrong(c, "a text"));
    return **v;
  }
  Result<std::optional<std::span<const std::uint8_t>>> opt_blob(int c) const {
    const sqlite::ColumnType t = st_.type(c);
    if (t == sqlite::ColumnType::null) return std::nullopt;
    if (t != sqlite::ColumnType::blob) return fail(wrong(c, "a blob"));
    return list_.keep_bytes(st_.blob_view(c).value_or(std::span<const std::uint8_t>()));
  }
  Result<std::optional<GeoPoint>> opt_geo(int c) const {
    auto lat = opt_real(c), lon = opt_real(c + 1), alt = opt_real(c + 2);
    if (!lat) return fail(lat.error());
    if (!lon) return fail(lon.error());
    if (!alt) return fail(alt.error());
    if (!*lat || !*lon) return std::nullopt;
    return GeoPoint{**lat, **lon, *alt};
  }

 private:
  std::string_view name(int c) const { return st_.column_name(c); }
  std::int64_t id() const { return st_.int64_or_zero(0); }
  Error wrong(int c, const char* what) const {
    return Error::invalid_data(std::string("files row ") + std::to_string(id()) + ": " + std::string(name(c)) +
                               " is not " + what);
  }
  const sqlite::Statement& st_;
  MediaList& list_;
};

// Assigns a column into a field, or returns its error from the enclosing function.
#define LU_READ(field, expr)              \
  do {                                    \
    auto lu_v = (expr);                   \
    if (!lu_v) return fail(lu_v.error()); \
    field = *lu_v;                        \
  } while (0)

Status read_row(const Row& r, MediaList& list, Media& m) {
  LU_READ(m.id, r.int64(0));
  LU_READ(m.source_id, r.int64(1));
  LU_READ(m.source_kind, r.text(2, true));
  std::string_view source_path;
  LU_READ(source_path, r.text(3, true));
  m.root = list.root_of(source_path);
  LU_READ(m.rel, r.text(4));
  LU_READ(m.entry, r.text(5));
  std::int64_t size = 0;
  LU_READ(size, r.int64(6));
  m.size = static_cast<std::uint64_t>(size);
  LU_READ(m.blake3, r.text(7));
  LU_READ(m.kind, r.text(8, true));
  LU_READ(m.ext, r.text(9, true));
  LU_READ(m.width, r.opt_u32(10));
  LU_READ(m.height, r.opt_u32(11));
  LU_READ(m.orientation, r.opt_u32(12));
  LU_READ(m.decode_ok, r.opt_flag(13));
  LU_READ(m.ends_with_eoi, r.opt_flag(14));
  LU_READ(m.payload, r.opt_text(15, true));
  LU_READ(m.phash, r.opt_blob(16));
  LU_READ(m.make, r.opt_text(17, true));
  LU_READ(m.model, r.opt_text(18, true));
  LU_READ(m.best_date, r.opt_text(19));
  LU_READ(m.date_source, r.opt_text(20, true));
  LU_READ(m.exif_dto, r.opt_text(21));
  LU_READ(m.gps, r.opt_geo(22));
  LU_READ(m.burst_id, r.opt_text(25, true));
  LU_READ(m.live_id, r.opt_text(26));
  LU_READ(m.takeout_album, r.opt_text(27, true));
  LU_READ(m.album, r.opt_text(28, true));
  LU_READ(m.folder_name, r.opt_text(29, true));
  LU_READ(m.collection, r.opt_text(30, true));
  LU_READ(m.dev, r.opt_int(31));
  LU_READ(m.inode, r.opt_int(32));
  LU_READ(m.sc_title, r.opt_text(33));
  LU_READ(m.sc_description, r.opt_text(34));
  LU_READ(m.sc_geo, r.opt_geo(35));
  LU_READ(m.has_exif, r.opt_flag(38));
  LU_READ(m.camera_exposure, r.opt_flag(39));
  LU_READ(m.user_comment, r.opt_text(40));
  LU_READ(m.capture_id, r.opt_text(41));
  // The real location: the root joined with rel is the zip itself for a member of a zip
  // source, so a member reads "<zip path>!<member>" and never names the zip twice.
  auto path = sources::join_rel_path(*m.root, m.rel);
  m.display = list.keep(
      library::entry_label(path.native(), m.entry.empty() ? std::nullopt : std::optional<std::string_view>(m.entry)));
  return {};
}
#undef LU_READ

// Room for every file of the job, counted on the job's index: growing a list of
// hundreds of thousands of records step by step would copy them and hold two lists at once.
Result<std::size_t> job_files(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare("SELECT count(*) FROM files WHERE job_id=?1");
  if (!st) return fail(st.error());
  auto n = st->bind(1, job_id).query_int();
  if (!n) return fail(n.error());
  return static_cast<std::size_t>(std::max<std::int64_t>(0, n->value_or(0)));
}

// Appends every row of the prepared statement to the list.
Status read_rows(sqlite::Statement& st, MediaList& list) {
  Row row(st, list);
  return st.each_row([&](sqlite::Statement&) -> Status { return read_row(row, list, list.add()); });
}

// The ids of the sources the job's files name, ordered by the sources' paths as SQLite
// orders texts (bytes, memcmp), each found with one seek in the files' unique index. None
// when that order cannot stand in for ORDER BY s.path: a path that is not a text, or two
// sources of one path (only sources of different jobs can share one). A source id
// without a sources row is left out, as the join leaves its files out.
Result<std::optional<std::vector<std::int64_t>>> sources_by_path(sqlite::Connection& conn, std::int64_t job_id) {
  auto next = conn.prepare("SELECT source_id FROM files WHERE job_id=?1 AND source_id>?2 ORDER BY source_id LIMIT 1");
  if (!next) return fail(next.error());
  auto path = conn.prepare("SELECT path FROM sources WHERE id=?1");
  if (!path) return fail(path.error());
  std::vector<std::pair<std::string, std::int64_t>> found;
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    next->reset();
    auto id = next->bind(1, job_id).bind(2, after).query_int();
    if (!id) return fail(id.error());
    if (!*id) break;
    after = **id;
    path->reset();
    path->bind(1, after);
    auto row = path->step();
    if (!row) return fail(row.error());
    if (!*row) continue;
    if (path->type(0) != sqlite::ColumnType::text) return std::nullopt;
    found.emplace_back(std::string(path->text_view(0).value_or(std::string_view())), after);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && found[i].first == found[i - 1].first) return std::nullopt;
    ids.push_back(found[i].second);
  }
  return ids;
}

// Holds the connection's page cache small while the load streams the job's rows, and
// puts the old size back when it ends. The rows are read about once each, in table
// order; a cache of their pages only doubled the load's peak memory (the system's page
// cache keeps the file warm anyway).
class SmallCache {
 public:
  explicit SmallCache(sqlite::Connection& conn) : conn_(conn) {
    auto st = conn.prepare("PRAGMA cache_size");
    if (!st) return;
    auto size = st->query_int();
    if (!size || !*size) return;
    old_ = **size;
    if (!conn.exec("PRAGMA cache_size = -16384")) old_.reset();
  }
  ~SmallCache() {
    if (old_) (void)conn_.exec(("PRAGMA cache_size = " + std::to_string(*old_)).c_str());
  }
  SmallCache(const SmallCache&) = delete;
  SmallCache& operator=(const SmallCache&) = delete;

 private:
  sqlite::Connection& conn_;
  std::optional<std::int64_t> old_;
};

}  // namespace

Result<MediaList> load_media(sqlite::Connection& conn, std::int64_t job_id) {
  auto room = job_files(conn, job_id);
  if (!room) return fail(room.error());
  auto sources = sources_by_path(conn, job_id);
  if (!sources) return fail(sources.error());
  MediaList list;
  list.reserve(*room);
  SmallCache small(conn);
  // Source by source, each already in order: sorting half a million wide rows in SQLite
  // took most of the load's time and memory.
  auto st = conn.prepare(*sources ? kSourceSql : kJobSql);
  if (!st) return fail(st.error());
  if (!*sources) {
    st->bind(1, job_id);
    if (auto ok = read_rows(*st, list); !ok) return fail(ok.error());
    return list;
  }
  for (std::int64_t source : **sources) {
    st->reset();
    st->bind(1, job_id).bind(2, source);
    if (auto ok = read_rows(*st, list); !ok) return fail(ok.error());
  }
  return list;
}

}  // namespace lu::media
