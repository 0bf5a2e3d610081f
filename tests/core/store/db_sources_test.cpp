/*
 * Checks how source rows are listed, how their kind words are parsed, which folder a source path
 * belongs to, and how stored disk facts decide whether a disk spins. The database tests each start
 * from a fresh JobDb, write rows through raw SQL or the setters, and read them back through the
 * list and map functions. Raw SQL lets them store words the setters would not write, which shows
 * that reading tolerates unknown text instead of failing. The folder test works on real files in a
 * temporary directory, and the kind word test needs no database.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/store/db.hpp"
#include "support/jobdb.hpp"
#include "support/tempdir.hpp"

namespace lu::db {
namespace {

TEST(DbSources, ListedInIdOrderWithUnknownKindsAsFolder) {
  test::JobDb t;
  // This path sorts after the next one but is added first, so a list ordered by path instead of id
  // would fail.
  const auto a = t.add_source("/b-path", "takeout_zip");
  const auto b = t.add_source("/a-path", "Takeout_zip");  // not one of the words
  const auto c = t.add_source("/c\xFFpath", "icloud");     // path bytes are kept as they are
  // The value 2 shows that read_only is read as zero or nonzero; a comparison with 1 would give
  // false here.
  ASSERT_TRUE(t.conn.exec(("UPDATE sources SET read_only=2 WHERE id=" + std::to_string(c)).c_str()));
  ASSERT_TRUE(create_job(t.conn));
  // The literal 2 relies on the fixture's job having id 1 and the job created just above having id
  // 2. This row must stay out of the list for t.job.
  t.exec("INSERT INTO sources(job_id, kind, path) VALUES (2, 'disk', '/other-job')");

  auto rows = list_sources(t.conn, t.job);
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, a);
  EXPECT_EQ((*rows)[0].kind, SourceKind::takeout_zip);
  EXPECT_EQ((*rows)[0].path, "/b-path");
  EXPECT_FALSE((*rows)[0].read_only);
  EXPECT_EQ((*rows)[1].id, b);
  EXPECT_EQ((*rows)[1].kind, SourceKind::folder);
  EXPECT_EQ((*rows)[2].path, "/c\xFFpath");
  EXPECT_EQ((*rows)[2].kind, SourceKind::icloud);
  EXPECT_TRUE((*rows)[2].read_only);

  EXPECT_TRUE(list_sources(t.conn, 99)->empty());
}

TEST(DbSources, KindWordsAreExact) {
  for (auto k : {SourceKind::folder, SourceKind::disk, SourceKind::takeout_zip, SourceKind::takeout_folder,
                 SourceKind::amazon, SourceKind::icloud})
    EXPECT_EQ(parse_source_kind(source_kind_word(k)), k);
  EXPECT_EQ(source_kind_word(SourceKind::takeout_folder), "takeout_folder");
  // Parsing does not fold case, trim spaces or accept part of a word. The fallback to folder seen
  // in list_sources is not part of the parser, which returns nothing for an unknown word.
  for (const char* bad : {"", "Folder", "folder ", "takeout-zip", "zip"})
    EXPECT_EQ(parse_source_kind(bad), std::nullopt) << bad;
}

TEST(DbSources, FolderOfASource) {
  test::TempDir dir;
  test::write_file(dir / "exports" / "takeout-001.zip", "PK");
  std::filesystem::create_symlink(dir / "exports" / "takeout-001.zip", dir / "link.zip");
  const std::string zip = (dir / "exports" / "takeout-001.zip").string();
  EXPECT_EQ(source_folder(zip), (dir / "exports").string());
  // The link is followed only to learn that it leads to a file. The answer is the folder holding
  // the link, not the exports folder holding its target.
  EXPECT_EQ(source_folder((dir / "link.zip").string()), dir.path().string());  // link followed to a file
  EXPECT_EQ(source_folder((dir / "exports").string()), (dir / "exports").string());
  // A path that does not exist comes back whole, not cut to its parent.
  EXPECT_EQ(source_folder((dir / "missing.zip").string()), (dir / "missing.zip").string());
  // The length 8 keeps the bytes after the embedded zero; without it the string would end at
  // "/no".
  EXPECT_EQ(source_folder(std::string("/no\0such", 8)), std::string("/no\0such", 8));
}

TEST(DbSources, DiskFactsDecideSpinning) {
  test::JobDb t;
  struct Case {
    const char* medium;  // stored text, nullptr for NULL
    const char* origin;
    std::optional<double> seek_ms;
    std::optional<bool> spinning;  // none: not in either map
  };
  // A row appears in the maps when it has a seek time or any medium text, even an unknown one:
  // "HDD" without a seek time is present and false, while the last row is absent. A known medium
  // outweighs the seek time, so ssd at 9.0 is not spinning and hdd at 0.1 is.
  const Case cases[] = {
      {"ssd", "os", 9.0, false},          // a known medium decides alone
      {"hdd", "probe", 0.1, true},
      {nullptr, nullptr, 2.0, false},     // 2.0 is not above 2.0
      {nullptr, nullptr, 2.5, true},
      {"HDD", "os", 0.5, false},          // capitals are unknown: the seek time decides
      {"HDD", nullptr, std::nullopt, false},
      {nullptr, "os", std::nullopt, std::nullopt},  // only a bus and an origin: absent
  };
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ids.push_back(t.add_source("/s" + std::to_string(i)));
    auto st = t.conn.prepare("UPDATE sources SET disk_medium=?2, disk_origin=?3, seek_ms=?4, disk_bus='usb' WHERE id=?1");
    ASSERT_TRUE(st->bind_all(ids.back(), c.medium ? std::optional<std::string>(c.medium) : std::nullopt,
                             c.origin ? std::optional<std::string>(c.origin) : std::nullopt, c.seek_ms)
                    .run());
  }
  auto facts = load_disk_facts(t.conn, t.job);
  auto flags = disk_facts_by_path(t.conn, t.job);
  ASSERT_TRUE(facts && flags);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // Absent rows must be skipped here, since at() throws for a missing key.
    if (!cases[i].spinning) {
      EXPECT_FALSE(facts->contains(ids[i]));
      EXPECT_FALSE(flags->contains(ids[i]));
      continue;
    }
    ASSERT_TRUE(flags->contains(ids[i]));
    EXPECT_EQ(flags->at(ids[i]), *cases[i].spinning);
    EXPECT_EQ(facts->at(ids[i]).seek_ms, cases[i].seek_ms);
    EXPECT_EQ(facts->at(ids[i]).bus, "usb");
  }
  EXPECT_EQ(facts->at(ids[0]).medium, DiskMedium::ssd);
  EXPECT_EQ(facts->at(ids[0]).origin, DiskOrigin::os);
  // Unknown medium text reads back as no medium, yet the row keeps its other facts.
  EXPECT_EQ(facts->at(ids[4]).medium, std::nullopt);
  EXPECT_EQ(facts->at(ids[5]).origin, std::nullopt);
}

TEST(DbSources, SettersWriteTheirWordsAndIgnoreUnknownIds) {
  test::JobDb t;
  const auto s = t.add_source("/s");
  ASSERT_TRUE(set_seek_ms(t.conn, s, 12.5));
  // Writing the disk facts must leave the seek time stored just before untouched, so 12.5 is still
  // expected below.
  ASSERT_TRUE(set_disk_facts(t.conn, s, DiskMedium::hdd, DiskOrigin::probe, std::nullopt));
  auto facts = load_disk_facts(t.conn, t.job);
  ASSERT_TRUE(facts);
  const DiskFacts& f = facts->at(s);
  EXPECT_EQ(f.medium, DiskMedium::hdd);
  EXPECT_EQ(f.origin, DiskOrigin::probe);
  EXPECT_EQ(f.seek_ms, 12.5);
  EXPECT_EQ(f.bus, std::nullopt);
  ASSERT_TRUE(set_disk_facts(t.conn, s, DiskMedium::ssd, DiskOrigin::os, "nvme"));
  // The columns are queried directly, so the exact stored words are checked and not just a round
  // trip through the loader.
  EXPECT_EQ(t.scalar("SELECT count(*) FROM sources WHERE disk_medium='ssd' AND disk_origin='os' AND disk_bus='nvme'"),
            1);

  // An update that matches no row counts as success, and the final count of 1 shows that neither
  // setter inserts a row for an unknown id.
  EXPECT_TRUE(set_seek_ms(t.conn, 999, 1.0));
  EXPECT_TRUE(set_disk_facts(t.conn, 999, DiskMedium::ssd, DiskOrigin::os, std::nullopt));
  EXPECT_EQ(t.scalar("SELECT count(*) FROM sources"), 1);
}

}  // namespace
}  // namespace lu::db
