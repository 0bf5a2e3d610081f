// Staging and placing on a failing disk: each call of a scan's staging (copies, syncs, the
// completion file) and of placing a file in the library fails in turn. A listed copy is
// always whole, a library file is whole or absent, the clean-up takes every leftover, and
// a rerun ends as a run that never failed.
#include "core/copy/staging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/source/sidestore.hpp"
#include "core/copy/staging_place.hpp"
#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"
#include "support/fault_fs.hpp"
#include "support/tempdir.hpp"

namespace lu::staging {
namespace {

namespace fs = std::filesystem;
using test::FailureLoop;
using test::FsFault;
using test::FsOp;
using test::read_file;

struct Case {
  FsFault fault;
  FsFault standing = {};
  bool may_succeed = false;  // a fallback or a tolerated failure: success is right
};

std::string describe(const Case& c, int k) {
  return test::op_name(c.fault.op) + " #" + std::to_string(k) + " errno " + std::to_string(c.fault.err) +
         (c.fault.fill ? " (filling)" : "") + (c.fault.short_read ? " (short)" : "") +
         (c.standing.nth ? " (with every " + test::op_name(c.standing.op) + " failing)" : "");
}

struct Content {
  std::string key;
  SharedBytes bytes;
};

std::vector<Content> contents() {
  std::vector<Content> out;
  for (int i = 0; i < 5; ++i) {
    std::string s = test::random_bytes(5000 + 70'000 * i, static_cast<std::uint32_t>(i + 40));
    auto bytes = std::make_shared<const Bytes>(s.begin(), s.end());
    out.push_back({sidestore::to_hex(sidestore::blake3_of(*bytes)), bytes});
  }
  return out;
}

// The registry as the build would see it after a restart.
std::shared_ptr<StagingRegistry> fresh_registry(const fs::path& lib) {
  forget_registry(lib);
  return registry_for(lib);
}

TEST(StagingFaults, ListedCopiesAreWholeAndARerunStagesEverything) {
  const auto files = contents();
  const Case cases[] = {
      {{.op = FsOp::write, .err = ENOSPC}},
      {{.op = FsOp::write, .err = ENOSPC, .fill = true}},
      {{.op = FsOp::sync, .err = EIO}},
      {{.op = FsOp::open, .err = ENOSPC}},
      // A folder that exists already is fine whatever its mkdir answered.
      {{.op = FsOp::mkdir, .err = ENOSPC}, {}, true},
      {{.op = FsOp::rename, .err = EXDEV}},
      {{.op = FsOp::close, .err = EIO}, {}, true},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    const fs::path lib = tmp / "Library", folder = lib / kStagingFolder;
    bool answered_error = false;
    test::for_each_failure(
        c.fault,
        FailureLoop{
            .setup = [&] { fs::remove_all(lib); },
            .run =
                [&] {
                  auto s = open_staging(lib);
                  if (!s) {
                    answered_error = true;
                    return;
                  }
                  for (const auto& f : files) offer(**s, f.key, f.bytes);
                  auto sum = finish_staging(**s);
                  answered_error = !sum || sum->failed > 0;
                },
            .check =
                [&](int k, bool fired) {
                  SCOPED_TRACE(describe(c, k));
                  if (fired && !c.may_succeed) {
                    EXPECT_TRUE(answered_error) << "a failed staging answered success";
                  }
                  // Whatever the registry trusts holds exactly its file's bytes.
                  {
                    auto reg = fresh_registry(lib);
                    std::lock_guard hold(reg->lock);
                    for (const auto& [key, path] : reg->entries) {
                      auto it = std::find_if(files.begin(), files.end(), [&](const Content& f) { return f.key == key; });
                      ASSERT_NE(it, files.end()) << "a listed key of no offered file";
                      EXPECT_EQ(read_file(path), std::string(it->bytes->begin(), it->bytes->end())) << "cut copy listed";
                    }
                  }
                  // A rerun stages every file.
                  auto s = open_staging(lib);
                  ASSERT_TRUE(s) << s.error().text;
                  for (const auto& f : files) offer(**s, f.key, f.bytes);
                  auto sum = finish_staging(**s);
                  ASSERT_TRUE(sum) << sum.error().text;
                  EXPECT_EQ(sum->failed, 0u);
                  s->reset();
                  auto reg = fresh_registry(lib);
                  {
                    std::lock_guard hold(reg->lock);
                    EXPECT_EQ(reg->entries.size(), files.size());
                  }
                  // The clean-up takes everything, leftover temporaries included.
                  auto roots = guard::library_writable_roots(lib);
                  ASSERT_TRUE(roots);
                  auto cleaned = clean_staging(*roots, lib);
                  ASSERT_TRUE(cleaned) << cleaned.error().text;
                  EXPECT_FALSE(fs::exists(folder));
                }},
        c.standing);
  }
}

struct PlaceFixture {
  test::TempDir tmp;
  fs::path src = tmp / "source" / "IMG_1.JPG";
  fs::path lib = tmp / "Library";
  fs::path target = lib / "2024" / "IMG_1.JPG";
  std::string content = test::random_bytes(3'000'000, 9);
  library::CopyRequest request{{library::ContentKey::Kind::blake3, hashio::blake3_hex(test::span_of(content))},
                               src, std::nullopt, content.size()};
  guard::WritableRoots roots;

  void reset(bool staged) {
    fs::remove_all(lib);
    test::write_file(src, content);
    fs::create_directories(lib / "2024");
    roots = *guard::library_writable_roots(lib);
    if (staged) {
      auto s = open_staging(lib);
      ASSERT_TRUE(s);
      offer(**s, request.key.text, std::make_shared<const Bytes>(content.begin(), content.end()));
      ASSERT_TRUE(finish_staging(**s));
      fresh_registry(lib);
    }
  }
  Result<Placed> place() {
    library::OpenZip slot;
    return place_file(roots, target, request, slot, nullptr);
  }
  std::set<std::string> others() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(target.parent_path()))
      if (e.path() != target) out.insert(e.path().filename().native());
    return out;
  }
};

// The faults placing meets, one file or a batch at a time.
const Case kPlaceFaults[] = {
    {{.op = FsOp::read, .err = EIO}},
    {{.op = FsOp::read, .short_read = true}, {}, true},
    {{.op = FsOp::write, .err = ENOSPC}},
    {{.op = FsOp::write, .err = ENOSPC, .fill = true}},
    {{.op = FsOp::sync, .err = EIO}},
    {{.op = FsOp::open, .err = ENOSPC}},
    {{.op = FsOp::rename, .err = EXDEV}},
    {{.op = FsOp::rename, .err = EEXIST}},
    {{.op = FsOp::rename, .err = EINVAL}, {}, true},
    {{.op = FsOp::link, .err = EIO}, {.op = FsOp::rename, .nth = 1, .err = EINVAL, .and_after = true}},
    {{.op = FsOp::unlink, .err = EIO}, {.op = FsOp::rename, .nth = 1, .err = EINVAL, .and_after = true}},
};

TEST(PlaceFaults, ALibraryFileIsWholeOrAbsentAndARerunPlacesIt) {
  for (bool staged : {false, true}) {
    for (const Case& c : kPlaceFaults) {
      PlaceFixture f;
      Result<Placed> answer;
      int met = test::for_each_failure(
          c.fault,
          FailureLoop{
              .setup = [&] { f.reset(staged); },
              .run = [&] { answer = f.place(); },
              .check =
                  [&](int k, bool fired) {
                    SCOPED_TRACE(describe(c, k) + (staged ? " staged" : " copied"));
                    // A staged copy that cannot be moved is not an error: the file is copied.
                    if (fired && !c.may_succeed && !staged) {
                      EXPECT_FALSE(answer) << "a failed placing answered success";
                    }
                    if (answer) {
                      EXPECT_EQ(answer->blake3, f.request.key.text);
                    }
                    if (fs::exists(f.target)) {
                      EXPECT_EQ(read_file(f.target), f.content) << "half-written library file";
                    }
                    EXPECT_TRUE(f.others().empty()) << "left beside the target: " << *f.others().begin();
                    EXPECT_EQ(read_file(f.src), f.content) << "the source changed";
                    if (!answer && !fs::exists(f.target)) {
                      auto rerun = f.place();
                      EXPECT_TRUE(rerun) << "rerun: " << rerun.error().text;
                    }
                    EXPECT_EQ(read_file(f.target), f.content);
                    // Nothing a finished build leaves staged is outside the clean-up.
                    auto cleaned = clean_staging(f.roots, f.lib);
                    EXPECT_TRUE(cleaned) << cleaned.error().text;
                  }},
          c.standing);
      if (!staged && !c.standing.nth) {
        EXPECT_GT(met, 0) << describe(c, 0) << ": never reached";
      }
    }
  }
}

// A batch of three files in two folders, one of them staged, on a disk failing at each
// call in turn: each file is whole or absent, a file answered placed is there, every
// failure is answered, and a rerun of what is missing places it.
struct BatchFixture {
  test::TempDir tmp;
  fs::path lib = tmp / "Library";
  std::vector<std::string> contents = {test::random_bytes(1'500'000, 21), test::random_bytes(40'000, 22),
                                       test::random_bytes(700'000, 23)};
  std::vector<PlaceJob> jobs;
  guard::WritableRoots roots;

  BatchFixture() {
    const char* targets[] = {"2024/a.jpg", "2025/b.jpg", "2024/c.jpg"};
    for (std::size_t i = 0; i < contents.size(); ++i) {
      fs::path src = tmp / "source" / ("f" + std::to_string(i));
      jobs.push_back({lib / targets[i],
                      {{library::ContentKey::Kind::blake3, hashio::blake3_hex(test::span_of(contents[i]))},
                       src, std::nullopt, contents[i].size()}});
    }
  }
  void reset(bool staged) {
    fs::remove_all(lib);
    for (std::size_t i = 0; i < jobs.size(); ++i) test::write_file(jobs[i].request.source, contents[i]);
    fs::create_directories(lib / "2024");
    fs::create_directories(lib / "2025");
    roots = *guard::library_writable_roots(lib);
    if (staged) {
      auto s = open_staging(lib);
      ASSERT_TRUE(s);
      offer(**s, jobs[1].request.key.text, std::make_shared<const Bytes>(contents[1].begin(), contents[1].end()));
      ASSERT_TRUE(finish_staging(**s));
      fresh_registry(lib);
    }
  }
  std::vector<Result<Placed>> place(std::span<const PlaceJob> some) {
    library::OpenZip slot;
    return place_batch(roots, some, slot, nullptr);
  }
  // Names in the library's photo folders that are not a job's target.
  std::set<std::string> strays() const {
    std::set<std::string> out;
    for (const char* folder : {"2024", "2025"})
      for (const auto& e : fs::directory_iterator(lib / folder))
        if (std::none_of(jobs.begin(), jobs.end(), [&](const PlaceJob& j) { return j.target == e.path(); }))
          out.insert(e.path().filename().native());
    return out;
  }
};

TEST(PlaceFaults, ABatchLeavesEachFileWholeOrAbsentAndARerunPlacesTheRest) {
  for (bool staged : {false, true}) {
    for (const Case& c : kPlaceFaults) {
      BatchFixture f;
      std::vector<Result<Placed>> answers;
      int met = test::for_each_failure(
          c.fault,
          FailureLoop{
              .setup = [&] { f.reset(staged); },
              .run = [&] { answers = f.place(f.jobs); },
              .check =
                  [&](int k, bool fired) {
                    SCOPED_TRACE(describe(c, k) + (staged ? " staged" : " copied"));
                    ASSERT_EQ(answers.size(), f.jobs.size());
                    // A staged copy that cannot be moved is copied instead: not an error.
                    if (fired && !c.may_succeed && !staged) {
                      EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [](const auto& a) { return !a; }))
                          << "a failed batch answered success for every file";
                    }
                    std::vector<PlaceJob> missing;
                    for (std::size_t i = 0; i < f.jobs.size(); ++i) {
                      const fs::path& target = f.jobs[i].target;
                      if (answers[i]) {
                        EXPECT_EQ(answers[i]->blake3, f.jobs[i].request.key.text);
                        EXPECT_TRUE(fs::exists(target)) << "answered placed but absent: " << target;
                      }
                      if (fs::exists(target)) {
                        EXPECT_EQ(read_file(target), f.contents[i]) << "half-written library file";
                      } else {
                        missing.push_back(f.jobs[i]);
                      }
                      EXPECT_EQ(read_file(f.jobs[i].request.source), f.contents[i]) << "the source changed";
                    }
                    EXPECT_TRUE(f.strays().empty()) << "left beside the targets: " << *f.strays().begin();
                    for (auto& rerun : f.place(missing)) EXPECT_TRUE(rerun) << "rerun: " << rerun.error().text;
                    for (std::size_t i = 0; i < f.jobs.size(); ++i)
                      EXPECT_EQ(read_file(f.jobs[i].target), f.contents[i]);
                    auto cleaned = clean_staging(f.roots, f.lib);
                    EXPECT_TRUE(cleaned) << cleaned.error().text;
                  }},
          c.standing);
      if (!staged && !c.standing.nth) {
        EXPECT_GT(met, 0) << describe(c, 0) << ": never reached";
      }
    }
  }
}

// A folder whose sync fails after the batch moved files into it: every one of those files
// is answered with the error although it stands complete under its name, the files of the
// other folder are placed, and a later attempt at a failed one finds its name taken.
TEST(PlaceFaults, AFailedFolderSyncFailsEveryFileMovedIntoThatFolder) {
  BatchFixture f;
  f.reset(false);
  // Per file: its write-back started, then its full sync; the folder syncs come last.
  const int first_folder_sync = 2 * static_cast<int>(f.jobs.size()) + 1;
  std::vector<Result<Placed>> answers;
  {
    test::FaultFs faulty({.op = FsOp::sync, .nth = first_folder_sync, .err = EIO});
    answers = f.place(f.jobs);
    ASSERT_TRUE(faulty.fired());
    EXPECT_EQ(faulty.calls(FsOp::sync), first_folder_sync + 1) << "one sync per folder";
  }
  ASSERT_EQ(answers.size(), 3u);
  // Files a and c share a folder: both fail, or both are placed while b fails.
  EXPECT_EQ(bool(answers[0]), bool(answers[2]));
  EXPECT_NE(bool(answers[0]), bool(answers[1]));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(read_file(f.jobs[i].target), f.contents[i]);
    if (answers[i]) continue;
    EXPECT_EQ(answers[i].error().kind, ErrorKind::other) << answers[i].error().text;
    auto again = f.place(std::span(f.jobs).subspan(i, 1));
    ASSERT_FALSE(again.front());
    EXPECT_EQ(again.front().error().kind, ErrorKind::already_exists);
  }
  EXPECT_TRUE(f.strays().empty());
}

}  // namespace
}  // namespace lu::staging
