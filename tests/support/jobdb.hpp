// A job database in a fresh temporary folder, opened through db::open_job_db, with one
// job: the starting point of every test that needs stored rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/db.hpp"
#include "core/store/guard.hpp"
#include "support/tempdir.hpp"

namespace lu::test {

class JobDb {
 public:
  // Opens "<temp>/lumbra.db" and creates the job "library"; throws on failure.
  JobDb();

  std::filesystem::path db_path() const { return dir / "lumbra.db"; }
  // A second connection to the same file (for tests of concurrent readers and writers).
  db::Connection reopen() const;
  // Inserts a source row of this job and answers its id; throws on failure.
  std::int64_t add_source(std::string_view path, std::string_view kind = "folder");
  // Runs constant SQL on the connection; throws with SQLite's message on failure.
  void exec(const char* sql);
  // Answers column 0 of the first row of constant SQL as an integer (-1 for NULL or no row).
  std::int64_t scalar(const char* sql);

  TempDir dir;
  guard::WritableRoots roots;
  db::Connection conn;
  std::int64_t job = 0;
};

}  // namespace lu::test
