/*
 * Turns stored group and member rows into the structures the listings show. group_members runs one
 * member query per group, read_member checks and converts each row, and asset_files adds the paths
 * of the other files in the member's asset. Columns are read by position, so the select lists and
 * the index numbers in the readers must change together. Every column passes through a typed
 * reader, and a value of the wrong type becomes an error that ends the call.
 */
#include "core/analysis/analysis_results.hpp"

#include <fmt/format.h>

#include "core/source/sources.hpp"
#include "core/source/takeout.hpp"

namespace lu::analysis {

namespace {

// The column-type refusal of the database layer, naming the column.
Error column_type_error(const sqlite::Statement& st, int col, const char* wanted) {
  const std::string_view name = st.column_name(col);
  return Error{ErrorKind::other, fmt::format("Invalid column type at index {} ({}): expected {}", col,
                                             name.empty() ? "?" : name, wanted)};
}

bool is_type(const sqlite::Statement& st, int col, sqlite::ColumnType type) { return st.type(col) == type; }

// SQLite can hold a value of another type than the column declares, so the type is tested before
// the value is taken. NULL fails here as well; the opt_ readers are the ones that accept it.
Result<std::int64_t> need_int(const sqlite::Statement& st, int col) {
  if (!is_type(st, col, sqlite::ColumnType::integer)) return fail(column_type_error(st, col, "INTEGER"));
  return *st.int64(col);
}
Result<std::optional<std::int64_t>> opt_int(const sqlite::Statement& st, int col) {
  if (st.is_null(col)) return std::optional<std::int64_t>();
  if (!is_type(st, col, sqlite::ColumnType::integer)) return fail(column_type_error(st, col, "INTEGER or NULL"));
  return st.int64(col);
}
Result<std::string> need_text(const sqlite::Statement& st, int col) {
  if (!is_type(st, col, sqlite::ColumnType::text)) return fail(column_type_error(st, col, "TEXT"));
  return *st.text(col);
}
Result<std::optional<std::string>> opt_text(const sqlite::Statement& st, int col) {
  if (st.is_null(col)) return std::optional<std::string>();
  if (!is_type(st, col, sqlite::ColumnType::text)) return fail(column_type_error(st, col, "TEXT or NULL"));
  return st.text(col);
}
Result<std::optional<double>> opt_real(const sqlite::Statement& st, int col) {
  if (st.is_null(col)) return std::optional<double>();
  // Whole numbers are accepted too, since SQLite may hand back a real quantity as an integer: a
  // stored 3 reads as 3.0.
  if (!is_type(st, col, sqlite::ColumnType::integer) && !is_type(st, col, sqlite::ColumnType::real))
    return fail(column_type_error(st, col, "REAL or NULL"));
  return st.real(col);
}
Result<std::optional<std::uint32_t>> opt_u32(const sqlite::Statement& st, int col) {
  auto v = opt_int(st, col);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<std::uint32_t>();
  // Without the range test the cast would wrap silently: -1 would become 4294967295 and 4294967296
  // would become 0.
  if (**v < 0 || **v > 4294967295LL) return fail(column_type_error(st, col, "INTEGER in 0..4294967295"));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**v));
}

// Declares `var` in the surrounding scope and returns from the enclosing function or lambda on
// error. It expands to two statements, so it cannot stand as the unbraced body of an if. `var`
// holds the Result, so `*var` on an opt_ reader is still an optional.
#define LU_TRY(var, expr)                  \
  auto var = (expr);                       \
  if (!var) return fail(var.error());

// For a zip member the entry's name counts, not the archive's: "Photos/x.jpg" inside a.zip gives
// x.jpg.
std::string_view own_name(std::string_view rel_path, std::string_view zip_entry) {
  std::string_view whole = zip_entry.empty() ? rel_path : zip_entry;
  auto slash = whole.rfind('/');
  return slash == std::string_view::npos ? whole : whole.substr(slash + 1);
}

// The left joins keep members that have no asset or no ledger entry, with NULL in those columns,
// while a member whose file or source row is gone drops out. read_member relies on this column
// order, 0 for file_id to 21 for outcome.
constexpr const char* kMembersSql =
    "SELECT m.file_id, m.asset_id, a.kind, s.path, f.rel_path, f.zip_entry, s.kind, f.size, f.width, f.height, "
    "f.best_date, f.date_source, f.decode_ok, f.ends_with_eoi, f.embedded_payload, f.gps_lat, m.is_keeper, "
    "m.verdict, m.tile_max, m.mean_diff, m.detail, l.outcome "
    "FROM analysis_members m JOIN files f ON f.id=m.file_id JOIN sources s ON s.id=f.source_id "
    "LEFT JOIN assets a ON a.id=m.asset_id LEFT JOIN ledger l ON l.file_id=f.id "
    "WHERE m.group_id=?1 ORDER BY m.is_keeper DESC, m.rowid";

// The second parameter removes the member itself, so only its companions are listed.
constexpr const char* kAssetFilesSql =
    "SELECT s.path, s.kind, f.rel_path, f.zip_entry FROM files f JOIN sources s ON s.id=f.source_id "
    "WHERE f.asset_id=?1 AND f.id<>?2 ORDER BY f.rel_path, f.zip_entry";

// The member of the statement's current row; `asset_files` is filled by the caller.
Result<GroupMember> read_member(const sqlite::Statement& st, const AnalysisGroup& group, SourceRoots& roots) {
  GroupMember m;
  LU_TRY(file_id, need_int(st, 0));
  LU_TRY(asset_id, opt_int(st, 1));
  LU_TRY(asset_kind, opt_text(st, 2));
  LU_TRY(source_path, need_text(st, 3));
  LU_TRY(rel_path, need_text(st, 4));
  LU_TRY(zip_entry, need_text(st, 5));
  LU_TRY(source_kind, need_text(st, 6));
  LU_TRY(size, need_int(st, 7));
  LU_TRY(width, opt_u32(st, 8));
  LU_TRY(height, opt_u32(st, 9));
  LU_TRY(date, opt_text(st, 10));
  LU_TRY(date_source, opt_text(st, 11));
  LU_TRY(decode_ok, opt_int(st, 12));
  LU_TRY(ends_with_eoi, opt_int(st, 13));
  LU_TRY(payload, opt_text(st, 14));
  LU_TRY(gps_lat, opt_real(st, 15));
  LU_TRY(is_keeper, need_int(st, 16));
  LU_TRY(verdict, opt_text(st, 17));
  LU_TRY(tile_max, opt_real(st, 18));
  LU_TRY(mean_diff, opt_real(st, 19));
  LU_TRY(detail, opt_text(st, 20));
  LU_TRY(outcome, opt_text(st, 21));
  m.file_id = *file_id;
  m.asset_id = *asset_id;
  m.asset_kind = *asset_kind;
  m.path = display_path(roots.root(*source_path, *source_kind), *rel_path, *zip_entry);
  m.source_kind = *source_kind;
  m.size = *size;
  m.width = *width;
  m.height = *height;
  m.date = *date;
  m.date_source = *date_source;
  // The latitude serves only as a sign that a position exists; its value is not passed on.
  m.flags = member_flags(*decode_ok, *ends_with_eoi, *payload, gps_lat->has_value(), *rel_path, *zip_entry);
  m.is_keeper = *is_keeper != 0;
  if (m.is_keeper) m.keeper_reason = group.keeper_reason;
  // A verdict word that names no class leaves the verdict empty instead of failing the row.
  if (*verdict) m.verdict = class_from_str(**verdict);
  m.tile_max = *tile_max;
  m.mean_diff = *mean_diff;
  m.detail = *detail;
  m.outcome = *outcome;
  return m;
}

Result<std::vector<std::string>> asset_files(sqlite::Statement& st, std::int64_t asset, std::int64_t file,
                                             SourceRoots& roots) {
  // The same prepared statement serves every member, and SQLite refuses new bindings on a
  // statement that is still mid-run, so it is reset first.
  st.reset();
  st.bind_all(asset, file);
  std::vector<std::string> paths;
  auto read = st.each_row([&](sqlite::Statement& row) -> Status {
    LU_TRY(source_path, need_text(row, 0));
    LU_TRY(source_kind, need_text(row, 1));
    LU_TRY(rel_path, need_text(row, 2));
    LU_TRY(zip_entry, need_text(row, 3));
    paths.push_back(display_path(roots.root(*source_path, *source_kind), *rel_path, *zip_entry));
    return {};
  });
  if (!read) return fail(read.error());
  return paths;
}

}  // namespace

// The indexes follow the column order of kGroupRowSelect. The class stays a plain word here, which
// lets group_members skip an unknown one without failing the read.
Result<GroupRow> read_group_row(const sqlite::Statement& st) {
  GroupRow row;
  LU_TRY(id, need_int(st, 0));
  LU_TRY(keeper, opt_int(st, 1));
  LU_TRY(reason, opt_text(st, 2));
  LU_TRY(is_auto, need_int(st, 3));
  LU_TRY(files, need_int(st, 4));
  LU_TRY(bytes, need_int(st, 5));
  LU_TRY(cls, need_text(st, 6));
  row.id = *id;
  row.keeper_file_id = *keeper;
  row.keeper_reason = *reason;
  row.is_auto = *is_auto != 0;
  row.files = static_cast<std::uint64_t>(*files);
  row.bytes = static_cast<std::uint64_t>(*bytes);
  row.cls = std::move(*cls);
  return row;
}

std::string display_path(const std::string& root, std::string_view rel_path, std::string_view zip_entry) {
  std::string joined = sources::join_rel_path(root, rel_path).native();
  if (!zip_entry.empty()) {
    joined += '!';
    joined += zip_entry;
  }
  // The conversion comes last, so the path is joined from its original bytes and only the finished
  // text loses what is not valid UTF-8.
  return lossy_utf8(joined);
}

std::vector<std::string> member_flags(std::optional<std::int64_t> decode_ok, std::optional<std::int64_t> ends_with_eoi,
                                      const std::optional<std::string>& payload, bool has_gps,
                                      std::string_view rel_path, std::string_view zip_entry) {
  std::vector<std::string> flags;
  // An absent value is not equal to 0, so a file whose decode or end marker was never recorded is
  // not flagged.
  if (decode_ok == 0 || ends_with_eoi == 0) flags.emplace_back("truncated");
  if (payload) {
    // Splits like payload_kinds but keeps the order of the text and any repeats: "mpf,gps,mpf"
    // gives mpf, gps, mpf.
    std::string_view rest = *payload;
    while (true) {
      auto comma = rest.find(',');
      std::string_view element = rest.substr(0, comma);
      if (!element.empty()) flags.emplace_back(element.substr(0, element.find(':')));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (has_gps) flags.emplace_back("gps");
  if (takeout::unedited_name(own_name(rel_path, zip_entry))) flags.emplace_back("edited");
  return flags;
}

// Both statements are prepared once and reused for all groups. They have to be separate, because
// the asset query runs while the member query is still stepping through its rows.
Result<std::vector<AnalysisGroup>> group_members(sqlite::Connection& conn, std::vector<GroupRow> rows,
                                                 SourceRoots& roots) {
  auto members = conn.prepare(kMembersSql);
  if (!members) return fail(members.error());
  auto assets = conn.prepare(kAssetFilesSql);
  if (!assets) return fail(assets.error());
  std::vector<AnalysisGroup> groups;
  for (GroupRow& row : rows) {
    auto cls = class_from_str(row.cls);
    if (!cls) continue;
    // The group is built before its members are read, since read_member copies the keeper's reason
    // from it. The reason has been moved out of `row` by then; the id used for the binding below
    // is untouched.
    AnalysisGroup g{row.id, *cls, row.is_auto, row.keeper_file_id, std::move(row.keeper_reason), row.files, row.bytes, {}};
    members->reset();
    members->bind(1, row.id);
    auto read = members->each_row([&](sqlite::Statement& st) -> Status {
      auto member = read_member(st, g, roots);
      if (!member) return fail(member.error());
      if (member->asset_id) {
        // Runs only for members with an asset; the others keep an empty list.
        auto paths = asset_files(*assets, *member->asset_id, member->file_id, roots);
        if (!paths) return fail(paths.error());
        member->asset_files = std::move(*paths);
      }
      g.members.push_back(std::move(*member));
      return {};
    });
    if (!read) return fail(read.error());
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace lu::analysis
