// The cloud proof and its cloud-only items: every photo and video of the service's
// sources classified, the cloud-only ones told from those that a disk also held, the
// album and year lists in their order, the metadata the export gave, and the pages of
// cloud-only items that add up to the proof's count.
#include "core/cloud/leave_cloud.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "support/jobdb.hpp"

namespace lu::leave_cloud {
namespace {

// Sources 1 disk, 2 folder, 3 Takeout zip, 4 folder, 5 Takeout folder, 6 iCloud.
struct CloudDb : test::JobDb {
  // The tests name sources by number, and the numbers follow the order of these calls. A source
  // inserted in the middle would shift the later ones and break the expected texts, such as
  // "source 4 is a folder"; add new ones at the end.
  CloudDb() {
    add_source("/disk", "disk");
    add_source("/pics", "folder");
    add_source("/dl/takeout-001.zip", "takeout_zip");
    add_source("/more", "folder");
    add_source("/dl/Takeout", "takeout_folder");
    add_source("/icloud", "icloud");
  }
  // The defaults describe a kept 100-byte photo without album or date, so a test spells out only
  // what matters to it. Designated initializers must follow the declaration order, so moving a
  // field breaks the calls below.
  struct File {
    std::int64_t id, source;
    const char* kind = "photo";
    std::int64_t size = 100;
    // Empty means that no ledger row is written: the scan knows the file but nothing accounts for
    // it.
    std::optional<std::string> outcome = "kept";
    std::optional<std::int64_t> target = {};
    std::optional<std::string> album = {};
    std::optional<std::string> best_date = {};
    std::string rel_path = {};
    std::string zip_entry = {};
  };
  void file(const File& f) {
    conn.prepare("INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext, album, best_date)"
                 " VALUES (?1,?2,?3,?4,?5,?6,0,?7,'jpg',?8,?9)")
        ->bind_all(f.id, job, f.source, f.rel_path.empty() ? "f" + std::to_string(f.id) + ".jpg" : f.rel_path,
                   f.zip_entry, f.size, f.kind, f.album, f.best_date)
        .run()
        .value();
    // A photo without a ledger row is expected under missing, and a sidecar without one is counted
    // in other_files but not in other_files_accounted.
    if (f.outcome) {
      conn.prepare("INSERT INTO ledger(job_id, file_id, outcome, target_file_id) VALUES (?1,?2,?3,?4)")
          ->bind_all(job, f.id, *f.outcome, f.target)
          .run()
          .value();
    }
  }
  void library(std::int64_t id, bool verified = false) {
    conn.prepare("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (?1,?2,?3,'x',1)")
        ->bind_all(id, job, "2020/f" + std::to_string(id) + ".jpg")
        .run()
        .value();
    // Verification is a row of its own, so a test can have a library copy that was placed but not
    // verified.
    if (verified) {
      conn.prepare("INSERT INTO library_verified(file_id, job_id, ok) VALUES (?1,?2,1)")->bind_all(id, job).run().value();
    }
  }
  // Once this row exists the proof reports library_done, and a kept photo counts as in the library
  // only if it also has a library() row. The job id is written as 1 here, not taken from the
  // fixture.
  void built() {
    exec("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (1,'/lib','done','done',0,0)");
  }
  // A null date leaves the year to the file's own best_date: photo 5 below has no effective date
  // and still lands in 2019 through "2019:02:01".
  void effective(std::int64_t id, std::optional<std::string> date, std::string fixes = "", const char* gps_from = nullptr,
                 const char* caption = nullptr, const char* title = nullptr) {
    conn.prepare("INSERT INTO date_effective(file_id, job_id, date, precision, fixes, gps_from, caption, title)"
                 " VALUES (?1,?2,?3,'second',?4,?5,?6,?7)")
        ->bind_all(id, job, date, fixes, gps_from ? std::optional<std::string>(gps_from) : std::nullopt,
                   caption ? std::optional<std::string>(caption) : std::nullopt,
                   title ? std::optional<std::string>(title) : std::nullopt)
        .run()
        .value();
  }
  void group(std::int64_t id, const char* cls, std::vector<std::int64_t> members) {
    conn.prepare("INSERT INTO analysis_groups(id, job_id, class, auto, files, bytes) VALUES (?1,?2,?3,1,?4,0)")
        ->bind_all(id, job, cls, members.size())
        .run()
        .value();
    for (auto m : members) {
      conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1,?2,?3,0)")
          ->bind_all(id, job, m)
          .run()
          .value();
    }
  }
  // Any source of a service leads to the same proof, because the source is first resolved to its
  // service. Errors are thrown to end the test with their text, so the refusal tests call
  // service_of_source directly.
  CloudProof proof(std::int64_t source) {
    auto service = service_of_source(conn, job, source);
    if (!service) throw std::runtime_error(service.error().text);
    auto p = build_proof(conn, job, *service);
    if (!p) throw std::runtime_error(p.error().text);
    return *p;
  }
  std::vector<CloudOnlyItem> items(std::int64_t source, std::uint64_t offset, std::uint64_t limit) {
    auto page = cloud_only_items(conn, job, source, offset, limit);
    if (!page) throw std::runtime_error(page.error().text);
    return *page;
  }
};

// The six classes must not overlap and must leave no photo out. set_aside is absent from the sum
// because those photos are already inside in_library. The bound on cloud_only is in_library_total,
// not in_library: in the first test cloud_only is 2 while in_library is 1.
void expect_invariants(const CloudProof& p) {
  EXPECT_EQ(p.total, p.in_library + p.already_had + p.same_in_cloud + p.unreadable + p.skipped + p.missing);
  // Photos without an album have no entry in by_album, so their count is the starting value;
  // photos without a year do have an entry, with a null year. In the metadata test that gives 5 +
  // 3 + 3 + 2 = 13 by album and 1 + 2 + 6 + 4 = 13 by year.
  std::uint64_t years = 0, albums = p.not_in_album;
  for (const auto& y : p.by_year) years += y.items;
  for (const auto& a : p.by_album) albums += a.items;
  EXPECT_EQ(years, p.total);
  EXPECT_EQ(albums, p.total);
  EXPECT_LE(p.cloud_only, p.in_library_total);
  // An export without photos is not complete, although nothing is missing from it.
  EXPECT_EQ(p.complete, p.total > 0 && p.missing == 0);
}

TEST(CloudProof, SourcesOfOneServiceAreProvenTogetherAndOthersRefused) {
  CloudDb d;
  d.file({.id = 1, .source = 1});                                          // a disk photo
  d.file({.id = 2, .source = 3, .zip_entry = "Takeout/Google Photos/Trip/IMG_2.JPG"});
  d.file({.id = 3, .source = 5, .outcome = "duplicate_of", .target = 2});  // same export
  d.file({.id = 4, .source = 5, .outcome = "duplicate_of", .target = 1});  // a disk had it
  d.file({.id = 5, .source = 3, .kind = "sidecar", .outcome = {}});
  d.file({.id = 6, .source = 6});  // another service
  const CloudProof zip = d.proof(3), folder = d.proof(5);
  EXPECT_EQ(zip.source_ids, (std::vector<std::int64_t>{3, 5}));
  EXPECT_EQ(zip.total, folder.total);
  EXPECT_EQ(zip.cloud_only, folder.cloud_only);
  // Files 2, 3 and 4. File 1 is on the disk, 5 is a sidecar and 6 belongs to the other service.
  EXPECT_EQ(zip.total, 3u);
  EXPECT_EQ(zip.in_library, 1u);
  // The source of the target decides the class of a duplicate: 3 points at 2 in the same service,
  // 4 points at 1 on the disk.
  EXPECT_EQ(zip.same_in_cloud, 1u);
  EXPECT_EQ(zip.already_had, 1u);
  // Files 2 and 3: a duplicate inside the export is cloud-only too, as no disk holds either of
  // them.
  EXPECT_EQ(zip.cloud_only, 2u);
  EXPECT_EQ(zip.also_elsewhere, 1u);
  EXPECT_EQ(zip.other_files, 1u);
  EXPECT_EQ(zip.other_files_accounted, 0u);
  EXPECT_FALSE(zip.library_done);
  // Complete does not wait for the build; before it, the ledger's outcome is enough.
  EXPECT_TRUE(zip.complete);
  EXPECT_EQ(service_label(zip.service), "Google Photos");
  expect_invariants(zip);
  EXPECT_EQ(d.proof(6).source_ids, (std::vector<std::int64_t>{6}));

  struct Refusal {
    std::int64_t source;
    ErrorKind kind;
    const char* text;
  } refusals[] = {{4, ErrorKind::invalid_input, "source 4 is a folder and not a cloud export"},
                  {1, ErrorKind::invalid_input, "source 1 is a disk and not a cloud export"},
                  {99, ErrorKind::not_found, "no source 99 in this job"}};
  for (const Refusal& r : refusals) {
    auto s = service_of_source(d.conn, d.job, r.source);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, r.kind);
    EXPECT_EQ(s.error().text, r.text);
    // The item list must refuse the same sources with the same text as the proof.
    auto page = cloud_only_items(d.conn, d.job, r.source, 0, 24);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().text, r.text);
  }
}

TEST(CloudProof, ClassesBeforeAndAfterTheBuild) {
  CloudDb d;
  d.file({.id = 1, .source = 3});
  d.file({.id = 2, .source = 3});
  d.file({.id = 3, .source = 3, .outcome = "set_aside", .target = 1});
  d.file({.id = 4, .source = 3, .outcome = "unreadable"});
  d.file({.id = 5, .source = 3, .outcome = "skipped_non_media"});
  d.file({.id = 6, .source = 3, .outcome = {}});
  d.file({.id = 7, .source = 3, .outcome = "merged_into", .target = 4});  // target not kept
  CloudProof before = d.proof(3);
  // Files 1 and 2, and 3 through its kept target. With 1 unreadable, 1 skipped and 2 missing that
  // makes all 7.
  EXPECT_EQ(before.in_library, 3u);
  EXPECT_EQ(before.set_aside, 1u);
  EXPECT_EQ(before.unreadable, 1u);
  EXPECT_EQ(before.skipped, 1u);
  // File 6 has no outcome, and 7 was merged into 4, which is itself unreadable and so keeps
  // nothing.
  EXPECT_EQ(before.missing, 2u);
  EXPECT_FALSE(before.complete);
  expect_invariants(before);

  d.built();
  d.library(1, true);
  // Placed but without a verified row, so verified stays at 1 below.
  d.library(3);
  const CloudProof after = d.proof(3);
  EXPECT_TRUE(after.library_done);
  EXPECT_EQ(after.in_library, 2u);  // 2 has no library copy: missing now
  EXPECT_EQ(after.missing, 3u);
  EXPECT_EQ(after.verified, 1u);
  expect_invariants(after);

  CloudDb empty;
  // This sidecar keeps the default outcome and so has a ledger row, which is why it is accounted
  // for, unlike the one in the first test.
  empty.file({.id = 1, .source = 3, .kind = "sidecar"});
  const CloudProof none = empty.proof(3);
  EXPECT_EQ(none.total, 0u);
  EXPECT_FALSE(none.complete);
  EXPECT_TRUE(none.by_album.empty());
  EXPECT_TRUE(none.by_year.empty());
  EXPECT_EQ(none.other_files, 1u);
  EXPECT_EQ(none.other_files_accounted, 1u);
}

TEST(CloudProof, CloudOnlyAlbumsYearsAndMetadata) {
  CloudDb d;
  // A disk photo and its duplicate in the export: already had, dated by the disk photo.
  d.file({.id = 1, .source = 1});
  d.effective(1, "2015-06-01T10:00:00");
  d.file({.id = 2, .source = 3, .outcome = "duplicate_of", .target = 1, .album = "C"});
  // A kept cloud photo whose smaller copy sits on the disk: not cloud-only.
  d.file({.id = 3, .source = 3, .album = "C", .best_date = "2019:01:01"});
  // The disk photo is grouped with 3 as its smaller copy, which is enough to take 3 out of the
  // cloud-only count.
  d.file({.id = 4, .source = 1, .outcome = "set_aside", .target = 3});
  d.group(1, "smaller_copy", {3, 4});
  // The same photo alone in a look-alike group: cloud-only.
  d.file({.id = 5, .source = 3, .album = "C", .best_date = "2019:02:01"});
  d.file({.id = 6, .source = 3, .outcome = "set_aside", .target = 5});
  d.group(2, "lookalike", {5, 6});
  // Albums B and A with three items each, C with five; one photo without album or date.
  for (std::int64_t id = 10; id < 13; ++id) d.file({.id = id, .source = 3, .album = "B", .best_date = "2020"});
  // A is added after B with the same number of items, so only an ordering by name can put A first
  // among equals.
  for (std::int64_t id = 13; id < 16; ++id) d.file({.id = id, .source = 3, .album = "A", .best_date = "2020"});
  // Four bytes long like a year, but two UTF-8 letters and no digit. The next date has three
  // digits, and its fourth byte is the first half of a letter.
  d.file({.id = 16, .source = 3, .album = "C", .best_date = "\xC3\xA9\xC3\xA9"});
  d.file({.id = 17, .source = 3, .album = "C", .best_date = "201\xC3\xA9"});
  d.file({.id = 18, .source = 3});
  // Metadata of the library copies.
  d.effective(5, {}, " takeout_date ,tz", "takeout_json", "  ", "Title");
  d.effective(10, {}, "merged_date", "merged", "A caption");
  // For merged values the source file decides: the date of 10 came from 11 in the export and
  // counts, the place came from 1 on the disk and does not. With photo 5 that gives two dates and
  // one place.
  d.exec("INSERT INTO merge_plan(job_id, keeper_file_id, field, value, source_file_id, source) VALUES "
         "(1,10,'date','x',11,'takeout_json'),(1,10,'gps','x',1,'takeout_json')");
  // Only A counts as used: B is there as a folder album, and Z is the album of no photo in the
  // export.
  d.exec("INSERT INTO organize_albums(job_id, name, kind, file_id) VALUES (1,'A','takeout',13),(1,'B','folder',10),"
         "(1,'Z','takeout',13)");
  // The method 'none' means nothing was written, so photo 10 is not counted.
  d.exec("INSERT INTO metadata_enriched(file_id, job_id, method, fields, identity, source_blake3, library_blake3, at) VALUES "
         "(5,1,'exif','','','','',0),(10,1,'none','','','','',0),(1,1,'xmp','','','','',0)");

  const CloudProof p = d.proof(3);
  expect_invariants(p);
  EXPECT_EQ(p.total, 13u);
  EXPECT_EQ(p.already_had, 1u);
  EXPECT_EQ(p.in_library, 12u);
  EXPECT_EQ(p.cloud_only, 11u);  // all in the library but the smaller copy's original
  ASSERT_EQ(p.by_album.size(), 3u);
  EXPECT_EQ(p.by_album[0].album, "C");
  EXPECT_EQ(p.by_album[0].items, 5u);
  // Photos 5, 16 and 17. Of the other two in C, 2 was already on the disk and 3 has its smaller
  // copy there.
  EXPECT_EQ(p.by_album[0].cloud_only, 3u);
  EXPECT_EQ(p.by_album[1].album, "A");
  EXPECT_EQ(p.by_album[2].album, "B");
  EXPECT_EQ(p.not_in_album, 2u);  // 18 and the set-aside 6
  ASSERT_EQ(p.by_year.size(), 4u);
  EXPECT_EQ(p.by_year[0].year, 2015);
  EXPECT_EQ(p.by_year[0].cloud_only, 0u);
  EXPECT_EQ(p.by_year[1].year, 2019);
  EXPECT_EQ(p.by_year[1].items, 2u);
  EXPECT_EQ(p.by_year[1].cloud_only, 1u);
  EXPECT_EQ(p.by_year[2].year, 2020);
  EXPECT_EQ(p.by_year[2].items, 6u);
  EXPECT_EQ(p.by_year[3].year, std::nullopt);
  EXPECT_EQ(p.by_year[3].items, 4u);  // 16 and 17 have no readable year, 18 and 6 none at all
  EXPECT_EQ(p.metadata.dates_from_json, 2u);
  EXPECT_EQ(p.metadata.gps_from_json, 1u);  // the merged place came from a disk file
  EXPECT_EQ(p.metadata.captions, 1u);
  EXPECT_EQ(p.metadata.titles, 1u);
  EXPECT_EQ(p.metadata.albums_used, 1u);
  EXPECT_EQ(p.metadata.written_into_files, 2u);  // 5, and the disk photo 1 that holds the duplicate 2
}

TEST(CloudOnlyItems, PagesAddUpToTheProofsCount) {
  CloudDb d;
  d.file({.id = 1, .source = 1});
  d.file({.id = 2, .source = 3, .outcome = "duplicate_of", .target = 1});  // a disk had it: never listed
  d.file({.id = 3, .source = 3, .size = 7, .album = "Trip", .zip_entry = "Takeout/Google Photos/Trip/IMG_1.JPG"});
  // The backslashes test that the name is cut from a path with Windows separators.
  d.file({.id = 4, .source = 5, .size = 9, .outcome = "duplicate_of", .target = 3, .rel_path = "Photos\\2019\\a.jpg"});
  d.file({.id = 5, .source = 5, .rel_path = "plain.jpg"});
  d.effective(3, "2019-05-05");
  // 27 more photos, 100 to 126, which with 3, 4 and 5 make 30 cloud-only items.
  for (std::int64_t id = 100; id < 127; ++id) d.file({.id = id, .source = 3});

  auto first = d.items(3, 0, 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].file_id, 3);
  EXPECT_EQ(first[0].name, "IMG_1.JPG");
  EXPECT_EQ(first[0].album, "Trip");
  EXPECT_EQ(first[0].year, 2019);
  EXPECT_EQ(first[0].size, 7u);
  EXPECT_FALSE(first[0].library_path);  // before the build
  EXPECT_EQ(first[1].name, "a.jpg");
  EXPECT_EQ(first[1].year, 2019);  // its copy's date
  EXPECT_EQ(first[1].size, 9u);
  EXPECT_EQ(first[2].name, "plain.jpg");
  EXPECT_EQ(d.proof(5).cloud_only, 30u);
  // The offset counts items across both sources of the service: 30 - 24 leaves 6.
  auto last = d.items(5, 24, 24);
  ASSERT_EQ(last.size(), 6u);
  EXPECT_EQ(last.back().file_id, 126);
  // An offset at the end of the list and a limit of zero both answer an empty page, not an error.
  EXPECT_TRUE(d.items(3, 30, 24).empty());
  EXPECT_TRUE(d.items(3, 0, 0).empty());

  d.built();
  d.library(3);
  auto built = d.items(3, 0, 2);
  EXPECT_EQ(built[0].library_path, "2020/f3.jpg");
  EXPECT_EQ(built[1].library_path, "2020/f3.jpg");  // the kept photo's copy

  // Each photo gets its library row as well, because the build is marked done by now.
  for (std::int64_t id = 200; id < 800; ++id) d.file({.id = id, .source = 6}), d.library(id);
  // A page is capped at 500 items however many are asked for. The offset still reaches past the
  // cap: 600 - 550 leaves 50.
  EXPECT_EQ(d.items(6, 0, 5000).size(), 500u);
  EXPECT_EQ(d.items(6, 550, 5000).size(), 50u);
}

}  // namespace
}  // namespace lu::leave_cloud
