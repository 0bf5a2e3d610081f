// Copy with metadata on a failing disk: each call of reading the source, writing the saved
// head and writing the rewritten copy fails in turn. The copy and its head are whole or
// absent, nothing is left beside them but what the build's clean-up removes, every
// failure is answered, and a rerun ends as a run that never failed.
#include <gtest/gtest.h>

#include <set>

#include "core/repair/enrich_copy.hpp"
#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"
#include "support/fault_fs.hpp"
#include "support/media_fixtures.hpp"
#include "support/tempdir.hpp"

namespace lu::enrich {
namespace {

namespace fs = std::filesystem;
using test::FailureLoop;
using test::FsFault;
using test::FsOp;

// A copy with changed metadata is made in memory and then placed in a library together with the
// saved head of the source, while one file system call after another fails. A run without faults
// gives the expected bytes first; each failure then starts from a reset library, and the checks
// look at what is on disk before and after a rerun. One test places a single copy, the other a
// batch in which two copies share a head. Both walk the same table of faults, so a new fault added
// there is tried on both.
struct Case {
  FsFault fault;
  FsFault standing = {};
  bool may_succeed = false;  // a fallback or a tolerated failure: success is right
};

struct Fixture {
  test::TempDir tmp;
  fs::path src = tmp / "source" / "IMG_1.JPG";
  fs::path lib = tmp / "Library";
  fs::path target = lib / "2019" / "IMG_1.JPG";
  // The source carries a date of 2001 while the plan says 2019 and adds a position, so the copy
  // must differ from the source and has a head to save.
  std::string content = test::jpeg_with_exif(
      test::make_jpeg(64, 48),
      test::TiffBuilder(false).ascii(test::TiffBuilder::exif, 36867, "2001:01:01 00:00:00").build());
  // The key and the size are those of the real content, so the request describes the source file
  // truly.
  library::CopyRequest request{{library::ContentKey::Kind::blake3, hashio::blake3_hex(test::span_of(content))},
                               src, std::nullopt, content.size()};
  EnrichPlan plan;
  guard::WritableRoots roots;
  std::string expected_copy, expected_head;
  // The head's path relative to the library, known only after a copy has been made.
  std::string head_rel;

  // The expected bytes come from the function under test, run without a fault. The tests therefore
  // check that placing is whole and repeatable, not that the metadata is right.
  Fixture() {
    EffectiveDate e;
    e.date = dates::DateTime{2019, 7, 14, 15, 2, 11};
    e.gps = GpsPoint{52.3798, 4.8997, std::nullopt};
    plan.dates[1] = e;
    plan.facts[1] = {"JPG", {}};
    reset();
    library::OpenZip slot;
    auto c = copy_with_metadata(1, request, plan, slot);
    EXPECT_TRUE(c && *c && (*c)->info.method == "exif");
    expected_copy.assign((*c)->bytes.begin(), (*c)->bytes.end());
    expected_head.assign((*c)->head_bytes.begin(), (*c)->head_bytes.end());
    head_rel = *(*c)->info.head_path;
  }
  // Brings back the state before a run: no copy, no head, the source in place. Only the target's
  // own folder is made, and the writable roots are taken again because the old library folder was
  // removed.
  void reset() {
    fs::remove_all(lib);
    test::write_file(src, content);
    fs::create_directories(target.parent_path());
    roots = *guard::library_writable_roots(lib);
  }
  // Makes the copy in memory, then places it, so a failed read of the source is answered before
  // anything is placed. An empty result becomes an error too, so a run counts as successful only
  // when a copy was placed.
  Result<staging::Placed> run() {
    library::OpenZip slot;
    auto c = copy_with_metadata(1, request, plan, slot);
    if (!c) return fail(c.error());
    if (!*c) return fail(Error::other("no copy"));
    return place_enriched(roots, lib, target, **c);
  }
  // Names in the two folders that are neither the copy nor the head.
  std::set<std::string> others() const {
    std::set<std::string> out;
    // The head's folder may not exist yet when an early call fails, hence the exists test before
    // each listing.
    for (const auto& dir : {target.parent_path(), (lib / head_rel).parent_path()})
      if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
          if (e.path() != target && e.path() != lib / head_rel) out.insert(e.path().filename().native());
    return out;
  }
};

// A short read is read on, and a rename refused with EINVAL has another way to finish, so both may
// succeed; EXDEV must be answered as an error. The last entry keeps rename failing with EINVAL
// from its first call, which forces that other way so that its link call can fail as well.
const Case kCases[] = {
    {{.op = FsOp::read, .err = EIO}},
    {{.op = FsOp::read, .short_read = true}, {}, true},
    {{.op = FsOp::write, .err = ENOSPC}},
    {{.op = FsOp::write, .err = ENOSPC, .fill = true}},
    {{.op = FsOp::sync, .err = EIO}},
    {{.op = FsOp::open, .err = ENOSPC}},
    {{.op = FsOp::mkdir, .err = ENOSPC}},
    {{.op = FsOp::rename, .err = EXDEV}},
    {{.op = FsOp::rename, .err = EINVAL}, {}, true},
    {{.op = FsOp::link, .err = EIO}, {.op = FsOp::rename, .nth = 1, .err = EINVAL, .and_after = true}},
};
TEST(EnrichCopyFaults, CopyAndHeadAreWholeOrAbsentAndARerunMakesThem) {
  const auto& cases = kCases;

  for (const Case& c : cases) {
    Fixture f;
    Result<staging::Placed> answer;
    int met = test::for_each_failure(
        c.fault,
        FailureLoop{
            .setup = [&] { f.reset(); },
            .run = [&] { answer = f.run(); },
            .check =
                [&](int k, bool fired) {
                  SCOPED_TRACE(test::op_name(c.fault.op) + " #" + std::to_string(k) +
                               (c.fault.fill ? " (filling)" : "") + (c.fault.short_read ? " (short)" : ""));
                  // A failure that was really met must reach the caller, unless the case allows
                  // for recovery.
                  if (fired && !c.may_succeed) {
                    EXPECT_FALSE(answer) << "a failed copy answered success";
                  }
                  if (fs::exists(f.target)) {
                    EXPECT_EQ(test::read_file(f.target), f.expected_copy) << "half-written copy";
                  }
                  if (fs::exists(f.lib / f.head_rel)) {
                    EXPECT_EQ(test::read_file(f.lib / f.head_rel), f.expected_head) << "half-written head";
                  }
                  // A copy never stands without its saved head.
                  if (fs::exists(f.target)) {
                    // This holds only if the head is placed before the copy. In the other order a
                    // failure between the two would leave a changed copy whose original head is
                    // not saved.
                    EXPECT_TRUE(fs::exists(f.lib / f.head_rel));
                  }
                  // The message is evaluated only when the check fails, so begin() is not read
                  // from an empty set.
                  EXPECT_TRUE(f.others().empty()) << "left behind: " << *f.others().begin();
                  EXPECT_EQ(test::read_file(f.src), f.content) << "the source changed";
                  // The rerun has no reset before it: it must cope with what the failure left, for
                  // example a head already in place. If the copy is already there, even after an
                  // error, nothing is run again and the checks below must hold as it stands.
                  if (!answer && !fs::exists(f.target)) {
                    auto rerun = f.run();
                    EXPECT_TRUE(rerun) << "rerun: " << rerun.error().text;
                  }
                  EXPECT_EQ(test::read_file(f.target), f.expected_copy);
                  EXPECT_EQ(test::read_file(f.lib / f.head_rel), f.expected_head);
                }},
        c.standing);
    // The count guards against a fault that tests nothing because the code no longer makes that
    // call. The case with a standing fault is left out of this check.
    if (!c.standing.nth) {
      EXPECT_GT(met, 0) << test::op_name(c.fault.op) << ": never reached";
    }
  }
}

// A batch of three copies in two folders, two of them sharing one saved head: each copy and
// head is whole or absent, no copy stands without its head, and a rerun of what is
// missing places it.
TEST(EnrichCopyFaults, BatchCopiesAreWholeOrAbsentAndARerunPlacesTheRest) {
  Fixture f;  // its plan and source give the shared head
  const std::string other = test::jpeg_with_exif(
      test::make_jpeg(40, 30),
      test::TiffBuilder(true).ascii(test::TiffBuilder::exif, 36867, "2002:02:02 00:00:00").build());
  // The second source gets the same date and facts under its own id, so it is rewritten like the
  // first but has a head of its own.
  f.plan.dates[2] = f.plan.dates[1];
  f.plan.facts[2] = f.plan.facts[1];
  library::CopyRequest second{{library::ContentKey::Kind::blake3, hashio::blake3_hex(test::span_of(other))},
                              f.tmp / "source" / "other.jpg", std::nullopt, other.size()};
  test::write_file(second.source, other);
  library::OpenZip slot;
  std::vector<EnrichedCopy> copies;
  // The first request is used twice, which gives two equal copies that name the same head file.
  // Placing them at a.jpg and b.jpg tests that sharing.
  for (auto [id, req] : {std::pair{1, f.request}, std::pair{1, f.request}, std::pair{2, second}})
    copies.push_back(std::move(**copy_with_metadata(id, req, f.plan, slot)));
  // The jobs point into the vector of copies, so it must not grow or be moved after this line.
  const std::vector<EnrichedPlaceJob> jobs = {
      {f.lib / "2019" / "a.jpg", &copies[0]}, {f.lib / "2020" / "b.jpg", &copies[1]}, {f.lib / "2019" / "c.jpg", &copies[2]}};
  // The fixture makes only the 2019 folder again, and the second job needs 2020.
  auto reset = [&] {
    f.reset();
    fs::create_directories(f.lib / "2020");
  };
  // An absent file passes, because a failed batch may leave any of its files out; a file that
  // exists must match to the last byte.
  auto whole_or_absent = [&](const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    if (fs::exists(p)) {
      EXPECT_EQ(test::read_file(p), std::string(bytes.begin(), bytes.end())) << "half-written " << p;
    }
  };
  for (const Case& c : kCases) {
    std::vector<Result<staging::Placed>> answers;
    test::for_each_failure(
        c.fault,
        FailureLoop{
            .setup = reset,
            .run = [&] { answers = place_enriched_batch(f.roots, f.lib, jobs); },
            .check =
                [&](int k, bool fired) {
                  SCOPED_TRACE(test::op_name(c.fault.op) + " #" + std::to_string(k));
                  if (fired && !c.may_succeed) {
                    // One error is enough, as the other copies of the batch may have been placed
                    // before or after the failure.
                    EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [](auto& a) { return !a; }))
                        << "a failed batch answered success for every copy";
                  }
                  std::vector<EnrichedPlaceJob> missing;
                  // The answers are read by the index of the job, so the batch must give one
                  // answer per job in the same order.
                  for (std::size_t i = 0; i < jobs.size(); ++i) {
                    const auto& copy = *jobs[i].copy;
                    whole_or_absent(jobs[i].target, copy.bytes);
                    whole_or_absent(f.lib / *copy.info.head_path, copy.head_bytes);
                    // Checked in one direction only: success means the file is there, while an
                    // error may still go with a file that was placed.
                    if (answers[i]) {
                      EXPECT_TRUE(fs::exists(jobs[i].target)) << "answered placed but absent";
                    }
                    if (fs::exists(jobs[i].target)) {
                      EXPECT_TRUE(fs::exists(f.lib / *copy.info.head_path)) << "a copy without its head";
                    } else {
                      // Collected from what is on disk, not from the answers, so a copy that
                      // stands despite its error is not placed twice.
                      missing.push_back(jobs[i]);
                    }
                  }
                  // Walks the whole library, since temporary names could be left in either year's
                  // folder or beside the heads.
                  for (const auto& e : fs::recursive_directory_iterator(f.lib))
                    EXPECT_EQ(e.path().native().find(".partial"), std::string::npos) << e.path();
                  // A missing copy may share a head that the first run already saved, so the rerun
                  // has to accept a head that exists.
                  for (auto& r : place_enriched_batch(f.roots, f.lib, missing)) EXPECT_TRUE(r) << r.error().text;
                  for (const auto& j : jobs) whole_or_absent(j.target, j.copy->bytes);
                  // After the rerun all three copies must be there; the line above checks only the
                  // content of those that exist.
                  for (const auto& j : jobs) EXPECT_TRUE(fs::exists(j.target));
                }},
        c.standing);
  }
}

}  // namespace
}  // namespace lu::enrich
