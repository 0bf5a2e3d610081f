// Sources of a job and the facts known about the disks they live on.
#include <sys/stat.h>

#include "core/platform/fs_calls.hpp"
#include "core/store/db.hpp"

namespace lu::db {
namespace {

constexpr SourceKind kAllKinds[] = {SourceKind::folder,         SourceKind::disk,   SourceKind::takeout_zip,
                                    SourceKind::takeout_folder, SourceKind::amazon, SourceKind::icloud};

// NULL and any text other than the two words come back as nothing known, so is_spinning then falls
// to the seek time.
std::optional<DiskMedium> medium_of(const std::optional<std::string>& text) {
  if (text == "hdd") return DiskMedium::hdd;
  if (text == "ssd") return DiskMedium::ssd;
  return std::nullopt;
}

std::optional<DiskOrigin> origin_of(const std::optional<std::string>& text) {
  if (text == "os") return DiskOrigin::os;
  if (text == "probe") return DiskOrigin::probe;
  return std::nullopt;
}

// A known medium decides alone; without one, a seek time above 2 ms means a spinning disk.
bool is_spinning(const DiskFacts& f) {
  // An ssd with a seek time of 9.0 ms is still not spinning. With no medium, 2.0 ms gives false
  // and 2.1 ms gives true; with neither fact the answer is false.
  if (f.medium) return *f.medium == DiskMedium::hdd;
  return f.seek_ms && *f.seek_ms > 2.0;
}

}  // namespace

// These words are what the kind column holds. Changing one makes rows already written unreadable
// to parse_source_kind, and list_sources then shows them as folders.
std::string_view source_kind_word(SourceKind k) {
  switch (k) {
    case SourceKind::folder: return "folder";
    case SourceKind::disk: return "disk";
    case SourceKind::takeout_zip: return "takeout_zip";
    case SourceKind::takeout_folder: return "takeout_folder";
    case SourceKind::amazon: return "amazon";
    case SourceKind::icloud: return "icloud";
  }
  return "folder";
}

std::optional<SourceKind> parse_source_kind(std::string_view text) {
  // Compares against source_kind_word itself, so the two directions cannot drift apart; a kind
  // left out of kAllKinds could be written but not parsed.
  for (SourceKind k : kAllKinds)
    if (source_kind_word(k) == text) return k;
  return std::nullopt;
}

std::string_view disk_medium_word(DiskMedium m) { return m == DiskMedium::hdd ? "hdd" : "ssd"; }
std::string_view disk_origin_word(DiskOrigin o) { return o == DiskOrigin::os ? "os" : "probe"; }

Result<std::vector<SourceRow>> list_sources(Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare("SELECT id, kind, path, read_only FROM sources WHERE job_id=?1 ORDER BY id");
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  std::vector<SourceRow> rows;
  auto read = st->each_row([&](sqlite::Statement& s) {
    SourceRow row;
    row.id = s.int64(0).value_or(0);
    // An unknown or NULL word becomes a folder rather than failing the whole list.
    row.kind = parse_source_kind(s.text(1).value_or("")).value_or(SourceKind::folder);
    row.path = s.text(2).value_or("");
    row.read_only = s.int64(3).value_or(0) != 0;
    rows.push_back(std::move(row));
  });
  if (!read) return fail(std::move(read.error()));
  return rows;
}

// For a regular file the answer is the folder that holds it, so /a/b.zip gives /a. A directory, a
// missing path or a failed stat gives the path back unchanged.
std::string source_folder(const std::string& source_path) {
  struct stat sb {};
  // c_str() would stop at the NUL and stat would look at a different, shorter path.
  if (source_path.find('\0') != std::string::npos) return source_path;
  if (platform::sys::stat(source_path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return source_path;
  return std::filesystem::path(source_path).parent_path().native();
}

Status set_seek_ms(Connection& conn, std::int64_t source_id, double seek_ms) {
  auto st = conn.prepare("UPDATE sources SET seek_ms=?2 WHERE id=?1");
  if (!st) return fail(std::move(st.error()));
  return st->bind_all(source_id, seek_ms).run();
}

// The three columns are overwritten together, so this medium does not end up beside the origin or
// bus of an earlier finding; seek_ms is left alone.
Status set_disk_facts(Connection& conn, std::int64_t source_id, DiskMedium medium, DiskOrigin origin,
                      const std::optional<std::string>& bus) {
  auto st = conn.prepare("UPDATE sources SET disk_medium=?2, disk_origin=?3, disk_bus=?4 WHERE id=?1");
  if (!st) return fail(std::move(st.error()));
  return st->bind_all(source_id, disk_medium_word(medium), disk_origin_word(origin), bus).run();
}

// A source with neither a medium nor a seek time has no entry, so callers must take a missing id
// as unknown.
Result<std::map<std::int64_t, DiskFacts>> load_disk_facts(Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(
      "SELECT id, disk_medium, disk_origin, seek_ms, disk_bus FROM sources "
      "WHERE job_id=?1 AND (disk_medium IS NOT NULL OR seek_ms IS NOT NULL)");
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  std::map<std::int64_t, DiskFacts> facts;
  auto read = st->each_row([&](sqlite::Statement& s) {
    facts[s.int64(0).value_or(0)] = DiskFacts{medium_of(s.text(1)), origin_of(s.text(2)), s.real(3), s.text(4)};
  });
  if (!read) return fail(std::move(read.error()));
  return facts;
}

Result<std::map<std::int64_t, bool>> disk_facts_by_path(Connection& conn, std::int64_t job_id) {
  auto facts = load_disk_facts(conn, job_id);
  if (!facts) return fail(std::move(facts.error()));
  std::map<std::int64_t, bool> spinning;
  // Ids missing from the loaded facts stay missing here: no entry means nothing is known, which is
  // not the same as false.
  for (const auto& [id, f] : *facts) spinning[id] = is_spinning(f);
  return spinning;
}

}  // namespace lu::db
