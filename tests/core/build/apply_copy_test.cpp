// The copy phase on real files: a small job built end to end with byte-identical copies
// read back from the disk, the names chosen for clashes (numbered, NFC and NFD alike, a
// name without an extension, a different file left untouched, an identical one reused),
// and a light-keyed file that cannot be read staying to be retried.
#include "core/build/apply_copy.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <sstream>

#include "core/build/apply_job.hpp"
#include "core/build/apply_receipt.hpp"
#include "core/build/apply_verify.hpp"
#include "core/store/hashio.hpp"
#include "support/build_job.hpp"

namespace lu::apply {
namespace {
namespace fs = std::filesystem;

std::string blake3_of(const fs::path& p) { return hashio::hash_file_uncached(p, false).value().blake3; }

// A build database with an empty library folder beside the sources. weakly_canonical is used since
// out/Library does not exist yet when the member is initialised. start() runs the whole build with
// the inherited roots, while tests that call the copy functions directly pass library_roots.
struct CopyJob : test::BuildDb {
  fs::path library = fs::weakly_canonical(dir / "out/Library");
  std::atomic<bool> stop{false};
  std::vector<ApplyProgress> sent;
  guard::WritableRoots library_roots;  // what the build writes with: the library alone

  CopyJob() {
    fs::create_directories(library);
    set("library", library.string());
    library_roots = guard::library_writable_roots(library).value();
  }
  // A kept photo of the source with these bytes, known by its full BLAKE3.
  void photo(std::int64_t id, const std::string& rel, const std::string& bytes) {
    // The file must be on disk before the row is inserted, because the row's hash is read back
    // from it.
    test::write_file(dir / "photos" / rel, bytes);
    conn.prepare(
            "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, blake3)"
            " VALUES (?1,?2,?3,?4,?5,0,'photo','bin',?6)")
        ->bind_all(id, job, source, rel, bytes.size(), blake3_of(dir / "photos" / rel))
        .run()
        .value();
    ledger(id, "kept");
  }
  // Runs the whole build on the real clock. Its state lives in the database and the library
  // folder, so a second call acts as a resume and takes up what the first left.
  JobOutcome start() {
    JobInputs in{roots, db_path(), job};
    return run_job(
        in, [] { return std::chrono::steady_clock::now(); },
        [this](const ApplyProgress& p, bool) { sent.push_back(p); }, stop);
  }
  // Empty when the file has no row in library_files, which is how a test sees that no copy was
  // recorded.
  std::string dest_of(std::int64_t id) {
    auto st = conn.prepare("SELECT dest_path FROM library_files WHERE file_id=?1");
    std::string out;
    st->bind(1, id).each_row([&](sqlite::Statement& row) { out = row.text(0).value_or(""); }).value();
    return out;
  }
};

// Takes a short, a long and an empty file through copy, read-back and receipt. The library bytes
// add up to 11 + 300,000 + 0 = 300,011, so the empty file counts as kept but adds nothing.
TEST(ApplyCopy, ASmallJobEndsDoneWithByteIdenticalCopiesReadBackFromDisk) {
  CopyJob j;
  j.photo(1, "a/IMG_1.JPG", "first photo");
  j.photo(2, "b/IMG_2.JPG", std::string(300'000, 'x'));
  j.photo(3, "c/empty.bin", "");
  auto out = j.start();
  ASSERT_EQ(out.end, JobOutcome::End::done) << out.message;
  for (std::int64_t id : {1, 2, 3}) {
    std::string rel = j.dest_of(id);
    ASSERT_FALSE(rel.empty()) << id;
    std::string src = id == 1 ? "a/IMG_1.JPG" : id == 2 ? "b/IMG_2.JPG" : "c/empty.bin";
    EXPECT_EQ(test::read_file(j.library / rel), test::read_file(j.dir / "photos" / src)) << rel;
  }
  EXPECT_EQ(j.count("SELECT count(*) FROM library_files"), 3);
  EXPECT_EQ(j.count("SELECT count(*) FROM library_verified WHERE ok=1 AND length(sha256)=64"), 3);
  EXPECT_EQ(j.sent.back().verified_files, 3u);
  auto receipt = parse_receipt(j.conn, j.job).value();
  ASSERT_TRUE(receipt) << "a finished build stores its receipt";
  EXPECT_EQ(receipt->kept, 3u);
  EXPECT_EQ(receipt->bytes_library, 300'011u);
  EXPECT_TRUE(receipt->verified);
  for (const auto& e : fs::recursive_directory_iterator(j.library)) {
    EXPECT_FALSE(e.path().string().ends_with(".partial")) << e.path();
  }
}

// The process's I/O counters (/proc/self/io): bytes fetched from storage, and bytes
// handed out by read calls whether or not they came from the cache.
struct IoCounters {
  std::uint64_t read_bytes = 0, rchar = 0;
};
// Each line is a key with its colon and a number, so the two extractions stay in step to the end
// of the file. A counter the kernel does not list stays 0. The values cover the whole process,
// worker threads included.
IoCounters io_now() {
  IoCounters out;
  std::istringstream in(test::read_file("/proc/self/io"));
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "read_bytes:") out.read_bytes = value;
    if (key == "rchar:") out.rchar = value;
  }
  return out;
}

// The disk is read twice per source byte: once to copy it, once more by the read-back,
// which must not take the copy's bytes from the cache it was just written through.
TEST(ApplyCopy, EachSourceByteIsReadFromTheDiskOnceToCopyAndOnceToProve) {
  CopyJob j;
  std::uint64_t source_bytes = 0;
  std::mt19937 rng(2);
  for (int i = 1; i <= 12; ++i) {
    // Every third file is 3 MiB, the others 41,000 to 51,000 bytes, so both large and small files
    // are measured; together 4 * 3,145,728 + 368,000 = 12,950,912 bytes.
    std::string bytes(i % 3 ? 40'000 + 1000 * i : 3 << 20, '\0');
    // Random bytes keep a compressing file system from storing less than the file's size, and the
    // fixed seed repeats them on every run.
    for (char& c : bytes) c = char(rng());
    j.photo(i, "p" + std::to_string(i), bytes);
    source_bytes += bytes.size();
    // The sources start cold, as they lie on a disk the build has not read yet.
    int fd = ::open((j.dir / "photos" / ("p" + std::to_string(i))).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Only clean pages can be dropped from the cache, so the fresh file is flushed first;
    // otherwise POSIX_FADV_DONTNEED would leave its dirty pages in memory.
    ASSERT_EQ(::fsync(fd), 0);
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(fd);
  }
  // Taken after the set-up, because photo() reads each source for its hash and those reads must
  // not count.
  const IoCounters before = io_now();
  auto out = j.start();
  const IoCounters after = io_now();
  ASSERT_EQ(out.end, JobOutcome::End::done) << out.message;
  EXPECT_EQ(j.count("SELECT count(*) FROM library_verified WHERE ok=1"), 12);
  // A file system that keeps no storage counter (tmpfs) leaves read_bytes at 0: then the
  // bytes of the read calls tell at least that nothing is read a third time.
  const bool kept = after.read_bytes > before.read_bytes;
  const double per_byte =
      double(kept ? after.read_bytes - before.read_bytes : after.rchar - before.rchar) / double(source_bytes);
  // Copying 12,950,912 bytes and reading the copies back fetches 25,901,824, a ratio of 2.0. A
  // read-back served from the cache would give about 1 by read_bytes, and a third pass about 3.
  // The margin above 2 leaves room for the database and other small reads.
  EXPECT_GE(per_byte, 1.9) << (kept ? "read_bytes" : "rchar");
  EXPECT_LE(per_byte, 2.2) << (kept ? "read_bytes" : "rchar");
}

// Plans one copy per name given, in order, against what the cases put in the library.
struct NameCase {
  std::string what;
  // names and present run parallel to dests: entry i belongs to file i + 1, whose bytes are "photo
  // " and that number. on_disk stands in the library before planning and must be unchanged
  // afterwards.
  std::vector<std::string> dests;            // the destination rule's answer per file
  std::vector<std::pair<std::string, std::string>> on_disk;  // library files made before
  std::vector<std::string> names;            // the names chosen
  std::vector<bool> present;                 // reused as they stand
};

// Runs each case through planning, copying and committing. Planning settles the names of all files
// at once, so the second of two equal destinations already avoids the first, though nothing has
// been copied yet. A number goes before the extension, or at the end when there is none.
TEST(ApplyCopy, ClashingNamesGetTheNextFreeNumber) {
  // The same visible name in two spellings: U+00E9 in one, e followed by U+0301 in the other. They
  // differ as bytes yet clash, and the numbered name keeps the spelling its file came with.
  const std::string nfc = "caf\xC3\xA9.jpg", nfd = "cafe\xCC\x81.jpg";
  const NameCase cases[] = {
      {"two files, one name", {"x/IMG_1.JPG", "x/IMG_1.JPG"}, {}, {"x/IMG_1.JPG", "x/IMG_1 (2).JPG"}, {false, false}},
      {"composed and decomposed accents", {"x/" + nfc, "x/" + nfd}, {}, {"x/" + nfc, "x/cafe\xCC\x81 (2).jpg"},
       {false, false}},
      {"no extension", {"x/README", "x/README"}, {}, {"x/README", "x/README (2)"}, {false, false}},
      {"a different file in the way", {"x/IMG_1.JPG"}, {{"x/IMG_1.JPG", "someone else's"}}, {"x/IMG_1 (2).JPG"},
       {false}},
      {"an identical file left by a cut run", {"x/IMG_1.JPG"}, {{"x/IMG_1.JPG", "photo 1"}}, {"x/IMG_1.JPG"},
       {true}},
      {"a folder in the way", {"x/IMG_1.JPG"}, {{"x/IMG_1.JPG/inner", "f"}}, {"x/IMG_1 (2).JPG"}, {false}},
      // "->" makes a link to the named file of the source, the same bytes as the copy.
      {"a link in the way", {"x/IMG_1.JPG"}, {{"x/IMG_1.JPG", "->p1"}}, {"x/IMG_1 (2).JPG"}, {false}},
  };
  for (const NameCase& c : cases) {
    CopyJob j;
    DestRule rule;
    for (std::size_t i = 0; i < c.dests.size(); ++i) {
      j.photo(std::int64_t(i + 1), "p" + std::to_string(i + 1), "photo " + std::to_string(i + 1));
      rule.organized[std::int64_t(i + 1)] = c.dests[i];
    }
    // The sources are already written here, so a link has a real target: "->p1" becomes a link to
    // photos/p1.
    for (const auto& [rel, bytes] : c.on_disk) {
      if (bytes.starts_with("->")) {
        fs::create_directories((j.library / rel).parent_path());
        fs::create_symlink(j.dir / "photos" / bytes.substr(2), j.library / rel);
      } else {
        test::write_file(j.library / rel, bytes);
      }
    }
    enrich::EnrichPlan plan;
    CopySetup setup{j.library_roots, j.library, rule, plan};
    CopyFailures failures;
    auto tasks = pending_copies(j.conn, j.job).value();
    auto planned = plan_copies(j.conn, j.job, setup, tasks, failures).value();
    EXPECT_TRUE(failures.empty()) << c.what;
    ASSERT_EQ(planned.size(), c.names.size()) << c.what;
    library::OpenZip slot;
    for (std::size_t i = 0; i < planned.size(); ++i) {
      EXPECT_EQ(planned[i].library_name, c.names[i]) << c.what;
      // Only an identical regular file is reused; the link leads to the same bytes and is still
      // passed over.
      EXPECT_EQ(planned[i].present, c.present[i]) << c.what;
      CopyResult r = copy_worker(planned[i], setup, slot);
      // A file reused as it stands also answers copied, so the commit below treats both alike.
      ASSERT_EQ(r.kind, CopyResult::Kind::copied) << c.what << ": " << r.text;
      ASSERT_TRUE(commit_copy(j.conn, j.job, planned[i], r, failures).value()) << c.what;
      EXPECT_EQ(test::read_file(j.library / c.names[i]), "photo " + std::to_string(i + 1)) << c.what;
    }
    for (const auto& [rel, bytes] : c.on_disk) {
      if (bytes.starts_with("->")) {
        EXPECT_TRUE(fs::is_symlink(j.library / rel)) << c.what << ": left as it was";
      } else {
        EXPECT_EQ(test::read_file(j.library / rel), bytes) << c.what;
      }
    }
  }
}

TEST(ApplyCopy, TakenNamesOfEarlierCopiesAndExtrasAreNeverGivenAgain) {
  CopyJob j;
  j.photo(1, "p1", "photo 1");
  // Nothing lies at x/a.xmp on the disk, so this row alone takes the name and moves photo 1 on to
  // x/a (2).xmp.
  j.exec("INSERT INTO library_extras(job_id, dest_path, file_id, kind, blake3, size) VALUES (1,'x/a.xmp',9,'xmp',"
         "'00',1)");
  DestRule rule;
  rule.organized[1] = "x/a.xmp";
  enrich::EnrichPlan plan;
  CopySetup setup{j.library_roots, j.library, rule, plan};
  CopyFailures failures;
  auto planned = plan_copies(j.conn, j.job, setup, pending_copies(j.conn, j.job).value(), failures).value();
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].library_name, "x/a (2).xmp");
}

TEST(ApplyCopy, AFileThatCannotBeCopiedFailsAndStaysToBeRetried) {
  CopyJob j;
  j.photo(1, "p1", "photo 1");
  j.photo(2, "p2", "photo 2");
  // The right-hand sides of an UPDATE see the old row, so light_key gets the hash even though the
  // same statement clears blake3.
  j.exec("UPDATE files SET light_key='t' || blake3, blake3=NULL WHERE id=2");
  DestRule rule;
  enrich::EnrichPlan plan;
  CopySetup setup{j.library_roots, j.library, rule, plan};
  CopyFailures failures;
  auto planned = plan_copies(j.conn, j.job, setup, pending_copies(j.conn, j.job).value(), failures).value();
  ASSERT_EQ(planned.size(), 2u);
  ASSERT_TRUE(planned[1].light);
  // The source of the light-keyed file gives a read error while it is copied.
  CopyResult unreadable{.kind = CopyResult::Kind::source_unreadable, .text = "Input/output error (os error 5)"};
  // value() shows that the commit itself ran without an error; the empty optional inside says that
  // nothing was recorded.
  EXPECT_FALSE(commit_copy(j.conn, j.job, planned[1], unreadable, failures).value());
  ASSERT_EQ(failures.size(), 1u);
  // Failures carry the zero-based place in the task list, so 1 is file 2.
  EXPECT_EQ(failures[0].first, 1u);
  EXPECT_TRUE(failures[0].second.ends_with(": read failed while copying (light scan): Input/output error (os error 5)"))
      << failures[0].second;
  EXPECT_EQ(j.count("SELECT outcome='kept' FROM ledger WHERE file_id=2"), 1) << "still kept: a resume copies it";
  // Planning alone records nothing, so file 1 is still pending beside the failed one.
  EXPECT_EQ(pending_copies(j.conn, j.job).value().size(), 2u);
}

// One more failure than the message names: the count says six while five files are listed. Since
// the sources are only moved away and back, their bytes still match the recorded hashes when the
// second start() copies them.
TEST(ApplyCopy, SixFailedFilesAreReportedWithFiveLabelsAndAResumeFinishes) {
  CopyJob j;
  for (int i = 1; i <= 6; ++i) j.photo(i, "p" + std::to_string(i), "photo " + std::to_string(i));
  for (int i = 1; i <= 6; ++i) fs::rename(j.dir / "photos" / ("p" + std::to_string(i)), j.dir / ("away" + std::to_string(i)));
  auto out = j.start();
  ASSERT_EQ(out.end, JobOutcome::End::error);
  EXPECT_TRUE(out.message.starts_with("6 file(s) could not be copied; fix and resume: ")) << out.message;
  std::size_t labels = 0;
  // Each label holds the source folder's path, so its occurrences count the labels; ++at steps
  // past the last hit so that it is not found again.
  for (std::size_t at = 0; (at = out.message.find("/photos/p", at)) != std::string::npos; ++at) ++labels;
  EXPECT_EQ(labels, 5u) << out.message;

  for (int i = 1; i <= 6; ++i) fs::rename(j.dir / ("away" + std::to_string(i)), j.dir / "photos" / ("p" + std::to_string(i)));
  auto resumed = j.start();
  ASSERT_EQ(resumed.end, JobOutcome::End::done) << resumed.message;
  EXPECT_EQ(j.count("SELECT count(*) FROM library_verified WHERE ok=1"), 6);
}

// A row in library_files makes the file count as copied, so start() goes on to the read-back.
// "photo X" is 7 bytes long like "photo 1", which leaves the hash as the only thing that can tell
// them apart.
TEST(ApplyCopy, ACopyChangedOnDiskFailsTheReadBackAndIsReadAgainLater) {
  CopyJob j;
  j.photo(1, "p1", "photo 1");
  j.exec("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (1,1,'x/p1',"
         "(SELECT blake3 FROM files WHERE id=1),7)");
  test::write_file(j.library / "x/p1", "photo X");
  auto out = j.start();
  ASSERT_EQ(out.end, JobOutcome::End::error);
  EXPECT_EQ(out.message, "1 copies failed the read-back: x/p1: BLAKE3 mismatch");
  // The failure is stored as ok=0 and not left out, and a row at 0 does not count as proved: the
  // next start() reads the copy again.
  EXPECT_EQ(j.count("SELECT ok FROM library_verified WHERE file_id=1"), 0);
  test::write_file(j.library / "x/p1", "photo 1");
  ASSERT_EQ(j.start().end, JobOutcome::End::done);
  EXPECT_EQ(j.count("SELECT ok FROM library_verified WHERE file_id=1"), 1);
}

}  // namespace
}  // namespace lu::apply

namespace lu::apply {
namespace {

// A destination that would leave the library is refused before anything is made.
TEST(ApplyCopy, AnUnsafeDestinationFailsItsFileOnly) {
  // Planning puts the bad path among the failures and goes on, so file 2 still gets its name.
  CopyJob j;
  j.photo(1, "p1", "photo 1");
  j.photo(2, "p2", "photo 2");
  DestRule rule;
  rule.organized[1] = "../escape.jpg";
  rule.organized[2] = "x/ok.jpg";
  enrich::EnrichPlan plan;
  CopySetup setup{j.library_roots, j.library, rule, plan};
  CopyFailures failures;
  auto planned = plan_copies(j.conn, j.job, setup, pending_copies(j.conn, j.job).value(), failures).value();
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].library_name, "x/ok.jpg");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].second.ends_with("/photos/p1: unsafe library path: ../escape.jpg")) << failures[0].second;
  EXPECT_FALSE(fs::exists(j.library.parent_path() / "escape.jpg"));
}

// A folder of the library swapped for a link after planning (while the build waits)
// must not lead a copy out of the library.
TEST(ApplyCopy, AFolderSwappedForALinkAfterPlanningIsRefused) {
  CopyJob j;
  j.photo(1, "p1", "photo 1");
  DestRule rule;
  rule.organized[1] = "x/y/p1.jpg";
  enrich::EnrichPlan plan;
  CopySetup setup{j.library_roots, j.library, rule, plan};
  CopyFailures failures;
  auto planned = plan_copies(j.conn, j.job, setup, pending_copies(j.conn, j.job).value(), failures).value();
  ASSERT_EQ(planned.size(), 1u);
  // outside/y gives both links a folder to land in: through either one, x/y/p1.jpg would resolve
  // to outside/y/p1.jpg, and the copy would succeed if links were followed.
  fs::path outside = j.dir / "elsewhere";
  fs::create_directories(outside / "y");
  // The file's own folder is swapped first, then the one above it, so a check of the last folder
  // alone would not be enough.
  for (fs::path swapped : {j.library / "x/y", j.library / "x"}) {
    fs::remove_all(swapped);
    fs::create_symlink(swapped == j.library / "x" ? outside : outside / "y", swapped);
    library::OpenZip slot;
    CopyResult r = copy_worker(planned[0], setup, slot);
    EXPECT_EQ(r.kind, CopyResult::Kind::failed) << swapped;
    EXPECT_TRUE(fs::is_empty(outside / "y")) << swapped;
    // remove takes away the link, not what it points to; real folders are put back for the next
    // round.
    fs::remove(swapped);
    fs::create_directories(j.library / "x/y");
  }
}

}  // namespace
}  // namespace lu::apply

#include "core/build/apply_lanes.hpp"

namespace lu::apply {
namespace {

// Works on numbers alone, with no files. The expected values show the rules: up to four workers
// shared among the devices, no more workers than files, at most two on a hard disk, and at least
// one per device even when five devices exceed the budget.
TEST(ApplyLanes, TheBudgetIsSharedOutByDeviceAndBytes) {
  // Each copy: (source id, volume key, size).
  struct Case {
    std::string what;
    std::vector<std::tuple<std::int64_t, std::uint64_t, std::uint64_t>> copies;
    std::map<std::int64_t, bool> hard;
    bool library_on_hard_disk;
    std::vector<std::uint32_t> workers;
  };
  auto many = [](std::int64_t source, std::uint64_t key, int n, std::uint64_t size) {
    std::vector<std::tuple<std::int64_t, std::uint64_t, std::uint64_t>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(source, key, size);
    return out;
  };
  auto join = [](auto a, const auto& b) { return a.insert(a.end(), b.begin(), b.end()), a; };
  // Where two SSDs and a hard disk have one worker each, the fourth goes to the device with the
  // most bytes: 10 * 9 = 90 against 10 and 20.
  const Case cases[] = {
      {"one SSD", many(1, 5, 10, 1), {}, false, {4}},
      {"one SSD, two files", many(1, 5, 2, 1), {}, false, {2}},
      {"one hard disk", many(1, 5, 10, 1), {{1, true}}, false, {2}},
      {"a hard disk and an SSD", join(many(1, 5, 10, 9), many(2, 7, 10, 1)), {{1, true}}, false, {2, 2}},
      {"the library's own hard disk and an SSD", join(many(1, 5, 10, 9), many(2, 7, 10, 1)), {{1, true}}, true,
       {1, 3}},
      {"two SSDs and a hard disk: the fourth worker to the most bytes",
       join(join(many(1, 5, 10, 9), many(2, 6, 10, 1)), many(3, 7, 10, 2)), {{1, true}}, false, {2, 1, 1}},
      {"two SSDs and a hard disk: the SSD with the most bytes", join(join(many(1, 5, 10, 1), many(2, 6, 10, 9)), many(3, 7, 10, 2)),
       {{1, true}}, false, {1, 2, 1}},
      {"a device with one file never gets a second worker", join(many(1, 5, 1, 100), many(2, 6, 10, 1)), {}, false,
       {1, 3}},
      {"one hard-disk file makes its device a hard disk", join(many(2, 5, 3, 1), many(1, 5, 3, 1)), {{1, true}}, false,
       {2}},
      {"more devices than the budget", join(join(many(1, 1, 1, 1), many(2, 2, 1, 1)),
                                            join(many(3, 3, 1, 1), join(many(4, 4, 1, 1), many(5, 6, 1, 1)))),
       {}, false, {1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<CopyFacts> copies;
    // CopyFacts takes the volume key before the source id, the other way round from the tuples.
    for (auto [source, key, size] : c.copies) copies.push_back({key, source, size});
    // The last argument equals the hard disk's volume key in the case with library_on_hard_disk
    // set; there that disk gets one worker instead of two, which leaves three to the SSD.
    auto groups = group_by_device(copies, c.hard, c.library_on_hard_disk, 5);
    EXPECT_EQ(split_workers(groups, kWorkerBudget), c.workers) << c.what;
  }
}

// Odd files come from the photos folder and even ones from the card, with sizes from 1,000 to
// 40,000 bytes, so copies may finish out of order. The commits must still follow the task list.
TEST(ApplyLanes, ManyFilesFromTwoSourcesAreCommittedInTaskOrder) {
  CopyJob j;
  std::int64_t second = j.add_source((j.dir / "card").string());
  fs::create_directories(j.dir / "card");
  for (int i = 1; i <= 40; ++i) {
    // Adding 100 keeps all names at three digits, f101 to f140, so that text order is also number
    // order.
    std::string rel = "f" + std::to_string(100 + i);
    std::string bytes = std::string(std::size_t(i) * 1000, char('a' + i % 26));
    if (i % 2) {
      j.photo(i, rel, bytes);
    } else {
      test::write_file(j.dir / "card" / rel, bytes);
      j.conn.prepare("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, blake3)"
                     " VALUES (?1,?2,?3,?4,?5,0,'photo','bin',?6)")
          ->bind_all(i, j.job, second, rel, bytes.size(), blake3_of(j.dir / "card" / rel))
          .run()
          .value();
      j.ledger(i, "kept");
    }
  }
  auto out = j.start();
  ASSERT_EQ(out.end, JobOutcome::End::done) << out.message;
  EXPECT_EQ(j.count("SELECT count(*) FROM library_verified WHERE ok=1"), 40);
  for (int i = 1; i <= 40; ++i) {
    fs::path src = (i % 2 ? j.dir / "photos" : j.dir / "card") / ("f" + std::to_string(100 + i));
    EXPECT_EQ(test::read_file(j.library / j.dest_of(i)), test::read_file(src)) << i;
  }
  // Rows were written in task order: rowids follow the order of the sources' paths.
  EXPECT_EQ(j.count("SELECT count(*) FROM library_files a JOIN library_files b ON a.rowid < b.rowid"
                    " JOIN files fa ON fa.id=a.file_id JOIN files fb ON fb.id=b.file_id"
                    " WHERE fa.source_id = fb.source_id AND fa.rel_path > fb.rel_path"),
            0);
}

}  // namespace
}  // namespace lu::apply

namespace lu::apply {
namespace {

// Plain copies made a batch at a time: each answers for itself, as one made alone would.
TEST(ApplyCopy, EachCopyOfABatchAnswersForItself) {
  struct Case {
    std::string what;
    std::function<void(const PlannedCopy&)> after_planning;
    CopyResult::Kind kind;
    std::string text_end;  // of a failure's text once committed
  };
  const Case cases[] = {
      {"copied", [](const PlannedCopy&) {}, CopyResult::Kind::copied, ""},
      {"its source gone", [](const PlannedCopy& c) { fs::remove(c.source_path); },
       CopyResult::Kind::failed, ""},
      {"the same bytes put at its name meanwhile",
       [](const PlannedCopy& c) { test::write_file(c.library_path, test::read_file(c.source_path)); },
       CopyResult::Kind::copied, ""},
      {"other bytes put at its name meanwhile",
       [](const PlannedCopy& c) { test::write_file(c.library_path, "someone else's"); },
       CopyResult::Kind::failed, "appeared in the library meanwhile; resume to pick another name"},
  };
  // All cases share one job and one batch, so a failure in the middle would show if it spoiled its
  // neighbours.
  CopyJob j;
  DestRule rule;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    j.photo(std::int64_t(i + 1), "p" + std::to_string(i + 1), "photo " + std::to_string(i + 1));
    rule.organized[std::int64_t(i + 1)] = "x/p" + std::to_string(i + 1);
  }
  enrich::EnrichPlan plan;
  CopySetup setup{j.library_roots, j.library, rule, plan};
  CopyFailures failures;
  auto planned = plan_copies(j.conn, j.job, setup, pending_copies(j.conn, j.job).value(), failures).value();
  ASSERT_EQ(planned.size(), std::size(cases));
  std::vector<const PlannedCopy*> batch;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    ASSERT_TRUE(batchable(planned[i]));
    // The change comes after planning, so the plan is out of date when the batch runs, and the
    // copy step has to notice on its own.
    cases[i].after_planning(planned[i]);
    batch.push_back(&planned[i]);
  }
  library::OpenZip slot;
  std::vector<CopyResult> results = copy_batch(batch, setup, slot);
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(results[i].kind, c.kind) << c.what << ": " << results[i].text;
    failures.clear();
    auto committed = commit_copy(j.conn, j.job, planned[i], results[i], failures).value();
    EXPECT_EQ(committed.has_value(), c.kind == CopyResult::Kind::copied) << c.what;
    if (c.kind == CopyResult::Kind::copied) {
      EXPECT_EQ(test::read_file(planned[i].library_path), "photo " + std::to_string(i + 1)) << c.what;
      EXPECT_EQ(committed->first, blake3_of(planned[i].library_path)) << c.what;
    } else {
      ASSERT_EQ(failures.size(), 1u) << c.what;
      // An empty text_end matches any text: where the source is gone, the wording is left open.
      EXPECT_TRUE(failures[0].second.ends_with(c.text_end)) << c.what << ": " << failures[0].second;
    }
  }
  EXPECT_EQ(test::read_file(planned[3].library_path), "someone else's") << "never replaced";
  for (const auto& e : fs::recursive_directory_iterator(j.library)) {
    EXPECT_FALSE(e.path().string().ends_with(".partial")) << e.path();
  }
}

}  // namespace
}  // namespace lu::apply

#include "core/build/apply_verify.hpp"

namespace lu::apply {
namespace {

// The read-back reads a batch while the one before is recorded; a stop raised while a
// batch is recorded lets the batch being read be recorded too, and no more. A resume
// reads only what is left.
TEST(ApplyCopy, TheReadBackStopsBetweenBatchesAndAResumeReadsOnlyWhatIsLeft) {
  // A batch holds 8 rows, or 1 on a shared hard disk. With 20 rows and a stop at row 3, rows 1 to
  // 8 are being recorded while 9 to 16 are read, so 16 end up recorded. A stop at row 18 falls in
  // the last batch, 17 to 20, and nothing is left to hold back.
  struct Case {
    std::string what;
    int rows;
    bool shared_hard_disk;
    int stop_at;   // the row whose recording raises the stop flag; 0: none
    int recorded;  // rows recorded when the phase ends
  };
  const Case cases[] = {
      {"no stop", 20, false, 0, 20},
      {"stop in the first batch: the second, being read, is recorded too", 20, false, 3, 16},
      {"stop in the last batch", 20, false, 18, 20},
      {"one row a batch on a shared hard disk", 10, true, 3, 4},
  };
  for (const Case& c : cases) {
    CopyJob j;
    for (int i = 1; i <= c.rows; ++i) {
      std::string rel = "x/c" + std::to_string(i);
      test::write_file(j.library / rel, "copy " + std::to_string(i));
      // "copy 9" has 6 bytes and "copy 10" has 7, which is where the added (i >= 10) comes from.
      j.file(i, 6 + (i >= 10));
      j.conn.prepare("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (?1,?2,?3,?4,?5)")
          ->bind_all(i, j.job, rel, blake3_of(j.library / rel), 6 + (i >= 10))
          .run()
          .value();
    }
    std::atomic<bool> stop{false};
    int seen = 0;
    ApplyTracker tracker(
        [] { return std::chrono::steady_clock::now(); },
        [&](const ApplyProgress& p, bool) {
          // The tracker reports as rows are recorded, so the callback can raise the flag at an
          // exact row. seen lets this happen once: the resume has a count of its own and could
          // otherwise stop at the same number.
          if (p.phase == apply::Phase::verify && c.stop_at && int(p.done_files) == c.stop_at && seen++ == 0) stop = true;
        },
        0, 0, 0);
    BuildContext ctx{.conn = j.conn, .job_id = j.job, .tracker = tracker, .stop = stop};
    ctx.library = j.library;
    ctx.roots = j.library_roots;
    ctx.options.shared_hard_disk = c.shared_hard_disk;
    auto first = read_back_library(ctx);
    // An error comes exactly when rows are left over; a stop in the last batch ends as a success.
    EXPECT_EQ(!first, c.recorded < c.rows) << c.what;
    if (!first) {
      EXPECT_EQ(first.error().text, "paused") << c.what;
      EXPECT_EQ(first.error().kind, ErrorKind::paused) << c.what;
      EXPECT_TRUE(is_pause(first.error())) << c.what;
    }
    EXPECT_EQ(j.count("SELECT count(*) FROM library_verified WHERE ok=1"), c.recorded) << c.what;

    // The flag is the caller's to clear; left up, it would pause the resume as well.
    stop = false;
    auto resumed = read_back_library(ctx);
    EXPECT_TRUE(resumed) << c.what;
    // The total covers what this run has to read: 20 - 16 = 4 after the stop at row 3, and 0 once
    // all is recorded.
    EXPECT_EQ(tracker.progress().total_files, std::uint64_t(c.rows - c.recorded)) << c.what;
    EXPECT_EQ(j.count("SELECT count(*) FROM library_verified WHERE ok=1"), c.rows) << c.what;
  }
}

}  // namespace
}  // namespace lu::apply

namespace lu::apply {
namespace {

// Files that cannot be planned fail alone, with their label, and count as done.
TEST(ApplyCopy, AFileThatCannotBePlannedFailsWithItsLabelAndCountsAsDone) {
  struct Case {
    std::string what;
    std::function<void(CopyJob&)> arrange;  // on file 2, planned to "x/p2"
    std::string text_end;
  };
  const Case cases[] = {
      {"no key from the scan", [](CopyJob& j) { j.exec("UPDATE files SET blake3=NULL WHERE id=2"); },
       "/photos/p2: no BLAKE3 from the scan"},
      {"light-keyed, its source gone, a file at its name",
       [](CopyJob& j) {
         // Sets a light key in place of the full hash, then leaves a file at the planned name with
         // no source to compare it with, so the failure comes in planning and not in the copy.
         j.exec("UPDATE files SET light_key='t' || blake3, blake3=NULL WHERE id=2");
         fs::remove(j.dir / "photos/p2");
         test::write_file(j.library / "x/p2", "something");
       },
       "/photos/p2: No such file or directory"},
  };
  for (const Case& c : cases) {
    CopyJob j;
    j.photo(1, "p1", "photo 1");
    j.photo(2, "p2", "photo 2");
    c.arrange(j);
    DestRule rule;
    rule.organized[1] = "x/p1";
    rule.organized[2] = "x/p2";
    enrich::EnrichPlan plan;
    CopySetup setup{j.library_roots, j.library, rule, plan};
    CopyFailures failures;
    auto planned = plan_copies(j.conn, j.job, setup, pending_copies(j.conn, j.job).value(), failures).value();
    ASSERT_EQ(planned.size(), 1u) << c.what;
    EXPECT_EQ(planned[0].library_name, "x/p1") << c.what;
    ASSERT_EQ(failures.size(), 1u) << c.what;
    EXPECT_EQ(failures[0].first, 1u) << c.what;
    EXPECT_NE(failures[0].second.find(c.text_end), std::string::npos) << c.what << ": " << failures[0].second;

    // The whole build: the file counts toward the phase's work, and the build names it.
    auto out = j.start();
    ASSERT_EQ(out.end, JobOutcome::End::error) << c.what;
    EXPECT_TRUE(out.message.starts_with("1 file(s) could not be copied; fix and resume: ")) << out.message;
    EXPECT_NE(out.message.find(c.text_end), std::string::npos) << c.what << ": " << out.message;
    bool counted = false;
    // Some report must reach 2 of 2 though one file failed; if failures in planning were not
    // counted, the phase would seem to end at 1 of 2.
    for (const ApplyProgress& p : j.sent) counted |= p.phase == apply::Phase::copy && p.done_files == 2 && p.total_files == 2;
    EXPECT_TRUE(counted) << c.what;
    EXPECT_EQ(j.count("SELECT count(*) FROM library_files"), 1) << c.what;
  }
}

// A stop raised before the phase: the pause, and no folder made.
TEST(ApplyCopy, AStopBeforeTheCopyPhaseMakesNothing) {
  CopyJob j;
  j.photo(1, "p1", "photo 1");
  ApplyTracker tracker([] { return std::chrono::steady_clock::now(); }, nullptr, 0, 0, 0);
  // Raised from the start, so copy_step has to look at it before making its first folder.
  std::atomic<bool> stop{true};
  BuildContext ctx{.conn = j.conn, .job_id = j.job, .tracker = tracker, .stop = stop};
  ctx.library = j.library;
  ctx.roots = j.library_roots;
  ctx.dest.organized[1] = "x/y/p1";
  ctx.tasks = pending_copies(j.conn, j.job).value();
  auto r = copy_step(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "paused");
  EXPECT_TRUE(is_pause(r.error()));
  EXPECT_FALSE(fs::exists(j.library / "x"));
}

}  // namespace
}  // namespace lu::apply
