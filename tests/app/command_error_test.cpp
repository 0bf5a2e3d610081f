// The codes beside a command's failure text: read from a refusal's text, named from an
// engine failure's kind and marks. The text itself always passes through unchanged.
#include "src/commands/command_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/base/sqlite.hpp"
#include "core/build/apply_build.hpp"
#include "src/commands/state.hpp"

namespace lu::app {
namespace {

TEST(CommandError, ARefusalTextNamesItsCode) {
  struct Case {
    std::string text;
    std::string code;
  };
  const std::vector<Case> cases{
      {"busy", "busy"},
      {"no_library", "no_library"},
      {"backup_running", "backup_running"},
      {"no_library: choose where your new library goes first", "no_library"},
      {"ai_disabled: AI names are turned off", "ai_disabled"},
      {"ai_disabled:", "ai_disabled"},
      {"A scan is already running.", "refused"},
      {"Pick a folder or a full path.", "refused"},
      {"file 3 is not in group 2", "refused"},  // lower case, but words: a sentence
      {"Busy", "refused"},                      // a code is lower case
      {"not_found2", "refused"},                // ... letters and '_' only
      {"name_taken : x", "refused"},            // ... with its colon right after it
      {"", "refused"},
      {kDbPoisoned, "unavailable"},
      {kPoisonedLock, "unavailable"},
  };
  for (const auto& c : cases) {
    CommandError e(c.text);
    EXPECT_EQ(e.code, c.code) << "'" << c.text << "'";
    EXPECT_EQ(e.text, c.text);
  }
  // Every form a body answers a text in converts the same way.
  EXPECT_EQ(CommandError("busy").code, "busy");
  EXPECT_EQ(CommandError(std::string_view("busy")).code, "busy");
  EXPECT_EQ(CommandError(std::string("busy")).code, "busy");
}

// The error of SQL that SQLite refuses, as its wrapper answers it.
Error marked_database(const std::string& sql) {
  auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  auto failed = conn->exec(sql.c_str());
  EXPECT_FALSE(failed);
  return failed.error();
}

TEST(CommandError, AnEngineFailureIsNamedByItsKindAndMarks) {
  struct Case {
    const char* what;
    Error error;
    std::string code;
  };
  const std::vector<Case> cases{
      {"ENOENT", Error::from_errno(ENOENT), "not_found"},
      {"EACCES", Error::from_errno(EACCES), "permission_denied"},
      {"EPERM", Error::from_errno(EPERM), "permission_denied"},
      {"EEXIST", Error::from_errno(EEXIST), "already_exists"},
      {"ENOTEMPTY", Error::from_errno(ENOTEMPTY), "already_exists"},
      {"EINVAL", Error::from_errno(EINVAL), "invalid_input"},
      {"EINTR", Error::from_errno(EINTR), "interrupted"},
      {"the build's pause", apply::pause_signal(), "interrupted"},
      {"ENOSPC", Error::from_errno(ENOSPC), "disk_full"},
      {"EDQUOT", Error::from_errno(EDQUOT), "disk_full"},
      {"EROFS", Error::from_errno(EROFS), "read_only"},
      {"EIO", Error::from_errno(EIO), "io"},
      {"ENXIO", Error::from_errno(ENXIO), "io"},
      {"EXDEV", Error::from_errno(EXDEV), "other"},
      {"EBUSY", Error::from_errno(EBUSY), "other"},
      {"the disk is full", Error::disk_full("database or disk is full"), "disk_full"},
      {"a denial of the guard", Error::denied("outside the writable roots: /x"), "permission_denied"},
      {"a missing row", Error{ErrorKind::not_found, "no file 5"}, "not_found"},
      {"damaged data", Error::invalid_data("BLAKE3 mismatch after copy"), "invalid_data"},
      {"a bad request", Error::invalid_input("empty name"), "invalid_input"},
      {"a library's message", Error::other("invalid zip archive"), "other"},
      {"SQLite's own failure", marked_database("SELECT * FROM missing"), "database"},
  };
  for (const auto& c : cases) {
    CommandError e(c.error);
    EXPECT_EQ(e.code, c.code) << c.what << ": " << c.error.text;
    EXPECT_EQ(e.text, c.error.text) << c.what;
    EXPECT_EQ(CommandError::code_of(c.error), c.code) << c.what;
  }
  EXPECT_EQ(CommandError::code_of_errno(ENOENT), "not_found");
  EXPECT_EQ(CommandError::code_of_errno(ENOSPC), "disk_full");
}

// The full-disk mark names the code without touching what callers test: the kind stays
// `other`, and the texts are the system's and "the disk is full (...)" as before.
TEST(CommandError, TheFullDiskMarkLeavesKindAndTextAsTheyWere) {
  Error from_system = Error::from_errno(ENOSPC);
  EXPECT_EQ(from_system.kind, ErrorKind::other);
  EXPECT_EQ(from_system.text, "No space left on device (os error 28)");
  EXPECT_TRUE(from_system.out_of_space);
  EXPECT_EQ(from_system.os_error, ENOSPC);
  Error from_library = Error::disk_full("database or disk is full");
  EXPECT_EQ(from_library.kind, ErrorKind::other);
  EXPECT_EQ(from_library.text, "the disk is full (database or disk is full)");
  EXPECT_TRUE(from_library.out_of_space);
  EXPECT_FALSE(Error::from_errno(EIO).out_of_space);
}

TEST(CommandError, ErrorTextKeepsTheTextAndGivesTheCode) {
  auto engine = commands::error_text(Error::from_errno(EACCES));
  EXPECT_EQ(engine.text, "Permission denied (os error 13)");
  EXPECT_EQ(engine.code, "permission_denied");
  auto refusal = commands::error_text("busy");
  EXPECT_EQ(refusal.text, "busy");
  EXPECT_EQ(refusal.code, "busy");
}

}  // namespace
}  // namespace lu::app
