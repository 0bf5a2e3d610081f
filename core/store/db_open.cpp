// Opening the job database: the write guard's check, the connection settings every
// connection shares, then the base batch and the migration steps.
#include <sys/stat.h>

#include "core/platform/fs_calls.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

namespace lu::db {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                           SQLITE_OPEN_EXRESCODE;

// In this order. The journal mode that SQLite answers is not checked: a file system
// without shared memory keeps its old mode and the database still works.
constexpr const char* kPragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA cache_size = -262144;"
    "PRAGMA temp_store = MEMORY;";

// Makes the database's folder when it does not exist yet (a name that cannot be
// stat'ed); an existing folder is used as it is.
Status ensure_parent(const guard::WritableRoots& roots, const std::filesystem::path& resolved) {
  const std::filesystem::path name = resolved.filename();
  if (name.empty() || name == "." || name == "..") return {};
  const std::filesystem::path parent = resolved.parent_path();
  struct stat sb {};
  if (parent.empty() || platform::sys::stat(parent.c_str(), &sb) == 0) return {};
  auto made = guard::create_dir_all(roots, parent);
  if (!made) return fail(std::move(made.error()));
  return {};
}

// How long a statement of a job connection waits for another connection's lock.
constexpr int kBusyTimeoutMs = 5000;

Status configure(Connection& conn) {
  if (auto st = conn.busy_timeout(kBusyTimeoutMs); !st) return st;
  if (auto st = conn.exec(kPragmas); !st) return st;
  if (auto st = run_base_batch(conn); !st) return st;
  return migrate(conn, kSchemaVersion);
}

}  // namespace

Result<Connection> open_job_db(const guard::WritableRoots& roots, const std::filesystem::path& path) {
  auto resolved = guard::check_writable(roots, path);
  if (!resolved) return fail(std::move(resolved.error()));
  if (auto st = ensure_parent(roots, *resolved); !st) return fail(std::move(st.error()));
  const std::string& native = resolved->native();
  if (native.find('\0') != std::string::npos)
    return fail(Error::other("database path contains a NUL character: " + path_text(*resolved)));
  auto conn = Connection::open(native, kOpenFlags);
  if (!conn) return fail(std::move(conn.error()));
  if (auto st = configure(*conn); !st) return fail(std::move(st.error()));  // conn closes on return
  return conn;
}

Status checkpoint(Connection& conn) {
  // A clean exit must not wait on a job's open read or write (a logout gives a program a
  // few seconds): without a busy wait, the truncating checkpoint either gets the log at
  // once or answers busy, and then a passive one moves what no reader still needs.
  if (auto s = conn.busy_timeout(0); !s) return s;
  auto moved = [&conn](const char* sql) -> Result<bool> {
    auto st = conn.prepare(sql);
    if (!st) return fail(std::move(st.error()));
    auto busy = st->query_int();  // the first column: 1 when the log could not be moved whole
    if (!busy) return fail(std::move(busy.error()));
    return busy->value_or(0) == 0;
  };
  auto whole = moved("PRAGMA wal_checkpoint(TRUNCATE)");
  if (whole && !*whole) (void)moved("PRAGMA wal_checkpoint(PASSIVE)");
  if (auto s = conn.busy_timeout(kBusyTimeoutMs); !s) return s;
  if (!whole) return fail(std::move(whole.error()));
  if (!*whole) return fail(Error::other("the write-ahead log is in use"));
  return {};
}

}  // namespace lu::db
