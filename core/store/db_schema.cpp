// Every statement here is constant text: the schema never takes a value from outside.
// A column added by a later step stands after the earlier columns of its table, so the
// final column order of each table is its base (or creating) order, then the added
// columns in step order.
#include "core/store/db_schema.hpp"

#include <span>
#include <string>

namespace lu::db {
namespace {

// ---- base batch ----

constexpr const char* kBase[] = {
    "CREATE TABLE IF NOT EXISTS jobs ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " created_at INTEGER NOT NULL)",

    "CREATE TABLE IF NOT EXISTS sources ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL REFERENCES jobs(id),"
    " kind TEXT NOT NULL,"
    " path TEXT NOT NULL,"
    " read_only INTEGER NOT NULL DEFAULT 0,"
    " placeholder_count INTEGER NOT NULL DEFAULT 0,"
    " package_count INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(job_id, path))",

    "CREATE TABLE IF NOT EXISTS files ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " source_id INTEGER NOT NULL REFERENCES sources(id),"
    " rel_path TEXT NOT NULL,"
    " zip_entry TEXT NOT NULL DEFAULT '',"
    " size INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL,"
    " blake3 TEXT,"
    " kind TEXT NOT NULL,"
    " ext TEXT NOT NULL,"
    " best_date TEXT,"
    " date_source TEXT,"
    " date_confidence REAL,"
    " date_is_utc INTEGER,"
    " tz_offset_min INTEGER,"
    " raw_dates TEXT,"
    " exif_dto TEXT,"
    " exif_digitized TEXT,"
    " exif_tz_min INTEGER,"
    " qt_date TEXT,"
    " qt_tz_min INTEGER,"
    " is_scan INTEGER NOT NULL DEFAULT 0,"
    " make TEXT,"
    " model TEXT,"
    " serial TEXT,"
    " gps_lat REAL,"
    " gps_lon REAL,"
    " gps_alt REAL,"
    " width INTEGER,"
    " height INTEGER,"
    " orientation INTEGER,"
    " burst_id TEXT,"
    " live_photo_id TEXT,"
    " decode_ok INTEGER,"
    " ends_with_eoi INTEGER,"
    " embedded_payload TEXT,"
    " phash BLOB,"
    " is_placeholder INTEGER NOT NULL DEFAULT 0,"
    " is_package INTEGER NOT NULL DEFAULT 0,"
    " takeout_album TEXT,"
    " album TEXT,"
    " folder_name TEXT,"
    " collection TEXT,"
    " sidecar_id INTEGER,"
    " sidecar_rule TEXT,"
    " error TEXT,"
    " UNIQUE(job_id, source_id, rel_path, zip_entry))",

    "CREATE INDEX IF NOT EXISTS files_blake3 ON files(job_id, blake3)",

    "CREATE TABLE IF NOT EXISTS sidecars ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " file_id INTEGER NOT NULL UNIQUE REFERENCES files(id),"
    " album_dir TEXT NOT NULL,"
    " json_name TEXT NOT NULL,"
    " title TEXT,"
    " photo_taken_ts INTEGER,"
    " geo_lat REAL,"
    " geo_lon REAL,"
    " geo_alt REAL,"
    " album_title TEXT,"
    " matched_file_id INTEGER,"
    " match_rule TEXT)",

    "CREATE TABLE IF NOT EXISTS ledger ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " file_id INTEGER NOT NULL UNIQUE REFERENCES files(id),"
    " outcome TEXT NOT NULL,"
    " reason TEXT,"
    " target_file_id INTEGER,"
    " target_path TEXT)",
};

// ---- migration steps ----

constexpr const char* kStep1[] = {
    "CREATE TABLE IF NOT EXISTS library_files ("
    " file_id INTEGER PRIMARY KEY REFERENCES files(id),"
    " job_id INTEGER NOT NULL,"
    " dest_path TEXT NOT NULL,"
    " blake3 TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " UNIQUE(job_id, dest_path))",
};

constexpr const char* kStep2[] = {
    "ALTER TABLE files ADD COLUMN dev INTEGER",
    "ALTER TABLE files ADD COLUMN inode INTEGER",
    "ALTER TABLE files ADD COLUMN asset_id INTEGER",
    "ALTER TABLE sidecars ADD COLUMN description TEXT",
    "CREATE TABLE IF NOT EXISTS assets ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " primary_file_id INTEGER NOT NULL,"
    " rule TEXT NOT NULL,"
    " members INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS assets_job ON assets(job_id)",
    "CREATE INDEX IF NOT EXISTS files_asset ON files(asset_id)",
    "CREATE TABLE IF NOT EXISTS analysis_groups ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " class TEXT NOT NULL,"
    " keeper_file_id INTEGER,"
    " keeper_reason TEXT,"
    " auto INTEGER NOT NULL,"
    " files INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS analysis_groups_class ON analysis_groups(job_id, class, id)",
    "CREATE TABLE IF NOT EXISTS analysis_members ("
    " group_id INTEGER NOT NULL,"
    " job_id INTEGER NOT NULL,"
    " file_id INTEGER NOT NULL,"
    " asset_id INTEGER,"
    " is_keeper INTEGER NOT NULL,"
    " verdict TEXT,"
    " tile_max REAL,"
    " mean_diff REAL,"
    " detail TEXT,"
    " PRIMARY KEY(group_id, file_id))",
    "CREATE INDEX IF NOT EXISTS analysis_members_file ON analysis_members(file_id)",
    "CREATE TABLE IF NOT EXISTS merge_plan ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " keeper_file_id INTEGER NOT NULL,"
    " field TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " source_file_id INTEGER NOT NULL,"
    " source TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS merge_plan_keeper ON merge_plan(job_id, keeper_file_id)",
    "CREATE TABLE IF NOT EXISTS analysis_runs ("
    " job_id INTEGER PRIMARY KEY,"
    " finished_at INTEGER NOT NULL,"
    " summary TEXT NOT NULL)",
};

constexpr const char* kStep3[] = {
    "CREATE TABLE IF NOT EXISTS review_decisions ("
    " job_id INTEGER NOT NULL,"
    " group_id INTEGER NOT NULL,"
    " keeper_file_id INTEGER,"
    " saved_file_ids TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " decided_at INTEGER NOT NULL,"
    " PRIMARY KEY(job_id, group_id))",
    "CREATE TABLE IF NOT EXISTS settings ("
    " job_id INTEGER NOT NULL,"
    " key TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " PRIMARY KEY(job_id, key))",
    "CREATE TABLE IF NOT EXISTS apply_runs ("
    " job_id INTEGER PRIMARY KEY,"
    " library TEXT NOT NULL,"
    " state TEXT NOT NULL,"
    " phase TEXT NOT NULL,"
    " started_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL,"
    " elapsed_secs REAL NOT NULL DEFAULT 0,"
    " error TEXT,"
    " receipt TEXT)",
    "CREATE TABLE IF NOT EXISTS apply_set_aside ("
    " file_id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " primary_file_id INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS apply_set_aside_job ON apply_set_aside(job_id, primary_file_id)",
    "CREATE TABLE IF NOT EXISTS library_verified ("
    " file_id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " ok INTEGER NOT NULL,"
    " detail TEXT)",
};

constexpr const char* kStep4[] = {
    "ALTER TABLE library_verified ADD COLUMN sha256 TEXT",
};

constexpr const char* kStep5[] = {
    "CREATE TABLE IF NOT EXISTS game_feedback ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " group_id INTEGER NOT NULL,"
    " class TEXT,"
    " file_ids TEXT NOT NULL,"
    " blake3s TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " created_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS game_feedback_job ON game_feedback(job_id, group_id)",
    "CREATE TABLE IF NOT EXISTS date_suggestions ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " file_id INTEGER NOT NULL,"
    " blake3 TEXT,"
    " year INTEGER NOT NULL,"
    " source TEXT NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " UNIQUE(job_id, file_id, source))",
};

constexpr const char* kStep6[] = {
    "CREATE TABLE IF NOT EXISTS organize_runs ("
    " job_id INTEGER PRIMARY KEY,"
    " stamp TEXT NOT NULL,"
    " created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS organize_events ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " key TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " folder TEXT,"
    " start_date TEXT NOT NULL,"
    " end_date TEXT NOT NULL,"
    " files INTEGER NOT NULL,"
    " assets INTEGER NOT NULL,"
    " samples TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " place TEXT,"
    " renamed INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(job_id, key))",
    "CREATE TABLE IF NOT EXISTS organize_files ("
    " file_id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " dest TEXT NOT NULL,"
    " event_id INTEGER,"
    " kind TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS organize_files_job ON organize_files(job_id, kind)",
    "CREATE TABLE IF NOT EXISTS organize_albums ("
    " job_id INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " file_id INTEGER NOT NULL,"
    " PRIMARY KEY(job_id, name, kind, file_id))",
    "CREATE TABLE IF NOT EXISTS organize_renames ("
    " job_id INTEGER NOT NULL,"
    " key TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " PRIMARY KEY(job_id, key))",
};

constexpr const char* kStep7[] = {
    "ALTER TABLE date_suggestions ADD COLUMN status TEXT NOT NULL DEFAULT 'pending'",
    "ALTER TABLE date_suggestions ADD COLUMN month INTEGER",
    "ALTER TABLE date_suggestions ADD COLUMN decided_at INTEGER",
    "CREATE TABLE IF NOT EXISTS folder_date_suggestions ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " folder TEXT NOT NULL,"
    " year INTEGER NOT NULL,"
    " month INTEGER,"
    " status TEXT NOT NULL DEFAULT 'pending',"
    " created_at INTEGER NOT NULL,"
    " decided_at INTEGER,"
    " UNIQUE(job_id, folder))",
    "CREATE TABLE IF NOT EXISTS folder_date_files ("
    " suggestion_id INTEGER NOT NULL,"
    " file_id INTEGER NOT NULL,"
    " PRIMARY KEY(suggestion_id, file_id))",
    "CREATE TABLE IF NOT EXISTS clock_offsets ("
    " job_id INTEGER NOT NULL,"
    " body_key TEXT NOT NULL,"
    " make TEXT,"
    " model TEXT,"
    " serial TEXT,"
    " offset_seconds INTEGER NOT NULL,"
    " support INTEGER NOT NULL,"
    " files INTEGER NOT NULL,"
    " status TEXT NOT NULL,"
    " updated_at INTEGER NOT NULL,"
    " PRIMARY KEY(job_id, body_key))",
    "CREATE TABLE IF NOT EXISTS date_effective ("
    " file_id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " date TEXT,"
    " tz_offset_min INTEGER,"
    " tz_source TEXT,"
    " precision TEXT NOT NULL,"
    " fixes TEXT NOT NULL,"
    " gps_lat REAL,"
    " gps_lon REAL,"
    " gps_alt REAL,"
    " gps_from TEXT,"
    " caption TEXT,"
    " title TEXT,"
    " body_key TEXT)",
    "CREATE INDEX IF NOT EXISTS date_effective_job ON date_effective(job_id)",
    "CREATE TABLE IF NOT EXISTS metadata_enriched ("
    " file_id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " method TEXT NOT NULL,"
    " fields TEXT NOT NULL,"
    " identity TEXT NOT NULL,"
    " source_blake3 TEXT NOT NULL,"
    " library_blake3 TEXT NOT NULL,"
    " head_path TEXT,"
    " sidecar_path TEXT,"
    " at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS library_extras ("
    " job_id INTEGER NOT NULL,"
    " dest_path TEXT NOT NULL,"
    " file_id INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " blake3 TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " verified INTEGER NOT NULL DEFAULT 0,"
    " sha256 TEXT,"
    " PRIMARY KEY(job_id, dest_path))",
};

constexpr const char* kStep8[] = {
    "CREATE TABLE IF NOT EXISTS ai_name_cache ("
    " hash TEXT PRIMARY KEY,"
    " what TEXT NOT NULL,"
    " created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS ai_name_suggestions ("
    " job_id INTEGER NOT NULL,"
    " key TEXT NOT NULL,"
    " what TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " folder TEXT NOT NULL,"
    " sheet_hash TEXT NOT NULL,"
    " status TEXT NOT NULL,"
    " final_name TEXT,"
    " created_at INTEGER NOT NULL,"
    " decided_at INTEGER,"
    " PRIMARY KEY(job_id, key))",
};

constexpr const char* kStep9[] = {
    "ALTER TABLE files ADD COLUMN has_exif INTEGER",
    "ALTER TABLE files ADD COLUMN camera_exposure INTEGER",
    "ALTER TABLE files ADD COLUMN user_comment TEXT",
};

constexpr const char* kStep10[] = {"ALTER TABLE files ADD COLUMN light_key TEXT"};
constexpr const char* kStep11[] = {"ALTER TABLE sources ADD COLUMN seek_ms REAL"};
constexpr const char* kStep12[] = {"ALTER TABLE files ADD COLUMN pixel_digest BLOB"};

constexpr const char* kStep13[] = {
    "ALTER TABLE sources ADD COLUMN disk_medium TEXT",
    "ALTER TABLE sources ADD COLUMN disk_origin TEXT",
    "ALTER TABLE sources ADD COLUMN disk_bus TEXT",
};

constexpr const char* kStep14[] = {
    "ALTER TABLE files ADD COLUMN signature BLOB",
    "ALTER TABLE files ADD COLUMN capture_id TEXT",
};

constexpr const char* kStep15[] = {
    "CREATE TABLE IF NOT EXISTS analysis_work ("
    " job_id INTEGER NOT NULL,"
    " cluster INTEGER NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " work BLOB NOT NULL,"
    " PRIMARY KEY (job_id, cluster))",
};

// A group member's identity (content key and location) lets a person's decision outlive
// the rescan that writes the file rows anew.
constexpr const char* kStep16[] = {"ALTER TABLE analysis_members ADD COLUMN identity TEXT"};

// The files of one event, read for each event's contact sheet and rename.
constexpr const char* kStep17[] = {
    "CREATE INDEX IF NOT EXISTS organize_files_event ON organize_files(event_id)",
};

// What the safe-to-erase gate and the cloud proof count: every file's source and
// package flag and every ledger outcome without reading the rows, the files that point
// at a file, and the sidecars matched to a file.
constexpr const char* kStep18[] = {
    "CREATE INDEX IF NOT EXISTS files_job_source ON files(job_id, source_id, is_package)",
    "CREATE INDEX IF NOT EXISTS ledger_outcomes ON ledger(file_id, outcome, target_file_id)",
    "CREATE INDEX IF NOT EXISTS ledger_target ON ledger(target_file_id)",
    "CREATE INDEX IF NOT EXISTS sidecars_matched ON sidecars(matched_file_id)",
};

// The rule run that first decided a group, so that undoing a class rule reopens exactly
// the groups it decided, also those a person changed after it.
constexpr const char* kStep19[] = {"ALTER TABLE review_decisions ADD COLUMN rule_run INTEGER"};

// The gate's census reads the ids of every library copy and the ledger rows that are
// not plain keeps; these two narrow indexes hold exactly that, a fraction of the pages of
// the table or of the wider indexes.
constexpr const char* kStep20[] = {
    "CREATE INDEX IF NOT EXISTS library_files_job ON library_files(job_id)",
    "CREATE INDEX IF NOT EXISTS ledger_not_kept ON ledger(file_id, outcome, target_file_id) WHERE outcome<>'kept'",
};

// The cloud proof reads, for every file of a cloud export, the facts it classifies by
// (kind, size, album, date), the source of each file a ledger row points from, and the
// source of each file the export's files reach; from the wide file rows that is a page
// per few files, from these indexes a page per hundred. The wider ledger_target covers
// the files that point at a file. The gate's census reads the kept ledger ids apart from
// the other rows (ledger_not_kept), together the whole ledger in fewer pages than the
// index of every file id.
constexpr const char* kStep21[] = {
    "CREATE INDEX IF NOT EXISTS ledger_kept ON ledger(file_id) WHERE outcome='kept'",
    "CREATE INDEX IF NOT EXISTS files_source_facts ON files(job_id, source_id, id, kind, size, album, best_date)",
    "CREATE INDEX IF NOT EXISTS files_job_id ON files(job_id, id, source_id)",
    "DROP INDEX IF EXISTS ledger_target",
    "CREATE INDEX IF NOT EXISTS ledger_target ON ledger(target_file_id, file_id)",
};

// The analysis's run state gets a table of its own, owned by the analysis (it was the
// job's setting "analysis_state"). A state an earlier run left is moved, so a run cut
// short before this step still runs again at the next launch; the setting held no other
// word that meant anything, and it goes.
constexpr const char* kStep22[] = {
    "CREATE TABLE IF NOT EXISTS analysis_state ("
    " job_id INTEGER PRIMARY KEY,"
    " state TEXT NOT NULL CHECK (state IN ('running', 'cancelled')))",
    "INSERT INTO analysis_state(job_id, state) SELECT job_id, value FROM settings"
    " WHERE key='analysis_state' AND value IN ('running', 'cancelled')",
    "DELETE FROM settings WHERE key='analysis_state'",
};

// The histories of the library's read-backs and of its second copies, which the gate
// reads. Made on first use before this step, so a file may hold them already, with rows:
// IF NOT EXISTS keeps those as they are (their columns were the same).
constexpr const char* kStep23[] = {
    "CREATE TABLE IF NOT EXISTS verify_runs ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " library TEXT NOT NULL,"
    " at INTEGER NOT NULL,"        // unix seconds, when the read-back finished
    " manifest TEXT NOT NULL,"     // which manifest files were used
    " listed INTEGER NOT NULL,"
    " ok INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL,"
    " missing INTEGER NOT NULL,"
    " mismatched INTEGER NOT NULL,"
    " unreadable INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS verify_runs_job ON verify_runs(job_id, id)",
    "CREATE TABLE IF NOT EXISTS backup_runs ("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"                  // create | verify
    " path TEXT NOT NULL,"                  // the backup folder, resolved
    " library TEXT NOT NULL,"
    " started_at INTEGER NOT NULL,"
    " finished_at INTEGER NOT NULL,"
    " files INTEGER NOT NULL,"              // files the library manifest lists (plus proof files on create)
    " bytes INTEGER NOT NULL,"              // bytes of the files found good in the backup
    " ok_files INTEGER NOT NULL,"
    " copied INTEGER NOT NULL,"
    " already_there INTEGER NOT NULL,"
    " missing INTEGER NOT NULL,"
    " mismatched INTEGER NOT NULL,"
    " conflicts INTEGER NOT NULL,"
    " unreadable INTEGER NOT NULL,"
    " result TEXT NOT NULL,"                // ok | failed | cancelled
    " same_volume INTEGER NOT NULL,"
    " manifest_fingerprint TEXT NOT NULL,"  // BLAKE3 of the library's manifest-sha256.txt at the time
    " detail TEXT NOT NULL)",               // JSON list of the first problems
    "CREATE INDEX IF NOT EXISTS backup_runs_job ON backup_runs(job_id, id)",
};

// Whether the library build of a job has started: set by the build in the transaction
// that makes its apply_runs row, and never cleared, as that row is never deleted. The
// steps before the library build (review, organize renames, date repair) refuse once it
// is set; they come before the build in the engine's order and so ask the store, not
// the build's table. A file made before this step gets the fact from the rows it holds.
constexpr const char* kStep24[] = {
    "ALTER TABLE jobs ADD COLUMN build_started INTEGER NOT NULL DEFAULT 0",
    "UPDATE jobs SET build_started=1 WHERE id IN (SELECT job_id FROM apply_runs)",
};

// The job's revision: raised in the transaction of every write a derived row or the
// organize plan depends on (a person's decision, a rescan, the analysis save), so that
// reads only read. dates_revision and plan_revision are the revisions the effective
// dates and the stored plan were last made at; NULL (every file made before this step)
// is "never", which the next refresh (at the latest the build's start) makes current.
constexpr const char* kStep25[] = {
    "ALTER TABLE jobs ADD COLUMN revision INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE jobs ADD COLUMN dates_revision INTEGER",
    "ALTER TABLE jobs ADD COLUMN plan_revision INTEGER",
};

// Step N is kSteps[N - 1].
const std::span<const char* const> kSteps[] = {
    kStep1,  kStep2,  kStep3,  kStep4,  kStep5,  kStep6,  kStep7,  kStep8,  kStep9,  kStep10, kStep11, kStep12,
    kStep13, kStep14, kStep15, kStep16, kStep17, kStep18, kStep19, kStep20, kStep21, kStep22, kStep23, kStep24,
    kStep25,
};
static_assert(std::size(kSteps) == kSchemaVersion);

Status run_all(sqlite::Connection& conn, std::span<const char* const> statements) {
  for (const char* sql : statements) {
    auto st = conn.exec(sql);
    if (!st) return st;
  }
  return {};
}

// One step inside one write transaction, together with its new version. The version
// is read again under the write lock, so two connections that open an old file at the
// same moment never run a step twice.
Status run_step(sqlite::Connection& conn, int step) {
  auto tx = sqlite::Transaction::begin(conn, /*immediate=*/true);
  if (!tx) return fail(std::move(tx.error()));
  auto v = schema_version(conn);
  if (!v) return fail(std::move(v.error()));
  if (*v >= step) return tx->commit();
  if (auto st = run_all(conn, kSteps[step - 1]); !st) return st;
  const std::string set_version = "PRAGMA user_version = " + std::to_string(step);
  if (auto st = conn.exec(set_version.c_str()); !st) return st;
  return tx->commit();
}

}  // namespace

Status run_base_batch(sqlite::Connection& conn) { return run_all(conn, kBase); }

Result<std::int64_t> schema_version(sqlite::Connection& conn) {
  auto st = conn.prepare("PRAGMA user_version");
  if (!st) return fail(std::move(st.error()));
  auto v = st->query_int();
  if (!v) return fail(std::move(v.error()));
  return v->value_or(0);
}

Status migrate(sqlite::Connection& conn, int up_to) {
  if (up_to > kSchemaVersion) up_to = kSchemaVersion;
  auto v = schema_version(conn);
  if (!v) return fail(std::move(v.error()));
  const std::int64_t first = *v <= 0 ? 1 : *v + 1;
  for (std::int64_t step = first; step <= up_to; ++step) {
    if (auto st = run_step(conn, static_cast<int>(step)); !st) return st;
  }
  return {};
}

}  // namespace lu::db
