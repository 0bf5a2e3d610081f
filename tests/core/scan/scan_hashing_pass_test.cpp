#include "core/scan/scan_hashing_pass.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/source/read_light.hpp"
#include "core/scan/scan_driver.hpp"
#include "support/jobdb.hpp"
#include "support/media_fixtures.hpp"

namespace lu::scan {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 600 << 10;  // above the light-read minimum; its middle outside head and tail

// Bytes of `size` that differ from their siblings only in the middle.
std::string body(std::size_t size, char middle) {
  std::string s(size, 'x');
  s[size / 2] = middle;
  return s;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The light key the scan gives a plain file ("t": head and tail) or a zip member ("h").
std::string key_of(std::string_view s, bool member) {
  auto all = bytes_of(s);
  auto head = all.first(std::min(all.size(), read::kLightHead));
  if (member) return read::light_key(s.size(), head, std::nullopt);
  return read::light_key(s.size(), head, all.last(std::min(all.size(), read::kLightTail)));
}

class HashingPass : public ::testing::Test {
 protected:
  HashingPass() { source = db.add_source(src.path().native()); }

  // A plain file on disk with a row keyed by `key` (its light key when none is given).
  void file(const std::string& rel, const std::string& bytes, std::optional<std::string> blake3 = std::nullopt) {
    test::write_file(src / rel, bytes);
    FileRecord r = record(rel, "", bytes.size());
    if (blake3) r.blake3 = blake3;
    else r.light_key = key_of(bytes, false);
    records.push_back(std::move(r));
  }
  FileRecord record(const std::string& rel, const std::string& entry, std::uint64_t size) {
    FileRecord r;
    r.source_id = source;
    r.rel_path = rel;
    r.zip_entry = entry;
    r.size = size;
    r.kind = "video";
    r.ext = "mov";
    return r;
  }
  void store() { ASSERT_TRUE(db::store_scanned_files(db.conn, db.job, records)); }
  std::uint64_t pass(ScanRun& run) {
    auto n = hash_shared_sizes(db.conn, db.job, run);
    EXPECT_TRUE(n) << n.error().text;
    return n.value_or(0);
  }
  // "blake3|light_key prefix|ledger outcome: reason", NULL shown as "-".
  std::string state(const std::string& rel, const std::string& entry = "") {
    auto st = db.conn.prepare(
        "SELECT coalesce(f.blake3,'-') || '|' || coalesce(substr(f.light_key,1,1),'-') || '|' ||"
        " coalesce(l.outcome || ': ' || l.reason,'-') FROM files f LEFT JOIN ledger l ON l.file_id=f.id"
        " WHERE f.rel_path=?1 AND f.zip_entry=?2");
    st->bind_all(rel, entry);
    return st->query_text()->value_or("missing");
  }

  test::JobDb db;
  test::TempDir src;
  std::int64_t source = 0;
  std::vector<FileRecord> records;
};

TEST_F(HashingPass, SharedSizesGetTheirFullHashSoDifferentMiddlesNeverShareAKey) {
  file("a.mov", body(kSize, 'a'));
  file("b.mov", body(kSize, 'b'));
  file("solo.mov", body(kSize + 1, 's'));                        // its size is its own
  file("c.mov", body(kSize + 2, 'c'));                           // shares a size with ...
  file("full.jpg", body(kSize + 2, 'f'), std::string(64, 'e'));  // ... a file with a full BLAKE3
  store();
  ASSERT_EQ(key_of(body(kSize, 'a'), false), key_of(body(kSize, 'b'), false)) << "the light keys must collide";

  ScanRun run;
  EXPECT_EQ(pass(run), 3u);
  EXPECT_EQ(state("a.mov"), test::b3sum_of(src / "a.mov") + "|t|-");
  EXPECT_EQ(state("b.mov"), test::b3sum_of(src / "b.mov") + "|t|-");
  EXPECT_EQ(state("c.mov"), test::b3sum_of(src / "c.mov") + "|t|-");
  EXPECT_EQ(state("solo.mov"), "-|t|-");
  EXPECT_EQ(db.scalar("SELECT count(DISTINCT coalesce(blake3, 'u' || light_key)) FROM files"), 5);

  ScanRun again;
  EXPECT_EQ(pass(again), 0u);  // nothing is left to hash
}

TEST_F(HashingPass, ZipMembersOfOneArchiveAreHashedFromIt) {
  const std::string one = body(kSize, '1'), two = body(kSize, '2');
  test::make_zip(src / "takeout.zip", {{"Takeout/one.mov", one, false}, {"Takeout/two.mov", two}});
  for (const auto& [entry, bytes] : {std::pair{"Takeout/one.mov", one}, std::pair{"Takeout/two.mov", two}}) {
    FileRecord r = record("takeout.zip", entry, bytes.size());
    r.light_key = key_of(bytes, true);
    records.push_back(std::move(r));
  }
  store();
  ScanRun run;
  EXPECT_EQ(pass(run), 2u);
  test::write_file(src / "one.bin", one);
  test::write_file(src / "two.bin", two);
  EXPECT_EQ(state("takeout.zip", "Takeout/one.mov"), test::b3sum_of(src / "one.bin") + "|h|-");
  EXPECT_EQ(state("takeout.zip", "Takeout/two.mov"), test::b3sum_of(src / "two.bin") + "|h|-");
}

TEST_F(HashingPass, AChangedOrMissingSourceBecomesUnreadableAndThePassGoesOn) {
  file("changed.mov", body(kSize, 'a'));
  file("gone.mov", body(kSize, 'b'));
  file("fine.mov", body(kSize, 'c'));
  store();
  std::string edited = body(kSize, 'a');
  edited[10] = 'E';  // the start differs from what the scan saw
  test::write_file(src / "changed.mov", edited);
  fs::remove(src / "gone.mov");

  ScanRun run;
  EXPECT_EQ(pass(run), 1u);
  EXPECT_EQ(state("changed.mov"),
            "-|t|unreadable: read failed: the source changed since the scan (its size, start or end differ); scan again");
  EXPECT_TRUE(state("gone.mov").starts_with("-|t|unreadable: read failed: ")) << state("gone.mov");
  EXPECT_EQ(state("fine.mov"), test::b3sum_of(src / "fine.mov") + "|t|-");
}

TEST_F(HashingPass, AStopEndsThePassBeforeTheNextFile) {
  file("a.mov", body(kSize, 'a'));
  file("b.mov", body(kSize, 'b'));
  store();
  ScanRun run;
  run.stop = true;
  EXPECT_EQ(pass(run), 0u);
  EXPECT_EQ(state("a.mov"), "-|t|-");
  EXPECT_EQ(state("b.mov"), "-|t|-");
}


// A movie container of `size` bytes whose only difference from its siblings is the
// `middle` byte half-way through its payload, beyond the light key's head and tail.
std::string movie(std::size_t size, char middle) {
  std::string head = test::box("ftyp", std::string("qt  \0\0\0\0qt  ", 12));
  std::string payload(size - head.size() - 8, '\0');
  payload[payload.size() / 2] = middle;
  return head + test::box("mdat", payload);
}

// Through whole scans: same-size files that differ only in the middle never share a
// content key, also when one of them was light-keyed by an earlier scan of a disk that
// is gone now (its size could not be counted, so the new file was light-read too).
TEST_F(HashingPass, AfterAScanDifferentBytesNeverShareAContentKey) {
  const std::size_t size = 2 << 20;
  auto scan = [&] {
    ScanRun run;
    ScanOptions options;
    options.pool_threads = 2;
    auto sources = db::list_sources(db.conn, db.job);
    auto totals = run_scan(db.conn, db.job, *sources, options, run);
    EXPECT_TRUE(totals) << totals.error().text;
  };
  auto keys = [&] { return db.scalar("SELECT count(DISTINCT coalesce(blake3, 'u' || light_key)) FROM files"); };
  db.exec("DELETE FROM sources");
  test::TempDir disks;
  test::write_file(disks / "one/x.mov", movie(size, 'x'));
  test::write_file(disks / "one/y.mov", movie(size, 'y'));
  test::write_file(disks / "two/clip.mov", movie(size + 4096, 'a'));
  db.add_source((disks / "one").native());
  db.add_source((disks / "two").native());
  scan();
  EXPECT_EQ(state("x.mov"), test::b3sum_of(disks / "one/x.mov") + "|-|-");
  EXPECT_EQ(state("y.mov"), test::b3sum_of(disks / "one/y.mov") + "|-|-");
  EXPECT_EQ(state("clip.mov"), "-|t|-");  // its size is its own: the light key stands

  fs::rename(disks / "two", disks / "unplugged");
  test::write_file(disks / "three/copy.mov", movie(size + 4096, 'b'));
  db.add_source((disks / "three").native());
  scan();
  EXPECT_EQ(state("copy.mov"), test::b3sum_of(disks / "three/copy.mov") + "|t|-");
  EXPECT_TRUE(state("clip.mov").starts_with("-|t|unreadable: read failed: ")) << state("clip.mov");
  EXPECT_EQ(keys(), db.scalar("SELECT count(*) FROM files WHERE blake3 IS NOT NULL OR light_key IS NOT NULL"));
}

}  // namespace
}  // namespace lu::scan
