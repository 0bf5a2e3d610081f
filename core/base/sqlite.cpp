/*
 * Wraps SQLite handles in owning objects and turns its result codes into Error values. A
 * Connection prepares Statements, either owned by the caller or kept in its cache; values are
 * bound, step() moves through the rows, and the column readers copy out of the current row.
 * Failures are mostly read back from the connection by error_of, so it has to be called before
 * another call on that connection replaces the error. Transaction and SmallCache hold a plain
 * pointer to their Connection, which must therefore neither move nor be destroyed while they are
 * active.
 */
#include "core/base/sqlite.hpp"

#include <atomic>
#include <climits>

namespace lu::sqlite {

namespace {
// A failure of the database itself, marked so that the command edge can name it.
Error database_error(std::string text) {
  Error e = Error::other(std::move(text));
  e.database = true;
  return e;
}
}  // namespace

Error error_of(sqlite3* db) {
  if (db == nullptr) return database_error("out of memory");
  // A full disk reaches SQLite as SQLITE_FULL on a write, but as a plain I/O error when
  // it strikes while growing the WAL index or syncing: its own text then says "disk I/O
  // error". The system's errno tells the two apart.
  const int code = sqlite3_extended_errcode(db) & 0xff;
  const int sys = sqlite3_system_errno(db);
  // The mask above reduces an extended code to its primary one: SQLITE_IOERR_WRITE is 778, or 3 *
  // 256 + 10, and becomes 10, SQLITE_IOERR. Without it the specific I/O errors would not compare
  // equal here.
  if (code == SQLITE_FULL || (code == SQLITE_IOERR && is_disk_full_errno(sys))) {
    std::string detail = sqlite3_errmsg(db);
    if (is_disk_full_errno(sys)) detail = Error::from_errno(sys).text;
    return Error::disk_full(detail);
  }
  return database_error(sqlite3_errmsg(db));
}

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept
    : db_(o.db_), stmt_(o.stmt_), bind_error_(std::move(o.bind_error_)) {
  // Leaves the source with a null statement, which sqlite3_finalize ignores, so the statement is
  // finalized once.
  o.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    bind_error_ = std::move(o.bind_error_);
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::note(int rc) {
  // The error is built at once because a later successful bind would overwrite the connection's
  // error state. Later failures in the chain are dropped in favour of the first.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = error_of(db_);
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) { return note(sqlite3_bind_null(stmt_, index)); }

Statement& Statement::bind_int64(int index, std::int64_t v) {
  return note(sqlite3_bind_int64(stmt_, index, v));
}

Statement& Statement::bind(int index, double v) { return note(sqlite3_bind_double(stmt_, index, v)); }

Statement& Statement::bind(int index, std::string_view v) {
  // A zero-length text must still be a text (not NULL): pass a non-null pointer.
  const char* p = v.data() != nullptr ? v.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller may bind a
  // temporary and let it go before step().
  return note(sqlite3_bind_text64(stmt_, index, p, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind(int index, std::span<const std::uint8_t> v) {
  static const std::uint8_t empty = 0;
  // sqlite3_bind_blob64 binds NULL for a null pointer, and an empty span may have one; the address
  // of a static byte keeps it a zero-length blob.
  const void* p = v.data() != nullptr ? static_cast<const void*>(v.data()) : &empty;
  return note(sqlite3_bind_blob64(stmt_, index, p, v.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  // A kept binding error is answered in place of running the statement, so nothing is written with
  // a parameter missing. It is answered once: the next step() runs with the bindings as they then
  // stand.
  if (bind_error_) {
    Error e = std::move(*bind_error_);
    bind_error_.reset();
    sqlite3_reset(stmt_);
    return fail(std::move(e));
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt_);
    return false;
  }
  // Taken before the reset, while the connection still describes this failure.
  Error e = error_of(db_);
  sqlite3_reset(stmt_);
  return fail(std::move(e));
}

Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(std::move(r.error()));
    if (!*r) return {};
  }
}

Result<std::optional<std::int64_t>> Statement::query_int() {
  auto r = step();
  if (!r) return fail(std::move(r.error()));
  if (!*r) return std::optional<std::int64_t>{};
  // The value is copied out before reset(), which ends the row and the life of its column data. A
  // row holding NULL and no row at all both come back as none.
  auto v = int64(0);
  reset();
  return v;
}

Result<std::optional<std::string>> Statement::query_text() {
  auto r = step();
  if (!r) return fail(std::move(r.error()));
  if (!*r) return std::optional<std::string>{};
  auto v = text(0);
  reset();
  return v;
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

std::optional<std::string> Statement::text(int col) const {
  if (is_null(col)) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);  // after the text call: the text's length
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

std::optional<std::vector<std::uint8_t>> Statement::blob(int col) const {
  if (is_null(col)) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr || n <= 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(p, p + n);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? std::string_view(name) : std::string_view();
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = error_of(db);
    if ((rc & 0xff) == SQLITE_CANTOPEN) e.text += ": " + lossy_utf8(path);
    // Even a failed open usually leaves a handle, which must be closed. It is closed after
    // error_of, because the message belongs to the handle.
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  return Connection(db);
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {
  static std::atomic<std::uint64_t> opened{0};
  // The increment is atomic, so connections opened on different threads get different numbers. The
  // first gets 1; 0 is left to a default-constructed Connection.
  serial_ = ++opened;
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // Lets go of the old cache and handle before taking over the new ones. The source keeps a null
    // cache_ and a null db_, both of which close() tests for.
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    serial_ = o.serial_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) cache_->clear();  // finalize cached statements before the handle goes
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Status Connection::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(error_of(db_));
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed as an int below; a larger size would not survive the cast.
  if (sql.size() > static_cast<size_t>(INT_MAX)) return fail(database_error("SQL text too long"));
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_of(db_));
  }
  // Text holding only white space or a comment compiles without error but yields no statement, so
  // this case needs its own message.
  if (stmt == nullptr) return fail(database_error("empty SQL statement"));
  return Statement(db_, stmt);
}

Result<Statement*> Connection::cached(std::string_view sql) {
  auto it = cache_->find(std::string(sql));
  if (it != cache_->end()) {
    it->second->clear();
    return it->second.get();
  }
  auto st = prepare(sql);
  if (!st) return fail(std::move(st.error()));
  // The map holds pointers to heap-allocated Statements, so an address handed out earlier survives
  // both growth of the map and a move of the Connection.
  auto [pos, _] = cache_->emplace(std::string(sql), std::make_unique<Statement>(std::move(*st)));
  return pos->second.get();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Connection::last_error_is_busy() const {
  // The mask lets extended codes count as well: SQLITE_BUSY_SNAPSHOT is 517, or 2 * 256 + 5, and
  // becomes 5, SQLITE_BUSY.
  const int code = sqlite3_errcode(db_) & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

Status Connection::busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return fail(error_of(db_));
  return {};
}

std::string Connection::file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name ? std::string(name) : std::string();
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn, bool immediate) {
  auto st = conn.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!st) return fail(std::move(st.error()));
  return Transaction(&conn);
}

Result<std::optional<Transaction>> Transaction::snapshot(Connection& conn) {
  // SQLite refuses a BEGIN inside an open transaction. The empty optional is a success here, and
  // leaves ending the transaction to whoever began it.
  if (conn.in_transaction()) return std::optional<Transaction>();
  auto tx = begin(conn);
  if (!tx) return fail(std::move(tx.error()));
  return std::optional<Transaction>(std::move(*tx));
}

Status Transaction::commit() {
  if (conn_ == nullptr) return fail(database_error("transaction already finished"));
  auto st = conn_->exec("COMMIT");
  if (!st) {
    // A COMMIT refused as busy leaves the transaction open, so it is ended here. st already holds
    // its own copy of the error, which the ROLLBACK cannot change.
    rollback();
    return st;
  }
  // A null conn_ marks the transaction as finished: the destructor then does nothing, and a second
  // commit() answers an error.
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // SQLite may have ended the transaction itself, and ROLLBACK would then fail for want of one.
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

Result<SmallCache> SmallCache::cut(Connection& conn, std::int64_t pages) {
  // Prepared anew each time: SQLite answers this pragma with the size at the time the
  // statement was prepared.
  auto st = conn.prepare("PRAGMA cache_size");
  if (!st) return fail(std::move(st.error()));
  auto size = st->query_int();
  if (!size) return fail(std::move(size.error()));
  if (!*size) return fail(database_error("no size of the page cache"));
  const std::string set = "PRAGMA cache_size = " + std::to_string(pages);
  // The guard is made only after this succeeds, so a failure on the way leaves no object that
  // would later set a size.
  if (auto cut = conn.exec(set.c_str()); !cut) return fail(std::move(cut.error()));
  return SmallCache(&conn, **size);
}

SmallCache::~SmallCache() {
  // A moved-from guard has no connection, so only the last holder puts the size back. The number
  // is written with its sign: -2000 goes back as -2000.
  if (conn_ == nullptr) return;
  const std::string set = "PRAGMA cache_size = " + std::to_string(size_);
  (void)conn_->exec(set.c_str());
}

}  // namespace lu::sqlite
