// The stored plan answered while it is current, and the readers of its rows. Reads only.
#include <limits>

#include "core/base/json_strict.hpp"
#include "core/organize/organize_inputs.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/store/db_memo.hpp"

namespace lu::organize {

namespace {

// What a kept plan was made from: the job's revision and the stamp of the stored rows.
// A plan stored again at the same revision (the build's start refreshes it once the
// library's rows moved its stamp) has another stamp, unless its rows are the same.
struct PlanKey {
  std::uint64_t connection = 0;
  std::int64_t job = 0;
  std::int64_t revision = 0;
  std::string stamp;
  bool operator==(const PlanKey&) const = default;
};

db::RevisionMemo<PlanKey, OrganizePlan>& memo() {
  static db::RevisionMemo<PlanKey, OrganizePlan> m;
  return m;
}

// A samples text that is not a JSON array of integers gives no samples: one damaged row
// must not hide the whole plan.
std::vector<std::int64_t> parse_samples(std::string_view text) {
  std::vector<std::int64_t> out;
  auto doc = json_strict::parse(text, 2);
  if (!doc || !doc->is_array()) return out;
  for (const auto& v : *doc) {
    if (v.is_number_integer()) {
      out.push_back(v.get<std::int64_t>());
    } else if (v.is_number_unsigned() &&
               v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out.push_back(static_cast<std::int64_t>(v.get<std::uint64_t>()));
    } else {
      return {};
    }
  }
  return out;
}

Status unreadable(std::string_view column) {
  return fail(Error::invalid_data("organize_events: unreadable " + std::string(column)));
}

Status read_event_row(const sqlite::Statement& s, OrganizeEvent& ev) {
  auto key = s.text(0), name = s.text(1), start = s.text(3), end = s.text(4), samples = s.text(7), source = s.text(8);
  auto files = s.int64(5), assets = s.int64(6), renamed = s.int64(10);
  if (!key || !name || !start || !end || !samples || !source) return unreadable("text");
  if (!files || !assets || !renamed || *files < 0 || *assets < 0) return unreadable("count");
  ev.key = std::move(*key);
  ev.name = std::move(*name);
  ev.folder = s.text(2);
  ev.start = std::move(*start);
  ev.end = std::move(*end);
  ev.files = static_cast<std::uint64_t>(*files);
  ev.assets = static_cast<std::uint64_t>(*assets);
  ev.samples = parse_samples(*samples);
  ev.source = std::move(*source);
  ev.place = s.text(9);
  ev.renamed = *renamed != 0;
  return {};
}

Result<OrganizePlan> read_stored(db::Connection& conn, std::int64_t job_id) {
  OrganizePlan plan;
  auto events = read_events(conn, job_id);
  if (!events) return fail(events.error());
  plan.events = std::move(*events);
  for (auto [kind, list] : {std::pair{"month", &plan.months}, std::pair{"collection", &plan.collections},
                            std::pair{"undated", &plan.undated}}) {
    auto counts = folder_counts(conn, job_id, kind);
    if (!counts) return fail(counts.error());
    *list = std::move(*counts);
  }
  auto albums = album_counts(conn, job_id);
  if (!albums) return fail(albums.error());
  plan.albums = std::move(*albums);
  auto files = count_plan_files(conn, job_id);
  if (!files) return fail(files.error());
  plan.files = *files;
  return plan;
}

}  // namespace

Result<std::optional<std::string>> stored_stamp(db::Connection& conn, std::int64_t job_id) {
  auto stmt = conn.cached("SELECT stamp FROM organize_runs WHERE job_id=?1");
  if (!stmt) return fail(stmt.error());
  return (*stmt)->bind(1, job_id).query_text();
}

Result<std::vector<OrganizeEvent>> read_events(db::Connection& conn, std::int64_t job_id) {
  auto stmt = conn.cached(
      "SELECT key, name, folder, start_date, end_date, files, assets, samples, source, place, renamed "
      "FROM organize_events WHERE job_id=?1 ORDER BY id");
  if (!stmt) return fail(stmt.error());
  std::vector<OrganizeEvent> events;
  auto done = (*stmt)->bind(1, job_id).each_row([&](sqlite::Statement& s) -> Status {
    return read_event_row(s, events.emplace_back());
  });
  if (!done) return fail(done.error());
  return events;
}

Result<std::vector<FolderCount>> folder_counts(db::Connection& conn, std::int64_t job_id, std::string_view kind) {
  auto stmt = conn.cached(
      "SELECT rtrim(dest, replace(dest, '/', '')) AS d, count(*) FROM organize_files WHERE job_id=?1 AND kind=?2 "
      "GROUP BY d ORDER BY d");
  if (!stmt) return fail(stmt.error());
  std::vector<FolderCount> out;
  auto done = (*stmt)->bind_all(job_id, kind).each_row([&](sqlite::Statement& s) {
    std::string folder = s.text(0).value_or("");
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    out.push_back({std::move(folder), static_cast<std::uint64_t>(s.int64(1).value_or(0))});
  });
  if (!done) return fail(done.error());
  return out;
}

Result<std::vector<AlbumCount>> album_counts(db::Connection& conn, std::int64_t job_id) {
  auto stmt = conn.cached(
      "SELECT name, kind, count(*) FROM organize_albums WHERE job_id=?1 GROUP BY name, kind ORDER BY name, kind");
  if (!stmt) return fail(stmt.error());
  std::vector<AlbumCount> out;
  auto done = (*stmt)->bind(1, job_id).each_row([&](sqlite::Statement& s) {
    out.push_back({s.text(0).value_or(""), s.text(1).value_or(""), static_cast<std::uint64_t>(s.int64(2).value_or(0))});
  });
  if (!done) return fail(done.error());
  return out;
}

Result<std::uint64_t> count_plan_files(db::Connection& conn, std::int64_t job_id) {
  auto stmt = conn.cached("SELECT count(*) FROM organize_files WHERE job_id=?1");
  if (!stmt) return fail(stmt.error());
  auto n = (*stmt)->bind(1, job_id).query_int();
  if (!n) return fail(n.error());
  return static_cast<std::uint64_t>(n->value_or(0));
}

void remember_plan(db::Connection& conn, std::int64_t job_id, const OrganizePlan& plan, std::int64_t revision,
                   const std::string& stamp) {
  memo().keep(PlanKey{conn.serial(), job_id, revision, stamp}, plan);
}

Result<OrganizePlan> load_plan(db::Connection& conn, std::int64_t job_id) {
  auto revision = db::job_revision(conn, job_id);
  if (!revision) return fail(revision.error());
  auto stored = stored_stamp(conn, job_id);
  if (!stored) return fail(stored.error());
  if (*stored) {
    PlanKey key{conn.serial(), job_id, *revision, **stored};
    if (auto kept = memo().find(key)) return *kept;
    auto current = db::derived_current(conn, job_id, db::Derived::plan);
    if (!current) return fail(current.error());
    bool fresh = *current;
    if (!fresh) {
      // Not refreshed since the last write (a database of an older version): the stored
      // rows stand while their stamp does. A stamp that cannot be computed is stale.
      auto now = plan_stamp(conn, job_id);
      fresh = now && *now == **stored;
    }
    if (fresh) {
      auto plan = read_stored(conn, job_id);
      if (plan) memo().keep(key, *plan);
      return plan;
    }
  }
  // The stored plan is stale or missing: the plan as its inputs stand, left unstored.
  return plan_unstored(conn, job_id);
}

}  // namespace lu::organize
