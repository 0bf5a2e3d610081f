#include "core/scan/scan_decode_share.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/scan/scan_driver.hpp"
#include "core/store/db.hpp"
#include "core/store/hashio.hpp"
#include "support/images.hpp"
#include "support/jobdb.hpp"
#include "support/media_fixtures.hpp"
#include "support/tempdir.hpp"

namespace lu::scan {
namespace {

namespace fs = std::filesystem;
using sidestore::DecodedValues;
using test::as_bytes;

// Every stored column of every file of the job, keyed by source path, rel_path and zip
// entry. Ids, which depend on the order records arrive in, are left out; the sidecar a
// file is linked to is named by its JSON file instead.
using Table = std::map<std::string, std::map<std::string, std::string>>;

Table dump(test::JobDb& db) {
  auto st = db.conn.prepare(
      "SELECT s.path AS source_path, sc.json_name AS sidecar_json, f.* FROM files f JOIN sources s ON s.id=f.source_id"
      " LEFT JOIN sidecars sc ON sc.id=f.sidecar_id WHERE f.job_id=?1");
  st->bind(1, db.job);
  Table out;
  while (st->step().value_or(false)) {
    std::map<std::string, std::string> row;
    for (int i = 0; i < st->column_count(); ++i) {
      std::string name = sqlite3_column_name(st->handle(), i);
      if (name == "id" || name == "job_id" || name == "source_id" || name == "sidecar_id" || name == "asset_id") continue;
      int type = sqlite3_column_type(st->handle(), i);
      if (type == SQLITE_NULL) row[name] = "NULL";
      else if (type == SQLITE_BLOB) row[name] = "x" + hashio::blake3_hex(*st->blob(i)) + ":" + std::to_string(st->blob(i)->size());
      else row[name] = st->text(i).value_or("");
    }
    out[row["source_path"] + "|" + row["rel_path"] + "|" + row["zip_entry"]] = std::move(row);
  }
  return out;
}

ScanOptions options(bool share) {
  ScanOptions o;
  o.pool_threads = 2;
  o.side_decode_mode = sidestore::SideDecodeMode::on;  // a digest for every photo, whatever the pace
  o.share_decodes = share;
  return o;
}

void scan_job(test::JobDb& db, bool share) {
  auto sources = db::list_sources(db.conn, db.job);
  ASSERT_TRUE(sources);
  ScanRun run;
  auto totals = run_scan(db.conn, db.job, *sources, options(share), run);
  ASSERT_TRUE(totals) << totals.error().text;
  EXPECT_TRUE(totals->complete);
}

std::string gif(std::uint32_t seed) {
  std::vector<std::uint8_t> idx(24 * 16);
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<std::uint8_t>((i * seed + i / 24) % 4);
  return test::encode_gif(24, 16, idx, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {250, 250, 250}});
}

// Photos of every decodable format, each with copies: within a source (other names and
// extensions), inside a Takeout zip, in a second source, and after a first scan in a new
// source and under a new name. Also a truncated JPEG (its decode fails) and a copy whose
// extension is not decoded at all.
struct CopyTree {
  test::TempDir dir;
  const std::string a = test::encode_jpeg(test::noise_rgb(64, 48, 1), {.orientation = 6});
  const std::string b = test::encode_png(test::noise_rgb(40, 30, 2));
  const std::string c = gif(3);
  const std::string t = a.substr(0, a.size() * 3 / 5);
  const std::string w = test::encode_webp(test::noise_rgb(20, 20, 4));
  const std::string x = test::encode_tiff(test::noise_rgb(16, 24, 5));
  const std::string y = test::encode_bmp24(test::noise_rgb(18, 10, 6));
  const std::string z = test::encode_jpeg(test::noise_rgb(30, 30, 7), {.progressive = true});

  void first() {
    const fs::path A = dir / "A", B = dir / "B";
    for (auto [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"2019/Rome/a.jpg", a}, {"2019/Rome/a copy.jpg", a}, {"b.png", b}, {"b copy.png", b},
             {"c.gif", c}, {"gifs/c.gif", c}, {"t.jpg", t}, {"t2.jpeg", t}, {"w.webp", w}, {"w2.webp", w},
             {"x.tif", x}, {"x2.tiff", x}, {"y.bmp", y}, {"y2.bmp", y}, {"same.heic", a}})
      test::write_file(A / name, bytes);
    test::make_zip(A / "takeout-001.zip",
                   {{"Takeout/Google Photos/Trip/a.jpg", a},
                    {"Takeout/Google Photos/Trip/b.png", b, false},
                    {"Takeout/Google Photos/Trip/a.jpg.json", R"({"title":"a.jpg"})"}});
    for (auto [name, bytes] :
         std::vector<std::pair<std::string, std::string>>{{"a.jpg", a}, {"t.jpg", t}, {"w.webp", w}, {"z.jpg", z}})
      test::write_file(B / name, bytes);
  }
  void second() {
    fs::rename(dir / "A/b.png", dir / "A/b moved.png");
    for (auto [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"a.jpg", a}, {"x.tif", x}, {"y.bmp", y}, {"z.jpg", z}, {"new.jpg", test::encode_jpeg(test::noise_rgb(12, 12, 8))},
             {"new copy.jpg", test::encode_jpeg(test::noise_rgb(12, 12, 8))}})
      test::write_file(dir / "C" / name, bytes);
  }
};

TEST(ScanDecodeShare, CopiesStoreExactlyWhatTheirOwnDecodeWouldGive) {
  CopyTree tree;
  tree.first();
  test::JobDb shared, alone;
  for (auto* db : {&shared, &alone}) {
    db->add_source((tree.dir / "A").native());
    db->add_source((tree.dir / "B").native());
  }
  scan_job(shared, true);
  scan_job(alone, false);
  EXPECT_EQ(dump(shared), dump(alone));

  tree.second();
  for (auto* db : {&shared, &alone}) db->add_source((tree.dir / "C").native());
  scan_job(shared, true);
  scan_job(alone, false);
  Table with = dump(shared), without = dump(alone);
  EXPECT_EQ(with.size(), 29u);  // A: 16 files (the gone b.png still listed) and 3 members; B: 4; C: 6
  EXPECT_EQ(with, without);
  // The comparison means something: the copies were decoded, and failures stayed failures.
  const std::string C = (tree.dir / "C").native(), A = (tree.dir / "A").native();
  EXPECT_NE(with[C + "|a.jpg|"]["phash"], "NULL");
  EXPECT_NE(with[C + "|a.jpg|"]["pixel_digest"], "NULL");
  EXPECT_EQ(with[C + "|a.jpg|"]["signature"], with[A + "|2019/Rome/a.jpg|"]["signature"]);
  EXPECT_EQ(with[A + "|t2.jpeg|"]["ends_with_eoi"], "0");
  EXPECT_EQ(with[A + "|same.heic|"]["phash"], "NULL");
}

// Stored rows stand in for a new file's decode only when a decode wrote them: a marked
// value in the stored row shows whether the copy took it.
TEST(ScanDecodeShare, ACopyInANewSourceTakesTheStoredResultsOfItsContent) {
  const std::string a = test::encode_jpeg(test::noise_rgb(40, 40, 11));
  struct Case {
    const char* label;
    const char* change;  // applied to the stored row of A/a.jpg before the second scan
    bool share;
    bool taken;
  } cases[] = {
      {"stored decode", "UPDATE files SET phash=zeroblob(32), width=1 WHERE rel_path='a.jpg'", true, true},
      {"sharing off", "UPDATE files SET phash=zeroblob(32), width=1 WHERE rel_path='a.jpg'", false, false},
      {"written before signatures", "UPDATE files SET phash=zeroblob(32), width=1, signature=NULL WHERE rel_path='a.jpg'",
       true, false},
      {"another kind", "UPDATE files SET phash=zeroblob(32), width=1, kind='video' WHERE rel_path='a.jpg'", true, false},
      {"another extension", "UPDATE files SET phash=zeroblob(32), width=1, ext='heic' WHERE rel_path='a.jpg'", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::write_file(dir / "A/a.jpg", a);
    test::JobDb db;
    db.add_source((dir / "A").native());
    scan_job(db, true);
    db.exec(c.change);
    test::write_file(dir / "D/copy.jpg", a);
    db.add_source((dir / "D").native());
    scan_job(db, c.share);
    Table t = dump(db);
    auto& copy = t[(dir / "D").native() + "|copy.jpg|"];
    const std::string zero = "x" + hashio::blake3_hex(std::vector<std::uint8_t>(32, 0)) + ":32";
    EXPECT_EQ(copy["phash"] == zero, c.taken);
    EXPECT_EQ(copy["width"] == "1", c.taken);
    EXPECT_NE(copy["signature"], "NULL");
  }
}

DecodedValues values(std::uint8_t mark, bool digest = true) {
  DecodedValues v;
  v.decode_ok = true;
  v.width = 10;
  v.height = 20;
  v.phash = Bytes(32, mark);
  v.signature = Bytes(1035, mark);
  v.digest_tried = digest;
  if (digest) v.pixel_digest = Bytes(67, mark);
  return v;
}

std::string key(char c) { return std::string(64, c); }

TEST(ScanDecodeShare, TheMapKeepsSharedSizesWithinItsBudgetOldestFirstOut) {
  SizeCounts census{{100, 2}, {200, 1}};
  // Room for two entries of about 1.3 KB.
  ScanDecodeShare share("", 1, &census, 3000);
  share.keep(key('a'), 100, values(1));
  share.keep(key('b'), 200, values(2));  // a size only one file has: no copy can come
  share.keep(key('c'), 300, values(3));  // a size the census does not know
  ASSERT_TRUE(share.find(key('a'), 100));
  EXPECT_EQ(share.find(key('a'), 100)->phash, Bytes(32, 1));
  EXPECT_FALSE(share.find(key('a'), 101));  // same digest text, other size: not the same content
  EXPECT_FALSE(share.find(key('b'), 200));
  EXPECT_FALSE(share.find(key('c'), 300));
  EXPECT_FALSE(share.find("ABC", 100));
  EXPECT_FALSE(share.find(std::string(63, 'a') + "g", 100));

  share.keep(key('d'), 100, values(4));
  share.keep(key('a'), 100, values(5, false));  // replaced, not added twice
  EXPECT_EQ(share.find(key('a'), 100)->phash, Bytes(32, 5));
  EXPECT_FALSE(share.find(key('a'), 100)->digest_tried);
  share.keep(key('e'), 100, values(6));  // over the budget: the oldest goes
  EXPECT_FALSE(share.find(key('a'), 100));
  EXPECT_TRUE(share.find(key('d'), 100));
  EXPECT_TRUE(share.find(key('e'), 100));
  EXPECT_EQ(share.found_in_scan(), 6u);
  EXPECT_EQ(share.found_in_db(), 0u);

  ScanDecodeShare no_census("", 1, nullptr);  // no census: any size may have a copy
  no_census.keep(key('f'), 7, values(7));
  EXPECT_TRUE(no_census.find(key('f'), 7));
}

TEST(ScanDecodeShare, ACopyReadMeanwhileWaitsForTheFirstDecodeOfItsContent) {
  SizeCounts census{{100, 2}, {200, 1}};
  ScanDecodeShare share("", 1, &census);
  EXPECT_FALSE(share.find(key('a'), 100));  // a miss: this caller decodes it
  std::atomic<bool> done{false};
  std::optional<DecodedValues> got;
  std::thread copy([&] {
    got = share.find(key('a'), 100);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());  // waiting for the first decode, not decoding itself
  share.keep(key('a'), 100, values(1));
  copy.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->phash, Bytes(32, 1));

  // A size only one file has is never claimed: nobody could wait for it.
  EXPECT_FALSE(share.find(key('b'), 200));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(share.find(key('b'), 200));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));

  // A claim whose decoder never keeps anything holds the next caller up for the claim's
  // wait only; that caller then decodes (and claims) itself.
  ScanDecodeShare quick("", 1, &census, kDecodeShareBudget, std::chrono::milliseconds(50));
  t0 = std::chrono::steady_clock::now();  // before the claim, which the wait counts from
  EXPECT_FALSE(quick.find(key('c'), 100));
  EXPECT_FALSE(quick.find(key('c'), 100));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(ScanDecodeShare, StoredDecodeTakesOnlyRowsADecodeWrote) {
  test::JobDb db;
  std::int64_t source = db.add_source("/nowhere");
  auto record = [&](std::string rel, std::string kind, std::string ext, std::uint64_t size, std::uint8_t mark,
                    bool digest) {
    FileRecord r;
    r.source_id = source;
    r.rel_path = std::move(rel);
    r.kind = std::move(kind);
    r.ext = std::move(ext);
    r.size = size;
    r.blake3 = key('a');
    DecodedValues v = values(mark, digest);
    r.decode_ok = v.decode_ok;
    r.width = v.width;
    r.height = v.height;
    r.phash = v.phash;
    r.signature = v.signature;
    r.pixel_digest = v.pixel_digest;
    r.ends_with_eoi = mark % 2 == 0;
    r.embedded_payload = "trailing:" + std::to_string(mark);
    return r;
  };
  std::vector<FileRecord> rows = {record("plain.jpg", "photo", "jpg", 100, 1, false),
                                  record("digested.png", "photo", "png", 100, 2, true),
                                  record("video.mov", "video", "mov", 200, 3, true),
                                  record("raw.heic", "photo", "heic", 300, 4, true),
                                  record("old.jpg", "photo", "jpg", 400, 5, true)};
  rows.back().signature.reset();  // a phash without its signature: written before signatures were
  ASSERT_TRUE(db::store_scanned_files(db.conn, db.job, rows));

  auto found = stored_decode(db.conn, db.job, key('a'), 100);
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->phash, Bytes(32, 2));  // the row with a digest is preferred
  EXPECT_TRUE((*found)->digest_tried);
  EXPECT_EQ((*found)->width, std::optional<std::uint32_t>(10));
  // The row's marker walk comes with it, for the copy to take instead of walking again.
  EXPECT_TRUE((*found)->end_known);
  EXPECT_EQ((*found)->ends_with_eoi, std::optional<bool>(true));
  EXPECT_EQ((*found)->embedded_payload, std::optional<std::string>("trailing:2"));
  for (std::uint64_t size : {200u, 300u, 400u, 500u}) {
    SCOPED_TRACE(size);
    auto none = stored_decode(db.conn, db.job, key('a'), size);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  auto other_job = stored_decode(db.conn, db.job + 1, key('a'), 100);
  ASSERT_TRUE(other_job);
  EXPECT_FALSE(*other_job);

  // Through the share's own read-only connection; a database it cannot open only turns
  // the lookups off.
  ScanDecodeShare share(db.db_path().native(), db.job, nullptr);
  EXPECT_TRUE(share.find(key('a'), 100));
  EXPECT_FALSE(share.find(key('a'), 300));
  EXPECT_EQ(share.found_in_db(), 1u);
  ScanDecodeShare missing((db.dir / "no such folder/lumbra.db").native(), db.job, nullptr);
  EXPECT_FALSE(missing.find(key('a'), 100));
  missing.keep(key('a'), 100, values(9));
  EXPECT_EQ(missing.find(key('a'), 100)->phash, Bytes(32, 9));
}

}  // namespace
}  // namespace lu::scan
