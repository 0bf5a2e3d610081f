/*
 * Rows are written to a job database with SQL helpers, and media::load_media must return the ones
 * to be judged, with their fields, as records in the order SQLite sorts source path, relative path
 * and zip entry. Further tests take such records on without a database: one derives the stem by
 * which related files are paired, others read the bytes of plain files and zip members through a
 * MediaReader. The reader carries state between calls, its counters and the zip it has open, so
 * the order of the reads within a test matters.
 */
#include "core/scan/media_record.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "core/store/srcio.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_rows.hpp"

namespace lu {
namespace {

using test::MediaRow;

// The prefix of each name tells what should become of the row: out_ rows must be missing from the
// list, so a failing comparison names the rule that broke. A row without an outcome counts as one
// to judge, as do kept, duplicate_of and merged_into.
TEST(MediaLoad, TakesOnlyFilesTheAnalysisJudges) {
  test::JobDb db;
  auto src = db.add_source("/photos");
  test::add_media(db, {.source = src, .rel = "a_no_ledger.jpg"});
  for (const char* outcome : {"kept", "duplicate_of", "merged_into"}) {
    test::add_media(db, {.source = src, .rel = std::string("in_") + outcome + ".jpg", .outcome = outcome});
  }
  for (const char* outcome : {"set_aside", "unreadable", "skipped", "skipped_non_media"}) {
    test::add_media(db, {.source = src, .rel = std::string("out_") + outcome + ".jpg", .outcome = outcome});
  }
  test::add_media(db, {.source = src, .rel = "out_placeholder.jpg", .placeholder = true});
  test::add_media(db, {.source = src, .rel = "out_package.photoslibrary", .kind = "photo", .package = true});
  test::add_media(db, {.source = src, .rel = "out_other.txt", .kind = "other"});
  // Written by hand because the column list must hold no content key: a photo that is ordinary
  // otherwise is still left out when there is no key to compare it by.
  std::string no_key = "INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext) VALUES (" +
                       std::to_string(db.job) + ", " + std::to_string(src) + ", 'out_no_key.jpg', 1, 0, 'photo', 'jpg')";
  db.exec(no_key.c_str());
  test::add_media(db, {.source = src, .rel = "light.mov", .light_key = "t" + test::key("ab")});

  auto list = test::load(db);
  std::vector<std::string> rels;
  for (const auto& m : list) rels.emplace_back(m.rel);
  EXPECT_EQ(rels, (std::vector<std::string>{"a_no_ledger.jpg", "in_duplicate_of.jpg", "in_kept.jpg",
                                            "in_merged_into.jpg", "light.mov"}));
  // The light key arrives in the blake3 field with a "u" put in front, so a stored "t..." is
  // loaded as "ut...". Index 4 relies on light.mov sorting after the in_ names.
  EXPECT_EQ(list[4].blake3, "ut" + test::key("ab"));
  EXPECT_EQ(list[4].kind, "video");
}

TEST(MediaLoad, ReadsFieldsWithAbsentValuesKeptAbsent) {
  test::JobDb db;
  auto src = db.add_source("/photos", "takeout_folder");
  test::add_media(db, {.source = src, .rel = "only_lat.jpg", .gps_lat = 1.5});
  test::add_media(db, {.source = src,
                       .rel = "full.jpg",
                       .width = 4000,
                       .height = 3000,
                       .orientation = 6,
                       .ends_with_eoi = 0,
                       .payload = "motion_photo:12",
                       .make = "Apple",
                       .best_date = "2021-05-01 12:00:00",
                       .date_source = "exif_original",
                       .gps_lat = 48.5,
                       .gps_lon = 2.25,
                       .live_id = "ABC",
                       .dev = 7,
                       .inode = 9,
                       .sc_lat = 10.0,
                       .sc_lon = 20.0});
  auto list = test::load(db);
  ASSERT_EQ(list.size(), 2u);
  // The list is sorted by name, so full.jpg comes first although it was inserted second.
  const auto& full = list[0];
  const auto& bare = list[1];
  EXPECT_FALSE(bare.gps);  // latitude without longitude is no place at all
  EXPECT_FALSE(bare.decode_ok);
  EXPECT_FALSE(bare.width);
  EXPECT_EQ(full.source_kind, "takeout_folder");
  EXPECT_EQ(full.width, 4000u);
  EXPECT_EQ(full.orientation, 6u);
  EXPECT_FALSE(full.decode_ok);  // NULL stays "not known", not false
  // A stored 0 is a known false. An optional equals false only when it holds false, so a value
  // lost on the way would fail here, unlike with EXPECT_FALSE.
  EXPECT_EQ(full.ends_with_eoi, false);
  ASSERT_TRUE(full.gps);
  EXPECT_EQ(full.gps->lat, 48.5);
  // Altitude is optional by itself: a place needs latitude and longitude, and a missing altitude
  // does not discard it.
  EXPECT_FALSE(full.gps->alt);
  ASSERT_TRUE(full.sc_geo);
  EXPECT_EQ(full.sc_geo->lon, 20.0);
  EXPECT_EQ(full.live_id, "ABC");
  EXPECT_EQ(full.dev, 7);
  EXPECT_EQ(full.display, "/photos/full.jpg");
  ASSERT_TRUE(full.root);
  EXPECT_EQ(full.root.get(), bare.root.get());  // one root per source
}

// The root of a zip source is the folder that holds the zip, not the zip, so that root plus rel
// names the real file. The entry follows after "!". A zip found inside a folder source keeps that
// folder as its root and is labelled in the same way.
TEST(MediaLoad, ZipSourceIsLabelledWithTheZipsRealPath) {
  test::JobDb db;
  auto zip = db.dir / "takeout-1.zip";
  test::make_zip(zip, {{"Takeout/Google Photos/a.jpg", "x"}});
  auto src = db.add_source(zip.native(), "takeout_zip");
  auto folder = db.add_source((db.dir / "unpacked").native(), "takeout_folder");
  test::add_media(db, {.source = src, .rel = "takeout-1.zip", .entry = "Takeout/Google Photos/a.jpg"});
  test::add_media(db, {.source = folder, .rel = "inner.zip", .entry = "b.jpg"});
  auto list = test::load(db);
  std::size_t z = test::index_of(list, "takeout-1.zip", "Takeout/Google Photos/a.jpg");
  EXPECT_EQ(*list[z].root, db.dir.path());
  EXPECT_EQ(list[z].display, zip.native() + "!Takeout/Google Photos/a.jpg");
  std::size_t inner = test::index_of(list, "inner.zip", "b.jpg");
  EXPECT_EQ(list[inner].display, (db.dir / "unpacked").native() + "/inner.zip!b.jpg");
}

// One value that cannot be represented fails the whole load instead of dropping the row or
// truncating the number. A name that is not valid UTF-8 is no such error.
TEST(MediaLoad, BadRowsFailTheLoadAndOddNamesLoad) {
  {
    test::JobDb db;
    auto src = db.add_source("/p");
    // 1 << 32 is 4294967296, one more than 32 bits can hold; cut to 32 bits it would become a
    // width of 0.
    test::add_media(db, {.source = src, .rel = "wide.jpg", .width = std::int64_t{1} << 32});
    auto cache = db.scalar("PRAGMA cache_size");
    auto r = media::load_media(db.conn, db.job);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("width"), std::string::npos);
    // The cache size has to be restored on the error path too, since the connection goes on being
    // used after a failed load.
    EXPECT_EQ(db.scalar("PRAGMA cache_size"), cache);
  }
  {
    test::JobDb db;
    auto src = db.add_source("/p");
    test::add_media(db, {.source = src, .rel = "neg.jpg", .orientation = -1});
    EXPECT_FALSE(media::load_media(db.conn, db.job));
  }
  {
    test::JobDb db;
    auto src = db.add_source("/p");
    test::add_media(db, {.source = src, .rel = "x.jpg"});
    // SQLite keeps the text as text in this column, so the loader has to check the stored type
    // before it reads the value as bytes.
    db.exec("UPDATE files SET phash='text, not a blob'");
    EXPECT_FALSE(media::load_media(db.conn, db.job));
  }
  {
    // A source path stored as bytes cannot order the sources: the load still fails on it.
    test::JobDb db;
    auto src = db.add_source("/p");
    test::add_media(db, {.source = src, .rel = "x.jpg"});
    // X'2F70' holds the same two bytes as "/p", so only the storage type differs from the path
    // that loads without trouble.
    db.exec("UPDATE sources SET path=X'2F70'");
    auto r = media::load_media(db.conn, db.job);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("path"), std::string::npos) << r.error().text;
  }
  {
    test::JobDb db;
    auto src = db.add_source("/p");
    test::add_media(db, {.source = src, .rel = std::string("bad\xff name.jpg")});
    auto list = test::load(db);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].rel, "bad\xff name.jpg");  // raw bytes kept for reopening
    // The byte FF cannot occur in UTF-8. In the display text it becomes U+FFFD, whose encoding is
    // EF BF BD, so display is for showing and cannot be used to open the file.
    EXPECT_EQ(list[0].display, "/p/bad\xEF\xBF\xBD name.jpg");
  }
}

// The ids of the job's files in the order SQLite's ORDER BY gives them.
std::vector<std::int64_t> sql_order(test::JobDb& db) {
  auto st = db.conn.prepare(
      "SELECT f.id FROM files f JOIN sources s ON s.id=f.source_id WHERE f.job_id=?1"
      " ORDER BY s.path, f.rel_path, f.zip_entry");
  // The ASSERT macros work only in functions returning void, so a failed prepare is thrown and
  // ends the test that way.
  if (!st) throw std::runtime_error(st.error().text);
  st->bind(1, db.job);
  std::vector<std::int64_t> ids;
  while (*st->step()) ids.push_back(sqlite3_column_int64(st->handle(), 0));
  return ids;
}

// Ids are compared rather than names, because the same relative path occurs under several sources.
std::vector<std::int64_t> loaded_order(test::JobDb& db) {
  std::vector<std::int64_t> ids;
  for (const auto& m : test::load(db)) ids.push_back(m.id);
  return ids;
}

// Sources are loaded one by one in path order; the result must be the order SQLite
// sorts the whole job into, bytes above 0x7F, letter case, prefixes and members included.
TEST(MediaLoad, SourceBySourceOrderIsTheSqlOrder) {
  test::JobDb db;
  // Added out of path order, so source ids do not follow the paths.
  std::vector<std::int64_t> sources = {db.add_source("/photos/b"), db.add_source("/photos/\xc3\xa9t\xc3\xa9"),
                                       db.add_source("/photos/a"), db.add_source("/photos/A"),
                                       db.add_source("/photos/a b"), db.add_source("/photos/a/sub")};
  // In byte order these sort as Z.jpg, "a b.jpg", a.b.jpg, a.jpg, a/b.jpg, z.jpg, then the names
  // starting with C3 and FF. Space, dot and slash are 20, 2E and 2F, so a comparison by path
  // component, by locale or with signed chars would give another order.
  const char* rels[] = {"z.jpg", "Z.jpg", "a.jpg", "a/b.jpg", "a.b.jpg", "\xff.jpg", "\xc3\xa9.jpg", "a b.jpg"};
  for (std::int64_t src : sources)
    for (const char* rel : rels) test::add_media(db, {.source = src, .rel = rel});
  // These three share one rel_path, so the entry alone decides: B.jpg, a/c.jpg, b.jpg.
  test::add_media(db, {.source = sources[0], .rel = "t.zip", .entry = "b.jpg"});
  test::add_media(db, {.source = sources[0], .rel = "t.zip", .entry = "B.jpg"});
  test::add_media(db, {.source = sources[0], .rel = "t.zip", .entry = "a/c.jpg"});
  auto expected = sql_order(db);
  // 6 sources times 8 names plus 3 members makes 51. Without this check two lists lacking the same
  // rows would still compare equal.
  ASSERT_EQ(expected.size(), sources.size() * std::size(rels) + 3);
  auto cache = db.scalar("PRAGMA cache_size");
  EXPECT_EQ(loaded_order(db), expected);
  EXPECT_EQ(db.scalar("PRAGMA cache_size"), cache);  // the load's small cache is given back
}

// A file of this job naming another job's source of the same path: the paths no longer
// order the sources alone, and the load still gives SQLite's order, interleaved.
TEST(MediaLoad, SourcesSharingAPathStillLoadInSqlOrder) {
  test::JobDb db;
  auto mine = db.add_source("/photos");
  auto other_job = db::create_job(db.conn);
  ASSERT_TRUE(other_job);
  auto st = db.conn.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/photos')");
  ASSERT_TRUE(st && st->bind_all(*other_job).run());
  // Read before the next insert, which would replace the connection's last row id.
  auto theirs = db.conn.last_insert_rowid();
  // The names alternate between the two sources: a and c are in one, b and d in the other. Loading
  // source after source would give a, c, b, d or b, d, a, c instead of a, b, c, d.
  test::add_media(db, {.source = theirs, .rel = "b.jpg"});
  test::add_media(db, {.source = mine, .rel = "c.jpg"});
  test::add_media(db, {.source = mine, .rel = "a.jpg"});
  test::add_media(db, {.source = theirs, .rel = "d.jpg"});
  auto expected = sql_order(db);
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(loaded_order(db), expected);
  auto list = test::load(db);
  EXPECT_EQ(list[0].rel, "a.jpg");
  EXPECT_EQ(list[1].rel, "b.jpg");
}

// The stem is the last path component in lower case without its extension; a backslash separates
// folders too, and letters beyond ASCII are lowered. For sidecar extensions a second extension
// goes as well, but only a media one: IMG_0001.JPG.xmp gives img_0001, while trip.notes.xmp keeps
// "trip.notes". A plain photo loses just one, so a.b.jpg gives "a.b".
TEST(MediaNames, PairingStemAndStripExtension) {
  struct Case {
    const char* name;
    const char* kind;
    const char* ext;
    const char* stem;
  } cases[] = {
      {"DCIM/IMG_0001.JPG", "photo", "jpg", "img_0001"},
      {"IMG_0001.MOV", "video", "mov", "img_0001"},
      {"IMG_0001.JPG.xmp", "sidecar", "xmp", "img_0001"},
      {"a.b.jpg", "photo", "jpg", "a.b"},
      {"x.heic.aae", "sidecar", "aae", "x"},
      {".xmp", "sidecar", "xmp", ".xmp"},
      {"trip.notes.xmp", "sidecar", "xmp", "trip.notes"},
      {"clip.mov.lrv", "video", "lrv", "clip"},  // lrv counts as a sidecar by extension
      {"dir\\ÉTÉ.JPG", "photo", "jpg", "été"},
      {"IMG_1.jpg.json", "sidecar", "json", "img_1"},
  };
  for (const auto& c : cases) {
    media::Media m;
    m.rel = c.name;
    m.kind = c.kind;
    m.ext = c.ext;
    EXPECT_EQ(media::pairing_stem(m), c.stem) << c.name;
  }
  // For a zip member the entry supplies the name and the zip's own name plays no part, so the
  // result is img_9 and not x.
  media::Media member;
  member.rel = "x.zip";
  member.entry = "f/IMG_9.HEIC";
  member.kind = "photo";
  EXPECT_EQ(media::pairing_stem(member), "img_9");

  // Only the last dot counts, and a dot at the very start begins a name rather than an extension.
  // A dot at the end is removed with nothing after it.
  EXPECT_EQ(media::strip_extension("a.b.c"), "a.b");
  EXPECT_EQ(media::strip_extension(".hidden"), ".hidden");
  EXPECT_EQ(media::strip_extension("name"), "name");
  EXPECT_EQ(media::strip_extension("name."), "name");
}

class MediaRead : public ::testing::Test {
 protected:
  // Builds a record without touching the disk, so the recorded size may differ from the real one
  // and the file need not exist; the cap tests depend on both.
  media::Media file(std::string rel, std::uint64_t size, std::string entry = "") {
    rels_.push_back(std::move(rel));
    entries_.push_back(std::move(entry));
    media::Media m;
    m.root = std::make_shared<const std::filesystem::path>(dir_.path());
    m.rel = rels_.back();
    m.entry = entries_.back();
    m.size = size;
    return m;
  }
  void write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // a reader opens the file.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  test::TempDir dir_;
  // These own the text of the records made by file(). A deque does not move its elements when it
  // grows at the end, so a record that merely refers to its strings stays valid after later calls,
  // which a vector would not ensure.
  std::deque<std::string> rels_, entries_;
};

TEST_F(MediaRead, CapIsCheckedOnTheRecordedSizeBeforeOpening) {
  write("a.bin", "12345");
  media::MediaReader reader;
  auto whole = media::read_media_bytes(reader, file("a.bin", 5), 5);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(std::string(whole->begin(), whole->end()), "12345");
  EXPECT_EQ(reader.reads, 1u);
  EXPECT_EQ(reader.bytes, 5u);

  // missing.bin was never written. Getting the cap message instead of an open error proves that
  // the size is compared first; 6 is over 5, while the 5 bytes above were exactly at the cap and
  // allowed.
  auto over = media::read_media_bytes(reader, file("missing.bin", 6), 5);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "6 bytes is over the per-file cap");

  // A file that grew since the scan yields at most one byte over the cap.
  write("grown.bin", std::string(100, 'g'));
  auto grown = media::read_media_bytes(reader, file("grown.bin", 10), 10);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->size(), 11u);

  EXPECT_FALSE(media::read_media_bytes(reader, file("vanished.bin", 1), 10));
}

TEST_F(MediaRead, MembersOfOneZipOpenItOnce) {
  test::make_zip(dir_ / "one.zip", {{"a.jpg", "AAAA"}, {"b.jpg", "BB"}});
  test::make_zip(dir_ / "two.zip", {{"c.jpg", "C"}});
  media::MediaReader reader;
  // The counter is shared by the whole process, so only differences from the value taken
  // beforehand mean anything.
  auto opens = [&] { return srcio::handle_counter.load(); };
  auto before = opens();
  auto a = media::read_media_bytes(reader, file("one.zip", 4, "a.jpg"), 100);
  auto b = media::read_media_bytes(reader, file("one.zip", 2, "b.jpg"), 100);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::string(b->begin(), b->end()), "BB");
  EXPECT_EQ(opens() - before, 1u);
  ASSERT_TRUE(media::read_media_bytes(reader, file("two.zip", 1, "c.jpg"), 100));
  ASSERT_TRUE(media::read_media_bytes(reader, file("one.zip", 4, "a.jpg"), 100));
  // The reader holds one zip at a time: one.zip, then two.zip, then one.zip again makes three
  // opens. Callers save opens by reading the members of a zip together.
  EXPECT_EQ(opens() - before, 3u);

  // A zip that cannot be opened leaves the open one in place.
  write("broken.zip", "not a zip");
  EXPECT_FALSE(media::read_media_bytes(reader, file("broken.zip", 1, "x"), 100));
  EXPECT_EQ(reader.zip_path, dir_ / "one.zip");
  auto missing = media::read_media_bytes(reader, file("one.zip", 1, "nope.jpg"), 100);
  ASSERT_FALSE(missing);
  // Only successful reads count: a.jpg, b.jpg, c.jpg and a.jpg again. The broken zip and the
  // missing entry add nothing.
  EXPECT_EQ(reader.reads, 4u);
}

}  // namespace
}  // namespace lu
