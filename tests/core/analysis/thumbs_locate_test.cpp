#include <gtest/gtest.h>

#include <filesystem>

#include "core/analysis/thumbs.hpp"
#include "support/jobdb.hpp"
#include "support/tempdir.hpp"

namespace lu::thumbs {
namespace {

namespace fs = std::filesystem;

// One files row; every text is the test's own constant.
std::int64_t add_file(test::JobDb& db, std::int64_t source, const std::string& values) {
  const std::string sql =
      "INSERT INTO files(job_id, source_id, rel_path, zip_entry, blake3, light_key, ext, orientation, size, mtime, "
      "kind) VALUES (" + std::to_string(db.job) + ", " + std::to_string(source) + ", " + values + ", 77, 0, 'photo')";
  db.exec(sql.c_str());
  return db.conn.last_insert_rowid();
}

TEST(LocateFile, SourceOfAFileFromTheDatabase) {
  test::JobDb db;
  const fs::path folder = db.dir / "Photos";
  fs::create_directories(folder);
  test::write_file(db.dir / "exports/takeout.zip", "zip bytes");
  const std::int64_t plain = db.add_source(folder.string());
  const std::int64_t zipped = db.add_source((db.dir / "exports/takeout.zip").string(), "takeout_zip");
  const std::string hex(64, 'a'), light = "t" + std::string(64, '1');
  const std::int64_t a = add_file(db, plain, "'2020/a.JPG', '', '" + hex + "', NULL, 'JPG', 6");
  const std::int64_t b = add_file(db, zipped, "'takeout.zip', 'Takeout/Photos/b.HÉIC', NULL, '" + light + "', 'HÉIC', NULL");
  const std::int64_t c = add_file(db, plain, "'c.png', '', NULL, NULL, 'png', NULL");
  const std::int64_t d = add_file(db, plain, "'d.png', '', '" + hex + "', NULL, 'png', 'six'");
  const std::int64_t e = add_file(db, plain, "'e.png', '', '" + hex + "', NULL, 'png', 4294967296");

  auto sa = locate_file(db.conn, a);
  ASSERT_TRUE(sa && *sa);
  EXPECT_EQ((*sa)->file_id, a);
  EXPECT_EQ((*sa)->path, folder / "2020/a.JPG");
  EXPECT_EQ((*sa)->zip_entry, "");
  EXPECT_EQ((*sa)->content_key, hex);
  EXPECT_EQ((*sa)->ext, "jpg");
  EXPECT_EQ((*sa)->size, 77);
  EXPECT_EQ((*sa)->orientation, 6u);

  // A source that is a zip file: its folder joined with rel_path, the member apart.
  auto sb = locate_file(db.conn, b);
  ASSERT_TRUE(sb && *sb);
  EXPECT_EQ((*sb)->path, db.dir / "exports/takeout.zip");
  EXPECT_EQ((*sb)->zip_entry, "Takeout/Photos/b.HÉIC");
  EXPECT_EQ((*sb)->content_key, "u" + light);
  EXPECT_EQ((*sb)->ext, "hÉic");  // only ASCII letters change
  EXPECT_EQ((*sb)->orientation, std::nullopt);

  // Not hashed yet, or no such id: none, not an error.
  auto sc = locate_file(db.conn, c);
  ASSERT_TRUE(sc);
  EXPECT_FALSE(*sc);
  auto missing = locate_file(db.conn, 99999);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // An orientation of the wrong type or out of range is an error, and the connection
  // goes on answering.
  EXPECT_FALSE(locate_file(db.conn, d));
  EXPECT_FALSE(locate_file(db.conn, e));
  EXPECT_TRUE(locate_file(db.conn, a));
}

}  // namespace
}  // namespace lu::thumbs
