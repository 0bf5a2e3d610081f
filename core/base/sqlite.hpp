// A thin RAII layer over SQLite: connections, prepared statements with numbered
// parameters, column readers that answer std::optional, and transactions that roll back
// when dropped. Assumes one connection is used by one thread at a time (connections are
// opened without SQLite's own mutex). Never builds SQL from values: every value is bound.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"

namespace lu::sqlite {

// A failure of the database library as an Error of kind other, text = its message; a
// full disk (SQLITE_FULL, or an I/O error whose errno is ENOSPC or EDQUOT) reads
// "the disk is full (<detail>)" instead.
Error error_of(sqlite3* db);

// The storage class of a value in a result row, as SQLite keeps it (its own numbers, so
// reading it is one call and no translation).
enum class ColumnType {
  integer = SQLITE_INTEGER,
  real = SQLITE_FLOAT,
  text = SQLITE_TEXT,
  blob = SQLITE_BLOB,
  null = SQLITE_NULL,
};

// One prepared statement. Bind calls never fail on their own: the first binding error
// is kept and answered by the next step()/run(), so a chain of binds reads plainly.
// After the statement has run to its end (or failed) it is reset, so it can be bound
// and run again; bindings are cleared only by clear().
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameter ?index (1-based). Integers of every width are stored as signed
  // 64-bit (an unsigned value above INT64_MAX keeps its bit pattern); bool as 1/0;
  // texts as text (bytes kept as they are, UTF-8 or not); byte spans as blobs; an
  // empty optional or std::nullopt as NULL.
  Statement& bind(int index, std::nullopt_t);
  Statement& bind(int index, bool v) { return bind_int64(index, v ? 1 : 0); }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Statement& bind(int index, T v) { return bind_int64(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, double v);
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, std::span<const std::uint8_t> v);
  Statement& bind(int index, const std::vector<std::uint8_t>& v) {
    return bind(index, std::span<const std::uint8_t>(v));
  }
  template <class T>
  Statement& bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, std::nullopt);
  }

  // Binds ?1, ?2, ... to the arguments in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances one row: true when a row is ready to be read, false when the statement
  // has finished (it is then reset). A failure resets the statement and is answered as
  // the database's message.
  Result<bool> step();
  // Steps through the rows in order and calls `row(*this)` for each, to read its columns.
  // `row` answers void to see every row, or a Status: a failure stops the loop at that
  // row, resets the statement and is answered. Otherwise answers the first step error
  // (step() has reset the statement), else success once the rows are done.
  template <class F>
  Status each_row(F&& row) {
    for (;;) {
      auto more = step();
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      if constexpr (std::is_void_v<std::invoke_result_t<F&, Statement&>>) {
        row(*this);
      } else {
        Status seen = row(*this);
        if (!seen) {
          reset();
          return seen;
        }
      }
    }
  }
  // Runs the statement to its end, discarding rows (for INSERT, UPDATE, DELETE, DDL).
  Status run();
  // Steps once and answers column 0 of the first row as an integer; none when there is
  // no row or the value is NULL. The statement is reset afterwards.
  Result<std::optional<std::int64_t>> query_int();
  // The same for a text in column 0.
  Result<std::optional<std::string>> query_text();

  // Resets the statement (keeps bindings) / also clears every binding to NULL.
  void reset();
  void clear();

  // Column readers for the current row (0-based). NULL answers none. Integers of
  // other storage classes are converted by SQLite's own rules. Inline, as are the views
  // below: loops over half a million rows call them several times a row.
  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::optional<std::int64_t> int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return sqlite3_column_int64(stmt_, col);
  }
  std::optional<double> real(int col) const {
    if (is_null(col)) return std::nullopt;
    return sqlite3_column_double(stmt_, col);
  }
  std::optional<std::string> text(int col) const;
  std::optional<std::vector<std::uint8_t>> blob(int col) const;
  int column_count() const;

  // The storage class of a column of the current row. Test it before reading the value:
  // reading a number as a text (or a text as a blob) converts the value in place, and
  // SQLite does not say what its type is afterwards.
  ColumnType type(int col) const { return static_cast<ColumnType>(sqlite3_column_type(stmt_, col)); }
  // An integer column of the current row without the test for NULL, which reads 0: for
  // hot loops over a column the statement guarantees is not NULL (an id, a count), where
  // the test would be a second call per value.
  std::int64_t int64_or_zero(int col) const { return sqlite3_column_int64(stmt_, col); }

  // Views of a text or blob column of the current row, without a copy: they point into
  // the row and are valid only until the next step(), reset() or clear() of this
  // statement (or a read of the same column as the other kind). Copy what must outlive
  // the row. NULL answers none; an empty text or blob an empty view. The bytes are the
  // stored ones, NULs and invalid UTF-8 included. A number column reads as its text (and
  // as the bytes of its text) by SQLite's conversion. When SQLite runs out of memory
  // converting a value the view is empty, as text() and blob() answer then.
  std::optional<std::string_view> text_view(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (p == nullptr) {
      if (is_null(col)) return std::nullopt;
      return std::string_view();
    }
    // After the text call: the length of the text.
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  }
  std::optional<std::span<const std::uint8_t>> blob_view(int col) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    if (p == nullptr) {
      // An empty blob has no pointer either.
      if (is_null(col)) return std::nullopt;
      return std::span<const std::uint8_t>();
    }
    return std::span<const std::uint8_t>(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  }

  // The name of a result column: its "AS" name, else SQLite's own; empty when SQLite has
  // none to give (out of memory). Valid while the statement lives.
  std::string_view column_name(int col) const;
  // The largest parameter number ?N the statement's text uses (0 without parameters), so
  // one routine can bind statements that take an optional last parameter.
  int parameter_count() const;

  // The raw statement, for tests that reach into SQLite (check-layout keeps it out of
  // the engine, the application and the shell: what they need is a member above).
  sqlite3_stmt* handle() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  Statement& bind_int64(int index, std::int64_t v);
  Statement& note(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<Error> bind_error_;
};

// An open connection. Closes on destruction (statements still alive keep the handle as
// a zombie until they are finalized, so dropping order never crashes).
class Connection {
 public:
  // Opens `path` with sqlite3_open_v2 flags. When SQLite cannot open the file the text
  // is its message followed by ": " and the path; the handle is closed on any failure.
  static Result<Connection> open(const std::string& path, int flags);

  Connection() = default;
  Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)), serial_(o.serial_) {
    o.db_ = nullptr;
  }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs SQL text without parameters (one or more statements). Only for constant
  // SQL of the program; never pass text that holds outside values.
  Status exec(const char* sql);
  // Prepares a new statement that the caller owns.
  Result<Statement> prepare(std::string_view sql);
  // A statement kept in the connection's cache and reused call after call (keyed by
  // its exact text). The reference stays valid while the connection lives; it is reset
  // and its bindings cleared before it is handed out, so two nested users of the same
  // text would disturb each other: do not nest one text.
  Result<Statement*> cached(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // Rows changed by every INSERT, UPDATE and DELETE of this connection since it was
  // opened (rolled-back ones included); other connections' changes never count.
  std::int64_t total_changes() const;
  // A number given to this connection when it was opened and to no other connection of
  // the process: the identity of what is keyed on this connection's own counters
  // (total_changes, PRAGMA data_version), which a new connection starts again.
  std::uint64_t serial() const { return serial_; }
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  Error last_error() const { return error_of(db_); }
  // True when the last failing call on this connection was refused for a lock held
  // elsewhere (SQLITE_BUSY or SQLITE_LOCKED): a write worth trying again.
  bool last_error_is_busy() const;

  // How long a statement waits for another connection's lock before answering busy.
  Status busy_timeout(int milliseconds);
  // The file of the main database as SQLite resolved it; empty for an in-memory or
  // temporary database.
  std::string file_name() const;

  // The raw connection, for tests that reach into SQLite (check-layout keeps it out of
  // the engine, the application and the shell: what they need is a member above).
  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  explicit Connection(sqlite3* db);
  void close();

  using Cache = std::unordered_map<std::string, std::unique_ptr<Statement>>;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
  std::uint64_t serial_ = 0;
};

// A transaction that rolls back when it is dropped without commit(). ROLLBACK is issued
// only while a transaction is still open (SQLite may have rolled back by itself after
// some errors); a failing rollback is ignored.
class Transaction {
 public:
  // "BEGIN DEFERRED" (the connection's behaviour) or, with immediate, "BEGIN IMMEDIATE"
  // (takes the write lock at once, waiting through the busy timeout).
  static Result<Transaction> begin(Connection& conn, bool immediate = false);
  // One state of the database for several reads: a deferred transaction, or none when
  // the connection holds one already (its state is then the one the reads see).
  static Result<std::optional<Transaction>> snapshot(Connection& conn);

  Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction() { rollback(); }

  // "COMMIT". On failure the transaction is rolled back and the error answered.
  Status commit();
  // Rolls back now (nothing when already finished).
  void rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;
};

// The connection's page cache cut to a few pages for as long as it lives, for reads that
// pass over each of many pages once, then put back to the size it had. Kept in the cache
// such pages only push out what other work keeps there, and on a connection whose cache
// is still empty each would take a fresh buffer, a page fault per page that can cost as
// long as reading the page; through a few pages the same buffers serve every page. A
// failing put-back leaves the small cache, which costs speed only.
class SmallCache {
 public:
  static Result<SmallCache> cut(Connection& conn, std::int64_t pages);

  SmallCache(SmallCache&& o) noexcept : conn_(o.conn_), size_(o.size_) { o.conn_ = nullptr; }
  SmallCache& operator=(SmallCache&&) = delete;
  SmallCache(const SmallCache&) = delete;
  ~SmallCache();

 private:
  SmallCache(Connection* conn, std::int64_t size) : conn_(conn), size_(size) {}
  Connection* conn_ = nullptr;
  std::int64_t size_ = 0;  // as "PRAGMA cache_size" answered it: pages, or KiB when negative
};

}  // namespace lu::sqlite
