// add_source and list_sources: kinds, paths, refusals and the answered list.
#include "src/commands/sources.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "src/diag_report.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;

// Adds one folder twice under two kinds and compares whole JSON answers, so a changed id, kind or
// file count fails as surely as an extra row.
TEST(SourceCommands, AddSourceAnswersTheWholeListAndKeepsTheFirstKind) {
  AppFixture f;
  auto photos = f.dir / "Photos";
  fs::create_directory(photos);
  // Two blanks on each side of the path: the entry must still hold the bare canonical path, so
  // they have to be trimmed before the folder is looked up.
  auto first = f("add_source", Json{{"path", "  " + photos.string() + "  "}, {"kind", "disk"}});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first.value.size(), 1u);
  const Json& entry = first.value[0];
  // Vectors compare in order, so this pins the sequence of the keys as well as their names; an
  // object sorted by name would start with "files".
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "kind", "read_only", "placeholders", "packages", "files"}));
  // Compared in canonical form, because the answer holds the resolved path and the fixture's
  // folder may be reached through a symlink.
  EXPECT_EQ(entry["path"], fs::canonical(photos).string());
  EXPECT_EQ(entry["kind"], "disk");
  EXPECT_EQ(entry["read_only"], false);
  EXPECT_EQ(entry["files"], 0);
  auto again = f("add_source", Json{{"path", photos.string()}, {"kind", "folder"}});
  EXPECT_EQ(again.value, first.value);  // no second row, the first kind stays
  EXPECT_EQ(f("list_sources").value, first.value);
  // The source folder is protected by a marker in the data folder.
  EXPECT_TRUE(fs::exists(marker::protected_root_file(f.data(), photos)));
}

// The file system sees a path only up to a NUL: "/tmp\0/etc" would register /tmp.
TEST(SourceCommands, PathWithANulIsRefusedAndNothingIsRegistered) {
  AppFixture f;
  // The explicit length 9 (4 + NUL + 4) keeps the tail, since building from the literal alone
  // would stop at "/tmp". The second path is an existing folder with a NUL at its very end, so
  // nothing but the NUL can cause the refusal.
  for (std::string path : {std::string("/tmp\0/etc", 9), f.dir.path().string() + std::string(1, '\0')}) {
    auto added = f("add_source", Json{{"path", path}});
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), "A path cannot contain a NUL character.");
  }
  EXPECT_EQ(f("list_sources").value, Json::array());
  EXPECT_EQ(diag::report_path(std::string("/tmp/report\0.txt", 16)).error(), "A path cannot contain a NUL character.");
}

TEST(SourceCommands, TakeoutHintBecomesZipForAFileAndFolderOtherwise) {
  AppFixture f;
  // Neither the extension nor the content says zip, so "takeout_zip" below can come only from the
  // hint together with the path being a file.
  auto zip = f.dir / "export.bin";
  test::write_file(zip, "not really a zip");
  auto folder = f.dir / "Export";
  fs::create_directory(folder);
  auto a = f("add_source", Json{{"path", zip.string()}, {"kind", "Google Takeout"}});
  ASSERT_TRUE(a.ok()) << a.error();
  auto b = f("add_source", Json{{"path", folder.string()}, {"kind", "google-takeout"}});
  ASSERT_TRUE(b.ok()) << b.error();
  // The second answer lists both sources in the order they were added, which is what lets the
  // indexes 0 and 1 stand for the file and the folder.
  ASSERT_EQ(b.value.size(), 2u);
  EXPECT_EQ(b.value[0]["kind"], "takeout_zip");
  EXPECT_EQ(b.value[1]["kind"], "takeout_folder");
}

TEST(SourceCommands, AddSourceRefusals) {
  AppFixture f;
  // The inner folder really exists, so its refusal comes from where it lies and not from a failed
  // lookup.
  fs::create_directories(f.data() / "inner");
  struct Case {
    Json args;
    std::string error;
  };
  const std::string missing = (f.dir / "missing").string();
  // What is neither a folder nor a zip: a FIFO, a character device, a lone photo.
  const std::string fifo = (f.dir / "pipe").string();
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here: a command
  // that opened the path before checking its type would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string photo = (f.dir / "lone.jpg").string();
  test::write_file(photo, "jpeg bytes");
  // All cases share one fixture, and the list is checked once after the loop, so a single case
  // that registers its path spoils that check. " photos " comes back as "photos" in its message,
  // which shows that the kind is trimmed too.
  for (const auto& c : std::vector<Case>{
           {Json{{"path", "Pictures"}}, "Pick a folder or a full path."},
           {Json{{"path", "   "}}, "Pick a folder or a full path."},
           {Json{{"path", "/x"}, {"kind", " photos "}}, "Unknown source type: photos"},
           {Json{{"path", "Pictures"}, {"kind", "photos"}}, "Unknown source type: photos"},  // kind first
           {Json{{"path", missing}}, "Cannot open " + missing + ": No such file or directory"},
           {Json{{"path", "/dev/zero"}}, "Pick a folder or a full path."},
           {Json{{"path", fifo}}, "Pick a folder or a full path."},
           {Json{{"path", photo}}, "Pick a folder or a full path."},
           {Json{{"path", f.data().string()}}, "That folder is Lumbra's own work folder."},
           {Json{{"path", (f.data() / "inner").string()}}, "That folder is Lumbra's own work folder."},
           {Json{{"path", 7}}, "invalid args `path` for command `add_source`: invalid type: integer `7`, expected a string"},
           {Json::object(), "invalid args `path` for command `add_source`: command add_source missing required key path"},
       }) {
    EXPECT_EQ(f("add_source", c.args).error(), c.error) << c.args.dump();
  }
  EXPECT_EQ(f("list_sources").value, Json::array());
  // A folder that merely contains the data folder is an ordinary source.
  EXPECT_TRUE(f("add_source", Json{{"path", f.dir.path().string()}}).ok());
}

TEST(SourceCommands, ListSourcesCountsEachSourcesFiles) {
  AppFixture f;
  fs::create_directory(f.dir / "A");
  fs::create_directory(f.dir / "B");
  f("add_source", Json{{"path", (f.dir / "A").string()}});
  auto both = f("add_source", Json{{"path", (f.dir / "B").string()}});
  // Ids are taken from the second answer, which holds A and then B; the rows inserted below hang
  // on them.
  std::int64_t a = both.value[0]["id"], b = both.value[1]["id"];
  {
    // The inner block ends conn, and with it the hold on the database, before list_sources asks
    // for it.
    auto conn = lock_db(*f.state);
    auto st = (*conn)->prepare(
        "INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext) VALUES (?1, ?2, ?3, 1, 0, 'photo', 'jpg')");
    // One prepared statement is bound and run again for each row: a0, a1 and a2 for the first
    // source, then b for the second.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(st->bind_all(f.state->job_id, a, "a" + std::to_string(i)).run());
    ASSERT_TRUE(st->bind_all(f.state->job_id, b, "b").run());
    ASSERT_TRUE((*conn)->prepare("UPDATE sources SET read_only=1, placeholder_count=4, package_count=2 WHERE id=?1")
                    ->bind(1, b)
                    .run());
  }
  auto list = f("list_sources").value;
  // Counts of 3 and 1 differ on purpose: a total over all sources would give 4, and swapped
  // sources would show as well.
  EXPECT_EQ(list[0]["files"], 3);
  EXPECT_EQ(list[1]["files"], 1);
  EXPECT_EQ(list[1]["read_only"], true);
  EXPECT_EQ(list[1]["placeholders"], 4);
  EXPECT_EQ(list[1]["packages"], 2);
}

TEST(SourceCommands, PoisonedDatabaseAnswersTheRestartText) {
  AppFixture f;
  fs::create_directory(f.dir / "A");
  // The exception leaves the block while conn is alive, so conn is destroyed during unwinding;
  // that is what marks the database as unusable for later commands.
  try {
    auto conn = lock_db(*f.state);
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(f("list_sources").error(), "The database is unavailable after an error. Restart Lumbra.");
  // The folder exists and its path is valid, so the error can come only from the database state,
  // for a command that writes just as for one that reads.
  EXPECT_EQ(f("add_source", Json{{"path", (f.dir / "A").string()}}).error(),
            "The database is unavailable after an error. Restart Lumbra.");
}

}  // namespace
}  // namespace lu::app
