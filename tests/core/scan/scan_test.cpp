#include "core/scan/scan_driver.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"
#include "core/store/library.hpp"
#include "core/copy/library_copy.hpp"
#include "core/copy/staging.hpp"
#include "core/copy/staging_place.hpp"
#include "core/scan/db_ledger.hpp"
#include "core/scan/scan_record.hpp"
#include "core/scan/scan_worker.hpp"
#include "core/source/sidestore.hpp"
#include "core/source/sources.hpp"
#include "core/base/text.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/scan.hpp"
#include "support/jobdb.hpp"
#include "support/media_fixtures.hpp"

namespace lu::scan {
namespace {

namespace fs = std::filesystem;
using Row = std::map<std::string, std::string>;  // column -> text ("NULL" for NULL)

void set_mtime(const fs::path& p, std::int64_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A movie container of `size` bytes: ftyp, then an mdat of zeros and the seed's bytes.
std::string movie(std::size_t size, char seed) {
  std::string head = test::box("ftyp", std::string("qt  \0\0\0\0qt  ", 12));
  std::string payload(size - head.size() - 8, '\0');
  payload[payload.size() / 2] = seed;
  return head + test::box("mdat", payload);
}

class ScanDriver : public ::testing::Test {
 protected:
  ScanOptions options() {
    ScanOptions o;
    o.pool_threads = 2;
    return o;
  }
  Result<ScanTotals> scan(ScanRun& run, const ScanOptions& o) {
    auto sources = db::list_sources(db.conn, db.job);
    if (!sources) return fail(sources.error());
    return run_scan(db.conn, db.job, *sources, o, run);
  }
  Result<ScanTotals> scan(ScanRun& run) { return scan(run, options()); }

  Row row(const std::string& rel, const std::string& entry = "") {
    auto st = db.conn.prepare(
        "SELECT f.*, l.outcome AS outcome, l.reason AS reason FROM files f LEFT JOIN ledger l ON l.file_id=f.id "
        "WHERE f.rel_path=?1 AND f.zip_entry=?2");
    st->bind_all(rel, entry);
    Row out;
    if (!st->step().value_or(false)) return out;
    for (int i = 0; i < st->column_count(); ++i) {
      out[sqlite3_column_name(st->handle(), i)] = st->is_null(i) ? "NULL" : st->text(i).value_or("");
    }
    st->reset();
    return out;
  }
  std::int64_t files() { return db.scalar("SELECT count(*) FROM files"); }

  test::JobDb db;
  test::TempDir src;
};

TEST_F(ScanDriver, FolderWithTakeoutZipGetsEveryRecordWithItsColumnsAndReasons) {
  const std::string jpeg = test::make_jpeg(32, 24);
  test::write_file(src / "Trip to Rome/a.jpg", jpeg);
  test::write_file(src / "0000_Holidays/b.jpg", test::make_jpeg(8, 8));
  test::write_file(src / "notes.txt", "hello");
  test::write_file(src / "c.xmp", "<x/>");
  fs::create_symlink(src / "notes.txt", src / "link.jpg");
  test::make_zip(src / "takeout-001.zip",
                 {{"Takeout/", ""},
                  {"Takeout/Google Photos/Summer/p.jpg", jpeg},
                  {"Takeout/Google Photos/Summer/p.jpg.json", R"({"title":"p.jpg","photoTakenTime":{"timestamp":"1500000000"}})"},
                  {"Takeout/Google Photos/Photos from 2019/q.jpg", jpeg, false},
                  {"Takeout/Google Photos/takeout-002.zip", "PK"},
                  {"Takeout/readme.html", "<html/>"}});
  set_mtime(src / "takeout-001.zip", 1'600'000'000);
  db.add_source(src.path().native());

  ScanRun run;
  auto totals = scan(run);
  ASSERT_TRUE(totals) << totals.error().text;
  EXPECT_TRUE(totals->complete);
  EXPECT_EQ(totals->files, 10u);

  Row a = row("Trip to Rome/a.jpg");
  EXPECT_EQ(a["kind"], "photo");
  EXPECT_EQ(a["ext"], "jpg");
  EXPECT_EQ(a["blake3"], test::b3sum_of(src / "Trip to Rome/a.jpg"));
  EXPECT_EQ(a["light_key"], "NULL");
  EXPECT_EQ(a["zip_entry"], "");
  EXPECT_EQ(a["size"], std::to_string(jpeg.size()));
  EXPECT_EQ(a["folder_name"], "Trip to Rome");
  EXPECT_EQ(a["collection"], "NULL");
  EXPECT_EQ(a["takeout_album"], "NULL");
  EXPECT_NE(a["dev"], "NULL");
  EXPECT_NE(a["inode"], "NULL");
  EXPECT_EQ(a["outcome"], "NULL");  // decided by the ledger pass, not the scan

  Row b = row("0000_Holidays/b.jpg");
  EXPECT_EQ(b["collection"], "Holidays");
  EXPECT_EQ(b["folder_name"], "NULL");

  EXPECT_EQ(row("notes.txt")["outcome"], "skipped_non_media");
  EXPECT_EQ(row("notes.txt")["reason"], "not media (.txt)");
  EXPECT_EQ(row("link.jpg")["reason"], "symlink (not followed)");
  EXPECT_EQ(row("c.xmp")["kind"], "sidecar");
  EXPECT_NE(row("c.xmp")["blake3"], "NULL");

  const std::string zip = "takeout-001.zip";
  Row p = row(zip, "Takeout/Google Photos/Summer/p.jpg");
  EXPECT_EQ(p["kind"], "photo");
  EXPECT_EQ(p["blake3"], a["blake3"]);
  EXPECT_EQ(p["mtime"], "1600000000");
  EXPECT_EQ(p["takeout_album"], "Summer");
  EXPECT_EQ(p["album"], "Summer");
  EXPECT_EQ(p["dev"], "NULL");
  EXPECT_NE(p["sidecar_id"], "NULL");  // linked by Takeout matching
  EXPECT_EQ(p["date_source"], "takeout_json");  // dated by the best-date pass
  EXPECT_EQ(totals->takeout_linked, 1u);
  Row q = row(zip, "Takeout/Google Photos/Photos from 2019/q.jpg");
  EXPECT_EQ(q["takeout_album"], "Photos from 2019");
  EXPECT_EQ(q["album"], "NULL");
  EXPECT_EQ(q["blake3"], a["blake3"]);
  Row json = row(zip, "Takeout/Google Photos/Summer/p.jpg.json");
  EXPECT_EQ(json["kind"], "sidecar");
  EXPECT_EQ(json["outcome"], "skipped_non_media");  // read as a Takeout JSON by the side-store pass
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sidecars WHERE json_name='p.jpg.json' AND album_dir='Summer'"), 1);
  EXPECT_EQ(row(zip, "Takeout/Google Photos/takeout-002.zip")["reason"], "nested archive (not opened)");
  EXPECT_EQ(row(zip, "Takeout/readme.html")["outcome"], "skipped_non_media");
  EXPECT_TRUE(row(zip, "Takeout/").empty());  // folders are no members

  EXPECT_EQ(run.files_seen.load(), 10u);
  EXPECT_EQ(run.files_read.load(), 6u);  // two jpgs, the xmp, two zip photos and the json
  ASSERT_TRUE(run.totals);
  EXPECT_EQ(run.totals->first, 10u);
}

TEST_F(ScanDriver, RescanOfUnchangedTreeReadsNothingAndATouchedFileIsReadAgain) {
  test::write_file(src / "a.jpg", test::make_jpeg());
  test::write_file(src / "b.jpg", test::make_jpeg(20, 20));
  test::write_file(src / "n.txt", "x");
  test::make_zip(src / "takeout-1.zip", {{"Takeout/Google Photos/A/c.jpg", test::make_jpeg(12, 12)}});
  db.add_source(src.path().native());
  ScanRun first;
  ASSERT_TRUE(scan(first));
  auto ids = db.scalar("SELECT sum(id) FROM files");

  ScanRun again;
  auto t = scan(again);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_TRUE(t->complete);
  EXPECT_EQ(again.files_read.load(), 0u);
  EXPECT_EQ(again.bytes_read.load(), 0u);
  EXPECT_EQ(again.files_seen.load(), 4u);
  EXPECT_EQ(db.scalar("SELECT sum(id) FROM files"), ids);  // no row replaced

  set_mtime(src / "b.jpg", 1'000'000'000);
  ScanRun touched;
  ASSERT_TRUE(scan(touched));
  EXPECT_EQ(touched.files_read.load(), 1u);
  EXPECT_EQ(row("b.jpg")["mtime"], "1000000000");
  EXPECT_EQ(files(), 4);  // replaced, not added
}

TEST_F(ScanDriver, FailuresBecomeRecordsWithTheirReasons) {
  test::write_file(src / "good.jpg", test::make_jpeg());
  test::write_file(src / "takeout-bad.zip", "this is no zip at all");
  std::string jpeg = test::make_jpeg();
  test::make_zip(src / "takeout-crc.zip", {{"Takeout/Google Photos/A/x.jpg", jpeg, false}});
  {
    // Corrupt one byte of the stored member's data: its CRC no longer matches.
    std::string z = test::read_file(src / "takeout-crc.zip");
    auto at = z.find(jpeg.substr(100, 16));
    ASSERT_NE(at, std::string::npos);
    z[at] ^= 0x55;
    fs::remove(src / "takeout-crc.zip");
    test::write_file(src / "takeout-crc.zip", z);
  }
  db.add_source(src.path().native());
  auto missing = db.add_source((src / "does-not-exist").native());

  ScanRun run;
  auto t = scan(run);
  ASSERT_TRUE(t) << t.error().text;
  Row bad = row("takeout-bad.zip");
  EXPECT_EQ(bad["outcome"], "unreadable");
  EXPECT_EQ(bad["ext"], "zip");
  EXPECT_EQ(bad["kind"], "other");
  EXPECT_TRUE(bad["reason"].starts_with("zip unreadable: ")) << bad["reason"];
  EXPECT_EQ(bad["error"], "NULL");

  Row crc = row("takeout-crc.zip", "Takeout/Google Photos/A/x.jpg");
  EXPECT_EQ(crc["outcome"], "unreadable");
  EXPECT_EQ(crc["reason"], "read failed: " + crc["error"]);
  EXPECT_NE(crc["error"], "NULL");
  EXPECT_EQ(crc["blake3"], "NULL");

  auto st = db.conn.prepare("SELECT rel_path, zip_entry, size, mtime, kind FROM files WHERE source_id=?1");
  st->bind(1, missing);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->text(0), "");
  EXPECT_EQ(st->text(1), "");
  EXPECT_EQ(st->int64(2), 0);
  EXPECT_EQ(st->int64(3), 0);
  EXPECT_EQ(st->text(4), "other");
  st->reset();
  EXPECT_EQ(db.scalar("SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id WHERE f.rel_path='' "
                      "AND l.reason LIKE 'cannot open source: %'"),
            1);

  // A zip that cannot be opened is not tried again while its size and mtime stay; the
  // member whose read failed is read again, and fails again.
  ScanRun again;
  ASSERT_TRUE(scan(again));
  EXPECT_EQ(again.files_read.load(), 0u);
}

TEST_F(ScanDriver, ATakeoutZipAddedAsASourceIsOpenedItself) {
  test::make_zip(src / "takeout-7.zip", {{"Takeout/Google Photos/Album/x.jpg", test::make_jpeg()}});
  db.add_source((src / "takeout-7.zip").native(), "takeout_zip");
  ScanRun run;
  ASSERT_TRUE(scan(run));
  Row x = row("takeout-7.zip", "Takeout/Google Photos/Album/x.jpg");
  ASSERT_FALSE(x.empty());
  EXPECT_EQ(x["outcome"], "NULL");
  EXPECT_EQ(x["kind"], "photo");
  EXPECT_EQ(files(), 1);
}

TEST_F(ScanDriver, StopAndMaxFilesEndIncompleteButStillCount) {
  test::write_file(src / "a.jpg", test::make_jpeg());
  test::write_file(src / "b.jpg", test::make_jpeg(9, 9));
  db.add_source(src.path().native());

  ScanRun stopped;
  stopped.stop = true;  // a cancel before the enumeration
  auto t = scan(stopped);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_FALSE(t->complete);
  EXPECT_FALSE(stopped.totals);  // the enumeration was discarded
  EXPECT_EQ(files(), 0);

  ScanRun none;
  auto o = options();
  o.max_files = 0;
  t = scan(none, o);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->complete);
  EXPECT_EQ(files(), 0);

  ScanRun one;
  o.max_files = 1;
  t = scan(one, o);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->complete);
  EXPECT_EQ(files(), 1);
  EXPECT_EQ(db.scalar("SELECT placeholder_count FROM sources"), 0);
}

TEST_F(ScanDriver, LargeUniqueVideoKeepsALightKeyUntilItsSizeIsShared) {
  const std::size_t size = 2 << 20;
  test::write_file(src / "a/clip.mov", movie(size, 'a'));
  test::write_file(src / "a/big.jpg", std::string(1, '\xFF') + std::string(size, 'j'));  // a JPEG is read in full
  auto first_source = db.add_source((src / "a").native());
  (void)first_source;
  ScanRun run;
  ASSERT_TRUE(scan(run));
  Row clip = row("clip.mov");
  EXPECT_EQ(clip["blake3"], "NULL");
  EXPECT_TRUE(clip["light_key"].starts_with("t")) << clip["light_key"];
  EXPECT_NE(row("big.jpg")["blake3"], "NULL");
  EXPECT_EQ(run.bytes_read.load(), 2 * size + 1);  // the light clip counts with its whole size

  // A second file of the same size makes the stored light-only row read again in full.
  test::write_file(src / "b/copy.mov", movie(size, 'b'));
  db.add_source((src / "b").native());
  ScanRun second;
  ASSERT_TRUE(scan(second));
  EXPECT_EQ(row("clip.mov")["blake3"], test::b3sum_of(src / "a/clip.mov"));
  EXPECT_EQ(row("copy.mov")["blake3"], test::b3sum_of(src / "b/copy.mov"));
  EXPECT_EQ(second.files_read.load(), 2u);

  // With the enumeration skipped no size is known to be unique: nothing stays light.
  test::write_file(src / "c/solo.mp4", movie(size + 4096, 'c'));
  db.add_source((src / "c").native());
  ScanRun blind;
  auto o = options();
  o.skip_prewalk = true;
  ASSERT_TRUE(scan(blind, o));
  EXPECT_NE(row("solo.mp4")["blake3"], "NULL");
}

TEST_F(ScanDriver, HashingPassGivesALightFileABlake3WhenAnUnreachableSourceSharesItsSize) {
  const std::size_t size = (2 << 20) + 77;
  test::write_file(src / "a/clip.mov", movie(size, 'a'));
  db.add_source((src / "a").native());
  // A disk that is not connected now: its stored row keeps its size in the job.
  auto gone = db.add_source((src / "unplugged").native());
  FileRecord old;
  old.source_id = gone;
  old.rel_path = "other.mov";
  old.size = size;
  old.kind = "video";
  old.blake3 = std::string(64, 'f');
  ASSERT_TRUE(db::store_scanned_files(db.conn, db.job, std::vector<FileRecord>{old}));

  ScanRun run;
  auto t = scan(run);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_TRUE(t->complete);
  Row clip = row("clip.mov");
  EXPECT_TRUE(clip["light_key"].starts_with("t"));  // read lightly: its size was unique among the walked files
  EXPECT_EQ(clip["blake3"], test::b3sum_of(src / "a/clip.mov"));  // then hashed in full after storing
}

TEST_F(ScanDriver, SourceCountersAndReadOnlyFollowPlaceholdersAndPackages) {
  test::write_file(src / ".IMG_1.MOV.icloud", "x");
  test::write_file(src / "Old.photoslibrary/database", "x");
  db.add_source(src.path().native());
  ScanRun run;
  ASSERT_TRUE(scan(run));
  Row ph = row(".IMG_1.MOV.icloud");
  EXPECT_EQ(ph["kind"], "video");
  EXPECT_EQ(ph["is_placeholder"], "1");
  EXPECT_EQ(ph["reason"], "cloud placeholder");
  EXPECT_EQ(row("Old.photoslibrary")["reason"], "library package (not opened)");
  EXPECT_EQ(row("Old.photoslibrary")["is_package"], "1");
  EXPECT_EQ(db.scalar("SELECT placeholder_count FROM sources"), 1);
  EXPECT_EQ(db.scalar("SELECT package_count FROM sources"), 1);
  EXPECT_EQ(db.scalar("SELECT read_only FROM sources"), 1);
}

TEST_F(ScanDriver, DiskFactsFromTheOsAnswerAndTheProbeAreStored) {
  test::write_file(src / "big.mov", movie(3 << 20, 'x'));
  db.add_source(src.path().native(), "disk");
  auto o = options();
  int asked = 0;
  o.disk_type = [&asked](const fs::path&) {
    ++asked;
    return std::optional<disktype::DiskAnswer>(disktype::DiskAnswer{true, "USB"});
  };
  ScanRun run;
  ASSERT_TRUE(scan(run, o));
  EXPECT_GE(asked, 2);  // the walker's listing plan and the worker's facts
  auto st = db.conn.prepare("SELECT disk_medium, disk_origin, disk_bus, seek_ms IS NOT NULL FROM sources");
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->text(0), "ssd");
  EXPECT_EQ(st->text(1), "os");
  EXPECT_EQ(st->text(2), "USB");
  EXPECT_EQ(st->int64(3), 1);  // the probe read the one large file
}

// A disk the system calls solid-state is read by several readers at once; the rows
// are the same as one reader's, file for file.
TEST_F(ScanDriver, ParallelReadersOfASolidStateDiskStoreWhatOneReaderStores) {
  for (int i = 0; i < 24; ++i) {
    const std::string jpeg = test::make_jpeg(16 + i, 12);
    test::write_file(src / ("e" + std::to_string(i % 3)) / ("p" + std::to_string(i) + ".jpg"), jpeg);
    if (i % 4 == 0) test::write_file(src / "copies" / ("c" + std::to_string(i) + ".jpg"), jpeg);
  }
  test::write_file(src / "notes.txt", "not a photo");
  test::write_file(src / "big.mov", movie(3 << 20, 'q'));
  auto rows = [](test::JobDb& d) {
    std::vector<std::string> out;
    auto st = d.conn.prepare(
        "SELECT f.rel_path || '|' || coalesce(f.blake3,'-') || '|' || coalesce(f.light_key,'-') || '|' || f.size || '|' "
        "|| coalesce(f.width,0) || 'x' || coalesce(f.height,0) || '|' || coalesce(l.outcome,'-') "
        "FROM files f LEFT JOIN ledger l ON l.file_id=f.id ORDER BY f.rel_path");
    while (st->step().value_or(false)) out.push_back(*st->text(0));
    return out;
  };
  auto scan_with = [&](test::JobDb& d, bool solid) {
    d.add_source(src.path().native(), "disk");
    auto sources = db::list_sources(d.conn, d.job);
    ASSERT_TRUE(sources);
    ScanOptions o = options();
    o.disk_type = [solid](const fs::path&) { return std::optional<disktype::DiskAnswer>(disktype::DiskAnswer{solid, {}}); };
    ScanRun run;
    auto t = run_scan(d.conn, d.job, *sources, o, run);
    ASSERT_TRUE(t) << t.error().text;
    ASSERT_TRUE(t->complete);
    ASSERT_TRUE(db::record_scan_ledger(d.conn, d.job));
  };
  scan_with(db, true);
  test::JobDb one_reader;
  scan_with(one_reader, false);
  const auto parallel = rows(db);
  EXPECT_EQ(parallel.size(), 24u + 6u + 2u);
  EXPECT_EQ(parallel, rows(one_reader));
}

TEST(ScanReaders, SeveralOnlyOnADiskKnownToBeSolidState) {
  using M = db::DiskMedium;
  using O = db::DiskOrigin;
  struct Case {
    const char* what;
    std::optional<bool> os_solid;
    std::vector<std::optional<M>> stored;  // per source of the group
    bool staging_disk, capped;
    unsigned readers;
  } cases[] = {
      {"the system says solid-state", true, {}, false, false, 4},
      {"the system says rotating", false, {M::ssd}, false, false, 1},
      {"no word, stored solid-state", std::nullopt, {std::nullopt, M::ssd}, false, false, 4},
      {"no word, one source stored rotating", std::nullopt, {M::ssd, M::hdd}, false, false, 1},
      {"nothing known", std::nullopt, {std::nullopt}, false, false, 1},
      {"the library's disk", true, {}, true, false, 1},
      {"a file cap", true, {}, false, true, 1},
  };
  for (const Case& c : cases) {
    ScanRun run;
    ScanOptions o;
    if (c.os_solid) o.disk_type = [s = *c.os_solid](const std::filesystem::path&) {
      return std::optional<disktype::DiskAnswer>(disktype::DiskAnswer{s, {}});
    };
    if (c.capped) o.max_files = 10;
    ScanShared shared(run, o);
    std::vector<db::SourceRow> sources;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, c.stored.size()); ++i) {
      db::SourceRow r;
      r.id = std::int64_t(i + 1);
      r.path = "/photos/" + std::to_string(i);
      sources.push_back(r);
      if (i < c.stored.size() && c.stored[i]) shared.stored[r.id] = {*c.stored[i], O::probe};
    }
    WorkerContext ctx{shared, sources, {}, {}, {}, c.staging_disk ? std::make_shared<Mutex>() : nullptr};
    EXPECT_EQ(group_readers(ctx), c.readers) << c.what;
  }
}

TEST_F(ScanDriver, AStoringFailureStopsTheRunAndIsAnswered) {
  test::write_file(src / "a.jpg", test::make_jpeg());
  test::write_file(src / "poison.jpg", test::make_jpeg(9, 9));
  db.add_source(src.path().native());
  db.exec("CREATE TEMP TRIGGER fail_store BEFORE INSERT ON files WHEN NEW.rel_path='poison.jpg' "
          "BEGIN SELECT RAISE(ABORT, 'injected storing failure'); END");
  ScanRun run;
  auto t = scan(run);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().text.find("injected storing failure"), std::string::npos) << t.error().text;
  EXPECT_TRUE(run.stop.load());
  EXPECT_EQ(files(), 0);  // the failed batch was rolled back as a whole
  db.exec("DROP TRIGGER fail_store");
  ScanRun again;
  ASSERT_TRUE(scan(again));
  EXPECT_EQ(files(), 2);
}

// Names from old disks (Latin-1, Shift-JIS) are not always UTF-8. Two files whose names
// differ only in such bytes, and two zip members whose names read as one text, must stay
// four files all the way: four rows with four ledger rows, each read again by the hashing
// pass from what its row holds, each placed in the library, none read again by a rescan.
TEST_F(ScanDriver, NamesThatReadAsOneTextStayDistinctFilesFromScanToLibrary) {
  const std::size_t size = 2 << 20;  // light-read: each size is unique among the walked files
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string album = "Takeout/Google Photos/Trip/";
  const fs::path root = src / "Fotos\xE9";
  // (rel_path, zip_entry) of the four files as stored; bytes[i] is file i's content.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"a\xFE.mov", ""}, {"a\xFF.mov", ""},
      {"takeout-1.zip", album + "b" + fffd + ".mov"}, {"takeout-1.zip", album + "b" + fffd + "#1.mov"}};
  std::vector<std::string> bytes;
  for (std::size_t i = 0; i < keys.size(); ++i) bytes.push_back(movie(size + i, char('a' + i)));
  test::write_file(root / keys[0].first, bytes[0]);
  test::write_file(root / keys[1].first, bytes[1]);
  test::make_zip(root / "takeout-1.zip", {{album + "b\xFF.mov", bytes[2], false, true},  // UTF-8 flag, invalid bytes
                                          {album + "b\xFE.mov", bytes[3], false, true}});
  const auto source = db.add_source(root.native());
  // Rows of a disk that is not plugged in share the four sizes, so the hashing pass gives
  // each light-read file its full BLAKE3.
  auto gone = db.add_source((src / "Alt\xE9").native());
  std::vector<FileRecord> old;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    FileRecord r;
    r.source_id = gone;
    r.rel_path = "other" + std::to_string(i) + ".mov";
    r.size = size + i;
    r.kind = "video";
    r.blake3 = std::string(64, char('a' + i));
    old.push_back(r);
  }
  ASSERT_TRUE(db::store_scanned_files(db.conn, db.job, old));

  ScanRun run;
  auto totals = scan(run);
  ASSERT_TRUE(totals) << totals.error().text;
  ASSERT_TRUE(db::record_scan_ledger(db.conn, db.job));
  const std::string in_source = " WHERE f.source_id=" + std::to_string(source);
  EXPECT_EQ(db.scalar(("SELECT count(*) FROM files f" + in_source).c_str()), 4);
  EXPECT_EQ(db.scalar(("SELECT count(*) FROM ledger l JOIN files f ON f.id=l.file_id" + in_source).c_str()), 4);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Row r = row(keys[i].first, keys[i].second);
    ASSERT_FALSE(r.empty()) << i;
    EXPECT_TRUE(r["light_key"].starts_with("t")) << i << " was read lightly by the scan";
    EXPECT_EQ(r["blake3"], hashio::blake3_hex({reinterpret_cast<const std::uint8_t*>(bytes[i].data()), bytes[i].size()}))
        << i << " was read again by the hashing pass";
    EXPECT_EQ(r["outcome"], "kept") << i;
  }
  EXPECT_EQ(row(keys[2].first, keys[2].second)["takeout_album"], "Trip");

  // Placed in the library under its mirrored path; the two plain files read as one text
  // there, so the second takes the numbered name.
  auto labels = sources::source_labels(db.conn, db.job);
  auto roots = guard::library_writable_roots(src / "Library");
  ASSERT_TRUE(labels && roots);
  library::OpenZip slot;
  std::vector<std::string> placed;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& [rel, entry] = keys[i];
    Row r = row(rel, entry);
    auto member = entry.empty() ? std::nullopt : std::optional<std::string>(entry);
    library::CopyRequest request{{library::ContentKey::Kind::blake3, r["blake3"]}, sources::join_rel_path(root, rel),
                                 member, size + i};
    std::string target = library::mirror_path(labels->at(source), rel, member);
    ASSERT_TRUE(guard::create_dir_all(*roots, (src / "Library" / target).parent_path()));
    auto done = staging::place_file(*roots, src / "Library" / target, request, slot, nullptr);
    std::string at = target;
    for (std::uint32_t n = 2; !done && done.error().kind == ErrorKind::already_exists && n < 5; ++n) {
      at = library::numbered_name(target, n);
      done = staging::place_file(*roots, src / "Library" / at, request, slot, nullptr);
    }
    ASSERT_TRUE(done) << i << ": " << done.error().text;
    EXPECT_EQ(test::read_file(src / "Library" / at), bytes[i]) << i;
    placed.push_back(at);
  }
  const std::string folder = "Fotos" + fffd + "/";
  EXPECT_EQ(placed, (std::vector<std::string>{folder + "a" + fffd + ".mov", folder + "a" + fffd + " (2).mov",
                                              folder + "takeout-1/" + keys[2].second, folder + "takeout-1/" + keys[3].second}));

  // Answers built from such paths are valid UTF-8 with U+FFFD and never throw when dumped.
  for (const auto& j : {app::page_json(snapshot_progress(run)), app::page_json(*totals)}) {
    std::string text;
    ASSERT_NO_THROW(text = j.dump());
    EXPECT_TRUE(text::is_valid_utf8(text));
    EXPECT_NE(text.find(fffd), std::string::npos) << text;
  }

  // A rescan finds every stored row again by its bytes and reads nothing.
  ScanRun again;
  ASSERT_TRUE(scan(again));
  EXPECT_EQ(again.files_read.load(), 0u);
  EXPECT_EQ(db.scalar(("SELECT count(*) FROM files f" + in_source).c_str()), 4);
}

// A member that cannot be opened is stored as "#<index>"; a member whose own name is that
// text must keep its row.
TEST_F(ScanDriver, AnUnreadableMemberNeverTakesTheRowOfAMemberNamedLikeIt) {
  test::make_zip(src / "takeout-2.zip", {{"#1", "named so", false}, {"y.jpg", "jpeg", false}});
  std::string z = test::read_file(src / "takeout-2.zip");
  auto central = z.find("PK\1\2", z.find("PK\1\2") + 4);  // the second member's central record
  ASSERT_NE(central, std::string::npos);
  z[central + 10] = 99;  // a compression method nobody knows
  fs::remove(src / "takeout-2.zip");
  test::write_file(src / "takeout-2.zip", z);
  db.add_source(src.path().native());
  ScanRun run;
  ASSERT_TRUE(scan(run));
  EXPECT_EQ(files(), 2);
  EXPECT_EQ(row("takeout-2.zip", "#1")["outcome"], "skipped_non_media");
  Row bad = row("takeout-2.zip", "#1#1");
  EXPECT_EQ(bad["outcome"], "unreadable");
  EXPECT_EQ(bad["reason"], "zip entry unreadable: unsupported zip compression method 99");
}

TEST(ScanRecord, NewRecordLabelsFromTheEntryOrThePath) {
  FileRecord r = new_record(4, "trip.zip", "Takeout/Google Photos/Photos from 2019/x.jpg", 10, 5, "jpg");
  EXPECT_EQ(r.takeout_album, "Photos from 2019");
  EXPECT_FALSE(r.album);
  EXPECT_EQ(r.kind, "other");
  EXPECT_FALSE(r.ledger);
  FileRecord plain = new_record(4, "Paris 2019/x.heic", "", 10, 5, "heic");
  EXPECT_FALSE(plain.takeout_album);
  EXPECT_EQ(plain.zip_entry, "");
  // The path keeps its bytes; labels and albums read from it are text.
  FileRecord raw = new_record(4, "Takeout/Google Photos/\xE9t\xE9/x\xFF.jpg", "", 10, 5, "jpg");
  EXPECT_EQ(raw.rel_path, "Takeout/Google Photos/\xE9t\xE9/x\xFF.jpg");
  EXPECT_EQ(raw.takeout_album, "\xEF\xBF\xBDt\xEF\xBF\xBD");
  EXPECT_EQ(raw.album, "\xEF\xBF\xBDt\xEF\xBF\xBD");
  EXPECT_EQ(new_record(4, "Trip \xE9t\xE9/x.jpg", "", 1, 1, "jpg").folder_name, "Trip \xEF\xBF\xBDt\xEF\xBF\xBD");

  EXPECT_EQ(placeholder_kind("mov"), "video");
  EXPECT_EQ(placeholder_kind("heic"), "photo");
  EXPECT_EQ(placeholder_kind(""), "photo");

  SizeCounts sizes{{5'000'000, 1}, {6'000'000, 2}};
  struct Case {
    ReadClass cls;
    std::string ext;
    std::uint64_t size;
    const SizeCounts* sizes;
    bool allowed;
  } cases[] = {
      {ReadClass::photo, "heic", 5'000'000, &sizes, true},
      {ReadClass::photo, "heic", 7'000'000, &sizes, true},    // size not in the census
      {ReadClass::photo, "heic", 6'000'000, &sizes, false},   // shared size
      {ReadClass::photo, "jpg", 5'000'000, &sizes, false},
      {ReadClass::photo, "webp", 5'000'000, &sizes, false},
      {ReadClass::video, "mov", 500'000, &sizes, false},      // not above the limit
      {ReadClass::video, "mov", 1'048'576, &sizes, false},
      {ReadClass::video, "mov", 5'000'000, nullptr, false},   // no census
      {ReadClass::sidecar, "json", 5'000'000, &sizes, false},
      {ReadClass::other, "zip", 5'000'000, &sizes, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(light_key_allowed(c.cls, c.ext, c.size, kSkipHashMinSize, c.sizes), c.allowed) << c.ext << " " << c.size;
  }
}

TEST(ScanDevices, GroupsBySourceDeviceAndUnknownRootsShareKeyZero) {
  test::TempDir a;
  std::vector<db::SourceRow> sources{{1, db::SourceKind::folder, (a / "x").native(), false},
                                     {2, db::SourceKind::folder, "/proc", false},
                                     {3, db::SourceKind::folder, a.path().native(), false},
                                     {4, db::SourceKind::folder, "/nowhere/at/all", false}};
  fs::create_directories(a / "x");
  auto groups = device_groups(sources);
  std::map<std::uint64_t, std::vector<std::int64_t>> got;
  for (const auto& g : groups) {
    for (const auto& s : g.sources) got[g.key].push_back(s.id);
  }
  EXPECT_EQ(got[0], (std::vector<std::int64_t>{4}));
  struct stat st;
  ASSERT_EQ(stat(a.path().c_str(), &st), 0);
  EXPECT_EQ(got[st.st_dev], (std::vector<std::int64_t>{1, 3}));  // same device, given order
  for (std::size_t i = 1; i < groups.size(); ++i) EXPECT_LT(groups[i - 1].key, groups[i].key);
}

TEST(ScanDiskFacts, OsAnswerThenStoredOsThenTrustedProbeThenGuess) {
  using M = db::DiskMedium;
  using O = db::DiskOrigin;
  disktype::DiskAnswer ssd{true, "NVMe"};
  std::pair<M, O> stored_os{M::hdd, O::os}, stored_probe{M::hdd, O::probe};
  struct Case {
    std::optional<disktype::DiskAnswer> os;
    std::optional<double> seek;
    std::uint32_t samples;
    std::optional<std::pair<M, O>> stored;
    std::optional<M> medium;
    O origin;
  } cases[] = {
      {ssd, 9.0, 16, stored_probe, M::ssd, O::os},           // the OS wins over everything
      {std::nullopt, 0.1, 16, stored_os, M::hdd, O::os},     // a stored OS answer stays
      {std::nullopt, 0.1, 16, stored_probe, M::ssd, O::probe},  // trusted probe
      {std::nullopt, 0.1, 7, stored_probe, M::hdd, O::probe},   // untrusted probe keeps stored
      {std::nullopt, 5.0, 3, std::nullopt, M::hdd, O::probe},   // a guess when nothing is stored
      {std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt, O::probe},
  };
  for (const auto& c : cases) {
    MeasuredFacts m = settle_disk_facts(c.os, c.seek, c.samples, c.stored);
    EXPECT_EQ(m.medium, c.medium);
    EXPECT_EQ(m.origin, c.origin);
    EXPECT_EQ(m.seek_ms, c.seek);
  }
  EXPECT_EQ(settle_disk_facts(ssd, std::nullopt, 0, std::nullopt).bus, "NVMe");
}

TEST(ScanDiskFacts, ProbeNeedsAFileOfEightKibAndReadsIt) {
  test::TempDir d;
  test::write_file(d / "small", std::string(4096, 's'));
  test::write_file(d / "big", std::string(1 << 20, 'b'));
  EXPECT_FALSE(seek_probe({{d / "small", 4096}}).first);
  auto [seek, samples] = seek_probe({{d / "big", 1 << 20}});
  EXPECT_TRUE(seek);
  EXPECT_EQ(samples, 16u);
  EXPECT_FALSE(probe_read(d / "none", 0));
}

}  // namespace
}  // namespace lu::scan

namespace lu::scan {
namespace {

// A photo of a unique size above the light-read threshold whose light read declines (no
// EXIF in its head) falls back to a full read, whether it sits stored or deflated in a zip.
TEST_F(ScanDriver, ADeclinedLightReadOfAZipMemberFallsBackToAFullRead) {
  std::string heic = test::box("ftyp", std::string("heic\0\0\0\0heic", 12));
  std::string stored = heic + std::string((3 << 19) + 11, 's');
  std::string deflated = heic + std::string((3 << 19) + 29, 'd');
  test::make_zip(src / "takeout-9.zip", {{"Takeout/Google Photos/A/s.heic", stored, false},
                                         {"Takeout/Google Photos/A/d.heic", deflated, true}});
  db.add_source(src.path().native());
  ScanRun run;
  ASSERT_TRUE(scan(run));
  for (const auto& [name, bytes] : {std::pair{"s.heic", &stored}, std::pair{"d.heic", &deflated}}) {
    Row r = row("takeout-9.zip", std::string("Takeout/Google Photos/A/") + name);
    EXPECT_EQ(r["outcome"], "NULL") << name << ": " << r["reason"];
    auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    EXPECT_EQ(r["blake3"], hashio::blake3_hex(span)) << name;
  }
}

// A read that failed once (a disk that hiccupped) is tried again at the next scan even
// though the file's size and mtime stayed; a successful read then clears the failure.
TEST_F(ScanDriver, AFailedReadIsTriedAgainWhileSizeAndMtimeStay) {
  std::string jpeg = test::make_jpeg();
  test::make_zip(src / "takeout-3.zip", {{"Takeout/Google Photos/A/x.jpg", jpeg, false}});
  std::string good = test::read_file(src / "takeout-3.zip");
  std::string bad = good;
  auto at = bad.find(jpeg.substr(100, 16));
  ASSERT_NE(at, std::string::npos);
  bad[at] ^= 0x55;
  auto rewrite = [&](const std::string& bytes) {
    fs::remove(src / "takeout-3.zip");
    test::write_file(src / "takeout-3.zip", bytes);
    set_mtime(src / "takeout-3.zip", 1'500'000'000);
  };
  rewrite(bad);
  db.add_source(src.path().native());
  ScanRun first;
  ASSERT_TRUE(scan(first));
  EXPECT_EQ(row("takeout-3.zip", "Takeout/Google Photos/A/x.jpg")["outcome"], "unreadable");

  rewrite(good);
  ScanRun again;
  ASSERT_TRUE(scan(again));
  EXPECT_EQ(again.files_read.load(), 1u);
  Row x = row("takeout-3.zip", "Takeout/Google Photos/A/x.jpg");
  EXPECT_EQ(x["outcome"], "NULL");
  EXPECT_EQ(x["error"], "NULL");
  EXPECT_NE(x["blake3"], "NULL");

  ScanRun third;  // once read, it is trusted as unchanged again
  ASSERT_TRUE(scan(third));
  EXPECT_EQ(third.files_read.load(), 0u);
}

// A light-keyed file that a hashing pass failed to read, and that a later pass hashes,
// is readable again: the ledger keeps no failure for it.
TEST_F(ScanDriver, AHashingPassThatReadsAFileClearsItsEarlierFailure) {
  const std::size_t size = (2 << 20) + 5;
  test::write_file(src / "a/clip.mov", movie(size, 'a'));
  db.add_source((src / "a").native());
  ScanRun first;
  ASSERT_TRUE(scan(first));
  Row clip = row("clip.mov");
  ASSERT_EQ(clip["blake3"], "NULL");
  auto id = std::stoll(clip["id"]);
  // What a failed read of an earlier hashing pass left.
  ASSERT_TRUE(db::set_ledger_outcome(db.conn, db.job, id, LedgerOutcome::unreadable, "read failed: disk hiccup",
                                     std::nullopt, std::nullopt));
  // A source scanned alone now shares the clip's size: the hashing pass reads the clip.
  auto other = db.add_source((src / "unplugged").native());
  FileRecord old;
  old.source_id = other;
  old.rel_path = "other.mov";
  old.size = size;
  old.kind = "video";
  old.blake3 = std::string(64, 'f');
  ASSERT_TRUE(db::store_scanned_files(db.conn, db.job, std::vector<FileRecord>{old}));
  auto sources = db::list_sources(db.conn, db.job);
  ASSERT_TRUE(sources);
  std::erase_if(*sources, [&](const db::SourceRow& s) { return s.id != other; });
  ScanRun second;
  ASSERT_TRUE(run_scan(db.conn, db.job, *sources, options(), second));
  clip = row("clip.mov");
  EXPECT_EQ(clip["id"], std::to_string(id));
  EXPECT_EQ(clip["blake3"], test::b3sum_of(src / "a/clip.mov"));
  EXPECT_EQ(clip["outcome"], "NULL") << clip["reason"];
}

std::string key_of(std::string_view bytes) {
  return hashio::blake3_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The library and its "_Recovery" are the person's folders: read-once staging makes
// them, and their missing parents, with the default mode.
TEST_F(ScanDriver, ReadOnceStagingMakesThePersonsFoldersWithTheDefaultMode) {
  test::write_file(src / "a.jpg", test::make_jpeg());
  db.add_source(src.path().native());
  test::TempDir home;
  fs::path lib = home / "Pictures/Lumbra Library";
  mode_t before = ::umask(022);
  auto staged = staging::open_staging(lib);
  ::umask(before);
  ASSERT_TRUE(staged) << staged.error().text;
  auto o = options();
  o.staging = *staged;
  ScanRun run;
  ASSERT_TRUE(scan(run, o));
  for (const fs::path& p : {home / "Pictures", lib, lib / "_Recovery"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
}

// Copies that a killed scan staged but never listed: the next scan lists a copy whose
// bytes are the content its name says, and writes a cut one again.
TEST_F(ScanDriver, CopiesLeftByAKilledScanAreListedWhenWholeAndReplacedWhenNot) {
  std::string a = test::make_jpeg(), b = test::make_jpeg(20, 20);
  test::write_file(src / "a.jpg", a);
  test::write_file(src / "b.jpg", b);
  db.add_source(src.path().native());
  test::TempDir home;
  fs::path lib = home / "Library";
  fs::path folder = lib / staging::kStagingFolder;
  test::write_file(staging::scratch_path(folder, key_of(a)), a);
  test::write_file(staging::scratch_path(folder, key_of(b)), b.substr(0, b.size() / 2));
  auto staged = staging::open_staging(lib);
  ASSERT_TRUE(staged) << staged.error().text;
  auto o = options();
  o.staging = *staged;
  ScanRun run;
  ASSERT_TRUE(scan(run, o));
  auto reg = staging::registry_for(lib);
  EXPECT_TRUE(reg->entries.contains(key_of(a)));
  EXPECT_TRUE(reg->entries.contains(key_of(b)));
  EXPECT_EQ(test::read_file(staging::scratch_path(folder, key_of(a))), a);
  EXPECT_EQ(test::read_file(staging::scratch_path(folder, key_of(b))), b);
}

// On a library that shares its disk with a source, the worker reads only while the
// staging writer is not writing (the staging disk lock).
TEST_F(ScanDriver, ReadsOnTheLibrarysDiskWaitForTheStagingWriter) {
  test::write_file(src / "a.jpg", test::make_jpeg());
  test::write_file(src / "b.jpg", test::make_jpeg(20, 20));
  db.add_source(src.path().native());
  test::TempDir home;
  auto staged = staging::open_staging(home / "Library");
  ASSERT_TRUE(staged) << staged.error().text;
  auto o = options();
  o.staging = *staged;
  ScanRun run;
  std::optional<Result<ScanTotals>> done;
  {
    std::unique_lock writing(*(*staged)->disk_lock);
    std::thread t([&] { done = scan(run, o); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(run.files_read.load(), 0u);
    writing.unlock();
    t.join();
  }
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(run.files_read.load(), 2u);
}

// A file gone from a completely walked source keeps its row, as unreadable and "not found
// at the last scan", and loses its sidecar links; a cancelled scan marks nothing; a file
// that comes back is read and kept as usual.
TEST_F(ScanDriver, FilesGoneFromASourceAreMarkedNotFoundUntilTheyComeBack) {
  const std::string album = "Takeout/Google Photos/Summer/";
  test::write_file(src / "a.jpg", test::make_jpeg());
  test::write_file(src / "b.jpg", test::make_jpeg(20, 20));
  test::write_file(src / (album + "p.jpg"), test::make_jpeg(12, 12));
  test::write_file(src / (album + "p.jpg.json"), R"({"title":"p.jpg","photoTakenTime":{"timestamp":"1500000000"}})");
  set_mtime(src / "b.jpg", 1'400'000'000);
  db.add_source(src.path().native());
  ScanRun first;
  ASSERT_TRUE(scan(first));
  ASSERT_NE(row(album + "p.jpg")["sidecar_id"], "NULL");
  auto b_id = row("b.jpg")["id"];

  std::string b = test::read_file(src / "b.jpg");
  fs::remove(src / "b.jpg");
  fs::remove(src / (album + "p.jpg.json"));
  ScanRun cancelled;
  cancelled.stop = true;
  ASSERT_TRUE(scan(cancelled));
  EXPECT_EQ(row("b.jpg")["outcome"], "NULL");

  ScanRun second;
  auto t = scan(second);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_TRUE(t->complete);
  for (const std::string rel : {std::string("b.jpg"), album + "p.jpg.json"}) {
    Row gone = row(rel);
    EXPECT_EQ(gone["outcome"], "unreadable") << rel;
    EXPECT_EQ(gone["reason"], "not found at the last scan") << rel;
  }
  EXPECT_EQ(row("b.jpg")["id"], b_id);
  Row p = row(album + "p.jpg");
  EXPECT_EQ(p["sidecar_id"], "NULL");
  EXPECT_NE(p["date_source"], "takeout_json");
  EXPECT_EQ(row("a.jpg")["outcome"], "NULL");

  test::write_file(src / "b.jpg", b);  // back as it was, size and mtime alike
  set_mtime(src / "b.jpg", 1'400'000'000);
  ScanRun third;
  ASSERT_TRUE(scan(third));
  EXPECT_EQ(third.files_read.load(), 1u);
  EXPECT_EQ(row("b.jpg")["outcome"], "NULL");
  EXPECT_NE(row("b.jpg")["blake3"], "NULL");
}

// A member that cannot be opened keeps its "#<index>" row, id and all, while its zip
// stays unchanged; a zip touched since is opened and the member tried again.
TEST_F(ScanDriver, AnUnopenableMembersRowStaysWhileItsZipIsUnchanged) {
  test::make_zip(src / "takeout-4.zip", {{"Takeout/Google Photos/A/a.jpg", test::make_jpeg(), false},
                                         {"Takeout/Google Photos/A/b.jpg", test::make_jpeg(9, 9), false}});
  std::string z = test::read_file(src / "takeout-4.zip");
  auto central = z.find("PK\1\2", z.find("PK\1\2") + 4);  // the second member's central record
  ASSERT_NE(central, std::string::npos);
  z[central + 10] = 99;  // a compression method nobody knows
  fs::remove(src / "takeout-4.zip");
  test::write_file(src / "takeout-4.zip", z);
  db.add_source(src.path().native());
  ScanRun first;
  ASSERT_TRUE(scan(first));
  Row bad = row("takeout-4.zip", "#1");
  ASSERT_EQ(bad["outcome"], "unreadable");
  for (auto o = options(); bool prewalk : {true, false}) {
    o.skip_prewalk = !prewalk;
    ScanRun again;
    ASSERT_TRUE(scan(again, o));
    EXPECT_EQ(row("takeout-4.zip", "#1")["id"], bad["id"]) << prewalk;
    EXPECT_EQ(again.files_read.load(), 0u);
  }
  set_mtime(src / "takeout-4.zip", 1'600'000'000);
  ScanRun touched;
  ASSERT_TRUE(scan(touched));
  Row again = row("takeout-4.zip", "#1");
  EXPECT_NE(again["id"], bad["id"]);
  EXPECT_EQ(again["reason"], bad["reason"]);
  EXPECT_EQ(files(), 2);
}

// The hashing pass opens sources as the scan does and never reads past the recorded size
// plus one byte: a file swapped for a link to an endless device, or one that grew, is
// unreadable at once; a raised stop ends a read in progress.
TEST_F(ScanDriver, TheHashingPassReadsOnlyTheRegularFileItRecorded) {
  const std::size_t size = (2 << 20) + 9;
  test::write_file(src / "a/linked.mov", movie(size, 'l'));
  test::write_file(src / "a/grown.mov", movie(size + 1, 'g'));
  db.add_source((src / "a").native());
  ScanRun first;
  ASSERT_TRUE(scan(first));
  ASSERT_EQ(row("linked.mov")["blake3"], "NULL");
  fs::remove(src / "a/linked.mov");
  fs::create_symlink("/dev/zero", src / "a/linked.mov");
  test::write_file(src / "a/grown.mov", movie(size + 1, 'g') + std::string(8 << 20, 'x'));
  auto other = db.add_source((src / "unplugged").native());
  std::vector<FileRecord> shared;
  for (std::uint64_t s : {size, size + 1}) {
    FileRecord old;
    old.source_id = other;
    old.rel_path = "other" + std::to_string(s) + ".mov";
    old.size = s;
    old.kind = "video";
    old.blake3 = std::string(64, 'f');
    shared.push_back(old);
  }
  ASSERT_TRUE(db::store_scanned_files(db.conn, db.job, shared));
  auto sources = db::list_sources(db.conn, db.job);
  ASSERT_TRUE(sources);
  std::erase_if(*sources, [&](const db::SourceRow& s) { return s.id != other; });
  ScanRun second;
  ASSERT_TRUE(run_scan(db.conn, db.job, *sources, options(), second));
  EXPECT_EQ(row("linked.mov")["reason"], "read failed: not a regular file (symbolic link)");
  EXPECT_EQ(row("grown.mov")["reason"],
            "read failed: the source changed since the scan (its size, start or end differ); scan again");

  std::atomic<bool> stop{true};
  library::CopyRequest req;
  req.key = {library::ContentKey::Kind::light, row("grown.mov")["light_key"]};
  req.source = src / "a/grown.mov";
  req.size = size + 1;
  req.stop = &stop;
  library::OpenZip zip;
  auto out = library::hash_source_file(req, zip);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "stopped");
}

}  // namespace
}  // namespace lu::scan
