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

Status configure(Connection& conn) {
  if (auto st = conn.busy_timeout(5000); !st) return st;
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
  auto st = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!st) return fail(std::move(st.error()));
  auto busy = st->query_int();  // the first column: 1 when the log could not be moved whole
  if (!busy) return fail(std::move(busy.error()));
  if (busy->value_or(0) != 0) return fail(Error::other("the write-ahead log is in use"));
  return {};
}

}  // namespace lu::db
