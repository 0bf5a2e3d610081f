#include "src/commands/setup.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/analysis/analysis_state.hpp"
#include "core/platform/fs.hpp"

#include "core/source/sidestore.hpp"
#include "core/store/db.hpp"
#include "core/store/db_jobs_newest.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/guard.hpp"
#include "core/store/marker.hpp"
#include "src/commands/analysis.hpp"
#include "src/commands/state.hpp"
#include "src/commands/cards.hpp"
#include "src/thumbs_server.hpp"
#include "core/base/diag_panic.hpp"

namespace lu::app::commands {

namespace fs = std::filesystem;

namespace {

// $VAR when it is an absolute path, else $HOME joined with `fallback`.
std::expected<fs::path, std::string> xdg_folder(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::unexpected(std::string("cannot find the home folder (HOME is not set)"));
  return fs::path(home) / fallback;
}

// Opens the log when its folder can be known and written; otherwise the program runs
// without a log.
void open_log() {
  auto folder = log_folder();
  if (!folder) return;
  auto home = diagnostics::home_dir();
  if (!guard::writable_root(*folder, guard::RootPerms::owner_only)) return;
  diagnostics::set_sink(*folder, home, diagnostics::kLogLimit);
  diagnostics::log("INFO", ::lu::diag::startup_line(LU_VERSION, ::lu::diag::system_version()));
}

// The newest job, made when the database has none.
Result<std::int64_t> current_job(db::Connection& conn) {
  auto newest = db::newest_job_id(conn);
  if (!newest) return fail(newest.error());
  if (!*newest) return db::create_job(conn);
  return **newest;
}

// Writes a protected-root marker for every source of the job; failures are ignored so
// that a source that went missing never stops the start.
void protect_sources(const guard::WritableRoots& roots, const fs::path& folder, db::Connection& conn,
                     std::int64_t job) {
  auto sources = db::list_sources(conn, job);
  if (!sources) return;
  for (const auto& s : *sources) (void)marker::protect_root(roots, folder, s.path);
}

// Whether a folder holds anything (a missing one holds nothing).
bool has_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

// A database with no sources beside a data folder that holds earlier work (kept source
// bytes, thumbnails) means the job's database was lost or replaced: said in the log,
// and answered true so that the page says it too, rather than starting silently as a
// fresh job.
bool note_earlier_work(db::Connection& conn, std::int64_t job, const fs::path& folder) {
  auto sources = db::list_sources(conn, job);
  if (!sources || !sources->empty()) return false;
  std::string found;
  for (auto [name, what] : {std::pair{"side", "kept source bytes"}, std::pair{"thumbs", "thumbnails"}}) {
    if (!has_entries(folder / name)) continue;
    found += (found.empty() ? "" : ", ") + std::string(what);
  }
  if (found.empty()) return false;
  diagnostics::log("WARN", "The database holds no sources, but the data folder holds earlier work (" + found +
                               "): starting as a new job. If a scan was made before, its database was lost or replaced.");
  return true;
}

// The data folder's lock: held for the life of the process, so a second instance on the
// same folder stops before it touches the database (two would fight over its write lock
// and store every side-store blob twice).
struct DataLock {
  fs::path folder;
  platform::Fd fd;
};
DataLock g_data_lock;

std::expected<void, std::string> lock_data_folder(const guard::WritableRoots& roots, const fs::path& folder) {
  if (g_data_lock.fd && g_data_lock.folder == folder) return {};  // this process holds it already
  auto file = guard::check_writable(roots, folder / "lumbra.lock");
  if (!file) return std::unexpected(file.error().text);
  platform::Fd fd(::open(file->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected("Cannot open " + path_text(*file) + ": " + Error::from_errno(errno).text);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return std::unexpected("Lumbra is already running with the data folder " + path_text(folder) + ".");
    return std::unexpected("Cannot lock " + path_text(*file) + ": " + Error::from_errno(errno).text);
  }
  g_data_lock = DataLock{folder, std::move(fd)};
  return {};
}

// An analysis that the end of the last run interrupted (its state still reads running)
// starts again; a failed read or a refusal starts nothing.
void restart_analysis(shell::Host& host, AppState& state) {
  bool left_running = false;
  {
    auto db = lock_db(state);
    if (!db) return;
    auto left = analysis::job_state(**db, state.job_id);
    left_running = left && *left == analysis::JobState::running;
  }  // released before the analysis slot is locked
  if (left_running) (void)spawn_analysis(host, state);
}

}  // namespace

std::expected<fs::path, std::string> data_folder() {
  auto base = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / "lumbra";
}

std::expected<fs::path, std::string> log_folder() {
  auto base = xdg_folder("XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return *base / "lumbra" / "logs";
}

std::string refusal_sentence(const std::string& setup_error) {
  std::string error = setup_error;
  while (!error.empty() && (error.back() == '.' || error.back() == ' ')) error.pop_back();
  if (error.starts_with("Lumbra is already running"))
    return error + ". Close the other Lumbra window first, then start Lumbra again.";
  auto folder = data_folder();
  const std::string where = folder ? " in " + path_text(*folder) : "";
  if (error.find("lumbra.db") != std::string::npos || error.find("database") != std::string::npos)
    return "Lumbra cannot open its database (" + error + "). Move lumbra.db" + where +
           " aside to start a new job, or put back a copy from a backup, then start Lumbra again.";
  return "Lumbra cannot start (" + error + "). Check that its data folder" + where +
         " is a folder you can write to, then start Lumbra again.";
}

std::expected<void, std::string> setup(shell::Host& host) {
  auto data = data_folder();
  if (!data) return std::unexpected(data.error());
  open_log();
  auto roots = guard::writable_root(*data, guard::RootPerms::owner_only);
  if (!roots) return std::unexpected(roots.error().text);
  fs::path folder = roots->roots.front();
  if (auto locked = lock_data_folder(*roots, folder); !locked) return std::unexpected(locked.error());
  fs::path db_path = folder / "lumbra.db";
  auto conn = db::open_job_db(*roots, db_path);
  if (!conn) return std::unexpected(conn.error().text);
  if (auto trimmed = db::trim_memory(*conn); !trimmed) return std::unexpected(trimmed.error().text);
  auto job = current_job(*conn);
  if (!job) return std::unexpected(job.error().text);
  protect_sources(*roots, folder, *conn, *job);
  // Pairs of side files that scans left empty (one that was killed, or an older program)
  // hold nothing a later read could use; no scan runs yet.
  (void)sidestore::remove_empty_pairs(*roots, sidestore::side_folder(db_path));  // left for the next start
  const bool earlier_work = note_earlier_work(*conn, *job, folder);
  prune_card_folder();
  auto thumbs = guard::writable_root_from_str(folder / "thumbs", guard::RootPerms::owner_only);
  if (!thumbs) return std::unexpected(thumbs.error().text);
  auto state = std::make_shared<AppState>(*roots, db_path, *thumbs, std::move(*conn), *job);
  state->thumb_queue = thumbs_server::start_workers(*roots, db_path, *thumbs);
  state->earlier_work = earlier_work;
  host.states().manage(state);
  restart_analysis(host, *state);
  return {};
}

}  // namespace lu::app::commands
