// The backup of a built library onto a second file system (a tmpfs the test mounts): the
// target check's every code and the proposal of a folder, the copy with proof and its
// rerun, conflicts that are never overwritten, the check of an existing backup, a stop
// between files, and a copy killed in the middle of a file and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/platform/fs_calls.hpp"
#include "core/proof/backup_check.hpp"
#include "core/proof/backup_copy.hpp"
#include "core/proof/backup_manifests.hpp"
#include "core/proof/backup_target.hpp"
#include "core/store/marker.hpp"
#include "core/store/settings.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/library.hpp"
#include "support/library_rows.hpp"
#include "support/tmpfs_disk.hpp"

namespace lu::backup {
namespace {
namespace fs = std::filesystem;

// A library of a few files with its proof files, chosen as the job's library, and an
// empty second disk.
struct Lib : test::LibraryRows {
  // Mounted on a folder inside the base's dir, which is built before this member and destroyed
  // after it.
  test::TmpfsDisk disk{dir / "disk"};
  // Path and content of each file the library lists. The four here make 11 + 17 + 300000 + 5 =
  // 300033 bytes.
  std::vector<std::pair<std::string, std::string>> files{{"2024/2024-01/a.jpg", "alpha bytes"},
                                                         {"2024/2024-02/b.jpg", "bravo bytes, more"},
                                                         {"2024/2024-02/c.mov", std::string(300000, 'c')},
                                                         {"_NoDate/d.png", "delta"}};
  // Filled in step with `sent`: entry i of one belongs to entry i of the other. Neither is cleared
  // between runs, so back() is the latest run's last report, while front() is the first run's.
  std::vector<BackupProgress> reports;
  std::vector<bool> sent;

  // `extra` adds small files for tests that need a run long enough to be stopped or killed
  // partway. The rows and files must be written before the folder is set as the job's library.
  explicit Lib(std::size_t extra = 0) {
    for (std::size_t i = 0; i < extra; ++i)
      files.emplace_back("2023/2023-05/x" + std::to_string(i) + ".jpg", "extra " + std::to_string(i));
    std::int64_t id = 1;
    for (const auto& [path, bytes] : files) put(id++, path, bytes);
    write().value();
    settings::set(conn, job, "library", library.string()).value();
  }
  // A folder below the mount point, because the top of a volume is refused as a target. Nothing is
  // created here.
  fs::path target() const { return disk / "Backup"; }
  // One run with the sink recording into this object. `verify` turns the copy into a check of what
  // is already in the folder, and `stop` may stay null for a run that nobody interrupts.
  Result<BackupRecord> run(const fs::path& folder, bool verify = false, const std::atomic<bool>* stop = nullptr) {
    RunInputs in{.job_id = job, .path = folder.string(), .verify = verify, .stop = stop,
                 .sink = [this](const BackupProgress& p, bool send) {
                   reports.push_back(p);
                   sent.push_back(send);
                 }};
    return run_backup(conn, in);
  }
  // Bytes of the listed files alone. A check reports exactly this, while a create run reports this
  // plus the proof files' bytes.
  std::uint64_t listed_size() const {
    std::uint64_t n = 0;
    for (const auto& f : files) n += f.second.size();
    return n;
  }
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave only the helper and the test would go on without a disk.
#define REQUIRE_DISK(lib) \
  if (!(lib).disk.mounted()) GTEST_SKIP() << (lib).disk.why()

// Searches all levels and takes files and folders alike, as only the name is looked at. The folder
// must exist, or the iterator throws.
std::vector<fs::path> partials(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().ends_with(".partial")) out.push_back(e.path());
  }
  return out;
}

// The paths are tried against one fixed arrangement: the library and one source beside it, and a
// second source on the other disk so that contains_source can be met away from the library's
// volume.
TEST(BackupTarget, EveryRefusalCode) {
  Lib b;
  REQUIRE_DISK(b);
  test::TmpfsDisk ro(b.dir / "ro", true);
  // An assertion and not a skip: the first mount worked, so this one has to work as well.
  ASSERT_TRUE(ro.mounted()) << ro.why();
  test::write_file(b.disk / "a-file", "x");
  fs::create_directories(b.disk / "other" / "pictures");
  b.add_source((b.disk / "other" / "pictures").string());
  // The order of the target's checks shows in the answers. The library folder itself is also on
  // the library's volume, yet inside_library is expected and not same_volume. The last two paths
  // show that an accepted target need not exist, nor its parents.
  struct Case {
    std::string path;
    std::string want;  // a code, or "" for accepted
  } cases[] = {
      {"relative/Backup", "not_absolute"},
      {"", "not_absolute"},
      {(b.disk / "x" / ".." / "Backup").string(), "not_absolute"},
      {"/", "volume_root"},
      {b.disk.path().string(), "volume_root"},
      {b.library.string(), "inside_library"},
      {(b.library / "2024" / "Backup").string(), "inside_library"},
      {b.dir.path().string(), "contains_library"},
      {(b.dir / "photos" / "Backup").string(), "inside_source"},
      {(b.disk / "other").string(), "contains_source"},
      {(b.disk / "a-file").string(), "not_a_folder"},
      {(b.disk / "a-file" / "Backup").string(), "not_writable"},
      {(ro / "Backup").string(), "not_writable"},
      {(b.dir / "Backup").string(), "same_volume"},
      {b.target().string(), ""},
      {(b.disk / "new" / "deeper" / "Backup").string(), ""},
  };
  for (const Case& c : cases) {
    auto got = check_target(b.conn, b.job, c.path);
    if (c.want.empty()) {
      // The streamed message is evaluated only when the assertion fails, so error() is never asked
      // of an accepted result.
      ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error();
      EXPECT_EQ(*got, fs::path(c.path));
    } else {
      // A path accepted by mistake is turned into the word "accepted", so the failure shows it
      // beside the wanted code instead of reading an error that is not there.
      EXPECT_EQ(got.has_value() ? "accepted" : got.error(), c.want) << c.path;
    }
  }
}

// Runs without the second disk: each answer here is about the library, so the path under the disk
// is only a name.
TEST(BackupTarget, NoLibraryAndAnUnfinishedOne) {
  Lib b;
  // Another job without a library chosen.
  auto other = db::create_job(b.conn).value();
  // library_for_backup answers an error with kind and text, whereas check_target hands out the
  // bare code as its error.
  EXPECT_EQ(library_for_backup(b.conn, other).error().text, "no_library");
  EXPECT_EQ(library_for_backup(b.conn, other).error().kind, ErrorKind::invalid_input);
  EXPECT_EQ(check_target(b.conn, other, (b.disk / "B").string()).error(), "no_library");
  EXPECT_EQ(library_for_backup(b.conn, b.job).value(), b.library);
  // A missing manifest-sha256.txt alone makes a library count as unfinished, although its files
  // and other proof files are still there.
  fs::remove(b.library / "manifest-sha256.txt");
  EXPECT_EQ(library_for_backup(b.conn, b.job).error().text, "library_not_finished");
}

// A new or empty folder, or one already holding a backup, is proposed as it stands; in other cases
// the backup gets a subfolder so that it does not mix with what is there.
TEST(BackupTarget, TheProposedFolder) {
  Lib b;
  REQUIRE_DISK(b);
  fs::create_directories(b.disk / "empty");
  test::write_file(b.disk / "full" / "notes.txt", "x");
  // An empty manifest is enough: its presence marks the folder as an earlier backup, not its
  // content.
  test::write_file(b.disk / "old" / "manifest-sha256.txt", "");
  test::write_file(b.disk / "file", "x");
  auto roots = guard::writable_root(b.disk / "marked").value();
  ASSERT_TRUE(marker::ensure_marker(roots, roots.roots[0], marker::MarkerRole::backup).value());
  // Makes the folder non-empty, so only the backup marker can explain why it is proposed
  // unchanged.
  test::write_file(b.disk / "marked" / "photo.jpg", "x");
  auto lib_roots = guard::writable_root(b.disk / "library-marked").value();
  // The counterpart: a marker with the library role does not make a folder a backup, so a
  // subfolder is proposed.
  ASSERT_TRUE(marker::ensure_marker(lib_roots, lib_roots.roots[0], marker::MarkerRole::library).value());
  struct Case {
    fs::path target, proposed;
  } cases[] = {
      {b.disk / "new", b.disk / "new"},
      {b.disk / "empty", b.disk / "empty"},
      {b.disk / "full", b.disk / "full" / "Library Backup"},
      {b.disk / "old", b.disk / "old"},
      {b.disk / "marked", b.disk / "marked"},
      {b.disk / "library-marked", b.disk / "library-marked" / "Library Backup"},
      {b.disk / "file", b.disk / "file" / "Library Backup"},
      // An empty disk's top folder: the guard takes no volume root as a writable root,
      // so the backup gets a folder of its own on it.
      {b.disk.path(), b.disk / "Library Backup"},
  };
  for (const Case& c : cases) EXPECT_EQ(propose_folder(b.library, c.target), c.proposed) << c.target;
  EXPECT_TRUE(check_target(b.conn, b.job, (b.disk / "Library Backup").string()).has_value());
  // A proposal is no promise that the folder can be used. Below a plain file it is still proposed,
  // and only check_target refuses it.
  EXPECT_EQ(check_target(b.conn, b.job, (b.disk / "file" / "Library Backup").string()).error(), "not_writable");
  // The library path "/" has no last part to build a name from, and the fixed name "Photo Library
  // Backup" is used.
  EXPECT_EQ(propose_folder("/", b.disk / "full"), b.disk / "full" / "Photo Library Backup");
}

TEST(BackupRun, ACopyIsWholeProvenAndRecorded) {
  Lib b;
  REQUIRE_DISK(b);
  auto rec = b.run(b.target()).value();
  // The marker first, every listed file and proof file byte for byte, nothing half made.
  auto m = marker::parse_marker(test::read_file(b.target() / ".lumbra-library")).value();
  EXPECT_EQ(m.role, "backup");
  for (const auto& [path, bytes] : b.files) EXPECT_EQ(test::read_file(b.target() / path), bytes) << path;
  for (std::string_view name : kProofFiles)
    EXPECT_EQ(test::read_file(b.target() / name), test::read_file(b.library / name)) << name;
  EXPECT_TRUE(partials(b.target()).empty());

  // Taken from the library, since the proof files in the backup must be the same bytes.
  std::uint64_t proof = proof_bytes(proof_files(b.library), b.library);
  EXPECT_EQ(rec.kind, BackupKind::create);
  EXPECT_EQ(rec.result, BackupResult::ok);
  // Four listed files and four proof files, so 8.
  EXPECT_EQ(rec.files, b.files.size() + 4);
  EXPECT_EQ(rec.copied, rec.files);
  EXPECT_EQ(rec.ok_files, rec.files);
  EXPECT_EQ(rec.already_there, 0u);
  EXPECT_EQ(rec.bytes, b.listed_size() + proof);
  EXPECT_EQ(rec.path, b.target().string());
  EXPECT_EQ(rec.library, b.library.string());
  EXPECT_FALSE(rec.same_volume);
  // The fingerprint is the BLAKE3 hash of manifest-sha256.txt. The backup holds that file byte for
  // byte, so library and backup give the same value, which ties a record to the library state it
  // was made from.
  EXPECT_EQ(rec.manifest_fingerprint, hashio::hash_file_uncached(b.library / "manifest-sha256.txt", false)->blake3);
  EXPECT_EQ(manifest_fingerprint(b.library), rec.manifest_fingerprint);
  EXPECT_EQ(manifest_fingerprint(b.target()), rec.manifest_fingerprint);
  EXPECT_TRUE(rec.detail.empty());
  auto rows = list_records(b.conn, b.job).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, rec.id);
  // Comparing the JSON text compares every field the page gets in one step, so a field lost on the
  // way through the database shows up here.
  EXPECT_EQ(app::page_json(rows[0]).dump(), app::page_json(rec).dump());

  // The progress: copy then proof, closed as done with every file handled.
  ASSERT_FALSE(b.reports.empty());
  // The first and the last report must be marked for sending, whatever the throttle does in
  // between.
  EXPECT_TRUE(b.sent.front());
  EXPECT_EQ(b.reports.front().phase, BackupPhase::copy);
  EXPECT_EQ(b.reports.front().total_files, rec.files);
  EXPECT_EQ(b.reports.front().total_bytes, rec.bytes);
  const BackupProgress& last = b.reports.back();
  EXPECT_TRUE(b.sent.back());
  EXPECT_EQ(last.state, BackupState::done);
  EXPECT_EQ(last.phase, BackupPhase::done);
  EXPECT_EQ(last.done_files, rec.files);
  EXPECT_EQ(last.done_bytes, rec.bytes);
  EXPECT_EQ(last.copied, rec.files);
  EXPECT_FALSE(last.error.has_value());
  EXPECT_FALSE(last.eta_secs.has_value());
  bool proof_phase = false;
  for (const auto& p : b.reports) proof_phase |= p.phase == BackupPhase::proof;
  EXPECT_TRUE(proof_phase);

  // A rerun copies nothing and finds everything equal.
  auto again = b.run(b.target()).value();
  EXPECT_EQ(again.result, BackupResult::ok);
  EXPECT_EQ(again.copied, 0u);
  EXPECT_EQ(again.already_there, again.files);
  EXPECT_EQ(again.bytes, rec.bytes);
  // The newest record comes first in the list.
  EXPECT_EQ(list_records(b.conn, b.job)->front().id, again.id);

  // The check of the untouched backup.
  auto check = b.run(b.target(), true).value();
  EXPECT_EQ(check.kind, BackupKind::verify);
  EXPECT_EQ(check.result, BackupResult::ok);
  // A check counts the listed files only: 4 here, where the create run counted 8 with the proof
  // files.
  EXPECT_EQ(check.files, b.files.size());
  EXPECT_EQ(check.ok_files, check.files);
  EXPECT_EQ(check.bytes, b.listed_size());
  // The counts are unsigned, so a sum of zero shows in one line that a check touches none of the
  // copy's counters.
  EXPECT_EQ(check.copied + check.already_there + check.conflicts, 0u);
}

TEST(BackupRun, AChangedBackupFileFailsTheCheckAndIsLeftByTheNextCopy) {
  Lib b;
  REQUIRE_DISK(b);
  ASSERT_EQ(b.run(b.target())->result, BackupResult::ok);
  const fs::path changed = b.target() / "2024/2024-01/a.jpg";
  fs::remove(changed);
  test::write_file(changed, "ALPHA bytes, edited");
  // Read after the edit, to show later that the next copy did not even rewrite the file with the
  // same content.
  auto mtime = fs::last_write_time(changed);

  auto check = b.run(b.target(), true).value();
  EXPECT_EQ(check.result, BackupResult::failed);
  EXPECT_EQ(check.mismatched, 1u);
  EXPECT_EQ(check.ok_files, b.files.size() - 1);
  EXPECT_EQ(check.detail, std::vector<std::string>{"2024/2024-01/a.jpg: different bytes than the library's manifest"});
  // The order in this text is missing, mismatched, conflicts, unreadable.
  EXPECT_EQ(b.reports.back().error, "0 files missing, 1 changed, 0 in the way, 0 unreadable");
  EXPECT_EQ(b.reports.back().state, BackupState::failed);

  // The same changed file counts as mismatched in a check but as a conflict in a copy: the copy
  // will not replace it, so the run fails with nothing copied.
  auto copy = b.run(b.target()).value();
  EXPECT_EQ(copy.result, BackupResult::failed);
  EXPECT_EQ(copy.conflicts, 1u);
  EXPECT_EQ(copy.copied, 0u);
  EXPECT_EQ(copy.detail,
            std::vector<std::string>{"2024/2024-01/a.jpg: a different file is already in the backup; left as it is"});
  EXPECT_EQ(test::read_file(changed), "ALPHA bytes, edited");
  EXPECT_EQ(fs::last_write_time(changed), mtime);
  EXPECT_TRUE(partials(b.target()).empty());
}

TEST(BackupRun, TheCheckNamesWhatIsWrongWithEachFile) {
  Lib b;
  REQUIRE_DISK(b);
  ASSERT_EQ(b.run(b.target())->result, BackupResult::ok);
  fs::remove(b.target() / "2024/2024-02/b.jpg");
  fs::remove(b.target() / "_NoDate/d.png");
  // The link leads to the right bytes and must still be reported: a backup that points back into
  // the library is no second copy.
  fs::create_symlink(b.library / "_NoDate/d.png", b.target() / "_NoDate/d.png");
  // A file the manifest does not list is not reported and not counted, so `files` stays at 4
  // below.
  test::write_file(b.target() / "extra.jpg", "not listed");
  auto check = b.run(b.target(), true).value();
  EXPECT_EQ(check.result, BackupResult::failed);
  EXPECT_EQ(check.missing, 1u);
  EXPECT_EQ(check.unreadable, 1u);
  EXPECT_EQ(check.ok_files, 2u);
  EXPECT_EQ(check.files, 4u);
  EXPECT_EQ(check.detail, (std::vector<std::string>{"2024/2024-02/b.jpg: missing from the backup",
                                                    "_NoDate/d.png: not a regular file"}));
  // During a check the progress shows the files found good as already_there, here 4 - 1 missing -
  // 1 unreadable = 2. The stored record keeps them in ok_files instead.
  EXPECT_EQ(b.reports.back().already_there, 2u);
  EXPECT_EQ(b.reports.back().error, "1 files missing, 0 changed, 0 in the way, 1 unreadable");

  // A backup that is not there (the disk is not connected): an error and no row.
  auto rows = list_records(b.conn, b.job)->size();
  auto gone = b.run(b.disk / "Elsewhere", true);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text, "backup_not_found");
  EXPECT_EQ(list_records(b.conn, b.job)->size(), rows);
}

TEST(BackupRun, ARefusedFolderEndsTheRunWithItsCode) {
  Lib b;
  auto refused = b.run(b.dir / "Backup");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::invalid_input);
  // The exact code is compared only while the disk is mounted; otherwise the text is compared with
  // itself.
  EXPECT_EQ(refused.error().text, b.disk.mounted() ? "same_volume" : refused.error().text);
  EXPECT_TRUE(list_records(b.conn, b.job)->empty());
  EXPECT_FALSE(fs::exists(b.dir / "Backup"));
}

// Calls copy_one directly, so each obstacle is seen in one file's counters without the rest of a
// run. The cases share one library and one backup folder and run in the order listed.
TEST(BackupCopy, EachWayAFileCanStandInTheWay) {
  Lib b;
  REQUIRE_DISK(b);
  auto roots = guard::writable_root(b.target()).value();
  const fs::path root = roots.roots[0];
  // A map of the test's own. Some cases add entries for files the real manifests do not list, and
  // `copy` sees them because it captures the map by reference.
  auto want = read_library_manifests(b.library).value().digests;
  auto copy = [&](const std::string& path, BackupRecord& r) {
    // An unlisted path gets an entry with no digests from operator[]. That is enough for
    // "../outside.jpg", which is refused for its path.
    return copy_one(roots, b.library, root, path, want[path].blake3, want[path].sha256, r);
  };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string path;
    std::string count;  // which count goes up
    std::string detail;
    bool copied_after = false;  // the destination holds the library's bytes afterwards
  } cases[] = {
      {"a leftover partial is removed first",
       [&] { test::write_file(root / "2024/2024-01/a.jpg.partial", "alp"); }, "2024/2024-01/a.jpg", "copied", "", true},
      {"a folder in the way", [&] { fs::create_directories(root / "2024/2024-02/b.jpg"); }, "2024/2024-02/b.jpg",
       "conflicts", "2024/2024-02/b.jpg: something that is not a file is in the way in the backup"},
      {"a link in the way",
       [&] {
         // The link's target has the right bytes, but a link at the destination is a conflict all
         // the same and is not followed.
         fs::create_directories(root / "_NoDate");
         fs::create_symlink(b.library / "_NoDate/d.png", root / "_NoDate/d.png");
       },
       "_NoDate/d.png", "conflicts", "_NoDate/d.png: something that is not a file is in the way in the backup"},
      {"a library file edited after the build",
       [&] {
         fs::remove(b.library / "2024/2024-02/c.mov");
         test::write_file(b.library / "2024/2024-02/c.mov", "edited");
       },
       "2024/2024-02/c.mov", "mismatched", "2024/2024-02/c.mov: the library copy no longer matches its manifest"},
      {"an unsafe path", [] {}, "../outside.jpg", "unreadable", "../outside.jpg: unsafe path in the manifest"},
      {"a library file deleted after the build",
       [&] {
         // Written and removed again so that the parent folder stays and only the file itself is
         // missing.
         test::write_file(b.library / "gone/a.jpg", "alpha bytes");
         want["gone/a.jpg"] = want["2024/2024-01/a.jpg"];
         fs::remove(b.library / "gone/a.jpg");
       },
       "gone/a.jpg", "missing", "gone/a.jpg: missing from the library"},
      {"a pipe at a listed path of the library",
       [&] {
         fs::create_directories(b.library / "pipe");
         // Opening a pipe for reading normally blocks until a writer comes, and none does here. A
         // copy that opened it that way would hang the test.
         ASSERT_EQ(::mkfifo((b.library / "pipe/p.jpg").c_str(), 0600), 0);
         // Borrowed digests serve here, as the pipe is to be refused for what it is and not for
         // its content.
         want["pipe/p.jpg"] = want["_NoDate/d.png"];
       },
       "pipe/p.jpg", "unreadable", "pipe/p.jpg: not a regular file"},
      {"a leftover partial that is a folder",
       [&] {
         fs::create_directories(root / "x/y.jpg.partial");
         test::write_file(b.library / "x/y.jpg", "why");
         // The entry is borrowed and then corrected: blake3 becomes that of "why", and sha256,
         // which would still describe d.png, is dropped. The digest now fits, so the folder at the
         // partial's name is the only thing left to fail on.
         want["x/y.jpg"] = want["_NoDate/d.png"];
         want["x/y.jpg"].blake3 = hashio::hash_file_uncached(b.library / "x/y.jpg", false)->blake3;
         want["x/y.jpg"].sha256.reset();
       },
       "x/y.jpg", "unreadable", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // A fresh record for each case, so the counts below are this file's alone.
    BackupRecord r;
    copy(c.path, r);
    std::map<std::string, std::uint64_t> counts{{"copied", r.copied},       {"conflicts", r.conflicts},
                                                {"mismatched", r.mismatched}, {"unreadable", r.unreadable},
                                                {"missing", r.missing},     {"already_there", r.already_there}};
    // Exactly one counter may be 1 and the others must be 0, so a file counted under two headings
    // fails too.
    for (const auto& [name, n] : counts) EXPECT_EQ(n, name == c.count ? 1u : 0u) << name;
    // An empty `detail` has two meanings: for a copied file it is not checked, and for a problem
    // only the path in front of the message is compared, the rest being left open.
    if (!c.detail.empty()) {
      EXPECT_EQ(r.detail, std::vector<std::string>{c.detail});
    } else if (c.count != "copied") {
      ASSERT_EQ(r.detail.size(), 1u);
      EXPECT_TRUE(r.detail[0].starts_with(c.path + ": ")) << r.detail[0];
    }
    if (c.copied_after) {
      EXPECT_EQ(test::read_file(root / c.path), test::read_file(b.library / c.path));
    }
    // A library file that is gone or fails its digest must leave nothing under its final name in
    // the backup.
    if (c.count == "mismatched" || c.count == "missing") EXPECT_FALSE(fs::exists(root / c.path));
  }
  std::vector<fs::path> left = partials(root);
  EXPECT_EQ(left, std::vector<fs::path>{root / "x/y.jpg.partial"});  // the guard refused it; it stays as found
}

// The counter goes on to 60 while the texts stop at p49, so the number of problems stays right
// when the list is full.
TEST(BackupCopy, OnlyTheFirstFiftyProblemsAreKept) {
  BackupRecord r;
  for (int i = 0; i < 60; ++i) {
    ++r.missing;
    push_problem(r, "p" + std::to_string(i));
  }
  EXPECT_EQ(r.detail.size(), kMaxProblems);
  EXPECT_EQ(r.detail.back(), "p49");
  EXPECT_EQ(r.missing, 60u);
}

TEST(BackupCopy, ALibraryWithOnlySha256AndOneListingNothing) {
  Lib b;
  REQUIRE_DISK(b);
  // The BLAKE3 manifest is optional: the SHA-256 digests alone must carry the proof, and the run
  // has one proof file fewer, 4 + 3 = 7.
  fs::remove(b.library / "manifest-blake3.txt");
  auto m = read_library_manifests(b.library).value();
  for (const auto& [path, want] : m.digests) {
    EXPECT_FALSE(want.blake3.has_value());
    EXPECT_TRUE(want.sha256.has_value());
  }
  auto rec = b.run(b.target()).value();
  EXPECT_EQ(rec.result, BackupResult::ok);
  EXPECT_EQ(rec.files, b.files.size() + 3);

  // Manifests listing no file: the proof files alone, and a check that is never ok.
  for (const char* name : {"manifest-sha256.txt", "manifest.csv"}) fs::remove(b.library / name);
  test::write_file(b.library / "manifest-sha256.txt", "");
  // With nothing listed, a copy has nothing that can fail and is ok with the two proof files left.
  auto empty = b.run(b.disk / "Empty").value();
  EXPECT_EQ(empty.result, BackupResult::ok);
  EXPECT_EQ(empty.files, 2u);
  auto check = b.run(b.disk / "Empty", true).value();
  // A check that compared no file has proven nothing, so it fails although every problem count is
  // 0.
  EXPECT_EQ(check.result, BackupResult::failed);
  EXPECT_EQ(check.files, 0u);
  EXPECT_EQ(b.reports.back().error, "0 files missing, 0 changed, 0 in the way, 0 unreadable");

  fs::remove(b.library / "manifest-sha256.txt");
  EXPECT_EQ(read_library_manifests(b.library).error().kind, ErrorKind::not_found);
}

// 64 listed files are far more than three plus the copies under way, so the stop falls well before
// the end.
TEST(BackupRun, AStopBetweenFilesIsStoredAsCancelled) {
  Lib b(60);
  REQUIRE_DISK(b);
  std::atomic<bool> stop{false};
  // Builds the inputs itself rather than through Lib::run, because the sink has to raise the stop
  // as well as record.
  RunInputs in{.job_id = b.job, .path = b.target().string(), .stop = &stop,
               .sink = [&](const BackupProgress& p, bool send) {
                 b.reports.push_back(p);
                 b.sent.push_back(send);
                 // The sink also receives reports that are not to be sent, so the throttle does
                 // not hide the moment three files are done.
                 if (p.done_files == 3) stop = true;
               }};
  auto out = run_backup(b.conn, in);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, ErrorKind::interrupted);
  EXPECT_EQ(out.error().text, "cancelled");
  auto rows = list_records(b.conn, b.job).value();
  // The caller gets an error, yet the cancelled run is stored with what it managed to copy.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, BackupResult::cancelled);
  // No file is started once the stop is seen; those under way are finished and counted.
  EXPECT_GE(rows[0].copied, 3u);
  // Three files were done when the stop was raised, and each lane can have at most one more under
  // way.
  EXPECT_LE(rows[0].copied, 3u + kCopyLanes);
  EXPECT_EQ(b.reports.back().state, BackupState::cancelled);
  EXPECT_EQ(b.reports.back().phase, BackupPhase::done);
  EXPECT_TRUE(b.sent.back());
  EXPECT_EQ(b.reports.back().done_files, rows[0].copied);
  // Each existing file adds 1, so the record's count is held against what is really on the disk.
  std::uint64_t there = 0;
  for (const auto& [path, bytes] : b.files) there += fs::exists(b.target() / path);
  EXPECT_EQ(there, rows[0].copied);
  EXPECT_TRUE(partials(b.target()).empty());
  EXPECT_FALSE(fs::exists(b.target() / "manifest.csv"));
}

TEST(BackupProgressReport, EventsAreThrottledButStatusIsNot) {
  using namespace std::chrono;
  // A clock the test moves by hand. The reporter reads it through the reference in the lambda, so
  // no real time is waited for.
  steady_clock::time_point now{};
  std::vector<std::pair<BackupProgress, bool>> got;
  BackupReporter r(BackupProgress{.kind = BackupKind::create, .state = BackupState::running, .phase = BackupPhase::copy, .total_bytes = 1000},
                   [&](const BackupProgress& p, bool send) { got.emplace_back(p, send); }, [&] { return now; });
  r.report();  // the first always goes
  now += milliseconds(100);
  r.progress().done_bytes = 100;
  r.report();  // within 250 ms of the same phase
  now += milliseconds(200);
  // At 300 ms, 300 ms after the last report sent but only 200 ms after the unsent one. It goes
  // out, so the 250 ms count from the last report that was sent.
  r.report();
  r.progress().phase = BackupPhase::proof;
  // Still at 300 ms: the change of phase alone lets it through.
  r.report();  // a new phase goes at once
  now += seconds(2);
  r.progress().done_bytes = 500;
  // At 2.3 s with 500 of 1000 bytes done.
  r.report();
  ASSERT_EQ(got.size(), 5u);
  // Five reports arrive in the sink, the held back one included; only the flag differs.
  EXPECT_EQ((std::vector<bool>{got[0].second, got[1].second, got[2].second, got[3].second, got[4].second}),
            (std::vector<bool>{true, false, true, true, true}));
  EXPECT_FALSE(got[2].first.eta_secs.has_value());  // less than two seconds in
  ASSERT_TRUE(got[4].first.eta_secs.has_value());
  EXPECT_DOUBLE_EQ(got[4].first.elapsed_secs, 2.3);
  // The speed is 500 bytes / 2.3 s, about 217 bytes a second, so the remaining 500 bytes need
  // another 2.3 s.
  EXPECT_NEAR(*got[4].first.eta_secs, 500 / (500 / 2.3), 1e-9);
  auto json = app::page_json(got[0].first);
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  // Compares names and their order, so a renamed, added or moved key fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "state", "phase", "done_files", "total_files", "done_bytes",
                                            "total_bytes", "copied", "already_there", "problems", "eta_secs",
                                            "elapsed_secs", "error"}));
  // An unknown remaining time is sent as null; the key itself stays.
  EXPECT_TRUE(json["eta_secs"].is_null());
}

// The door's write, in a child only: after `kWritesBeforeKill` writes it writes half of
// the next one, says so on the pipe and waits to be killed (every copy under way stops so).
constexpr int kWritesBeforeKill = 9;
// Global because the table holds a plain function pointer, which cannot carry captured state. Set
// in the child before the table is installed.
int g_report_fd = -1;
// Atomic because copies run in several lanes and may write at the same time.
std::atomic<int> g_writes{0};
ssize_t write_then_hang(int fd, const void* buf, std::size_t n) {
  // The count goes up on every call, whatever the size. n > 1 makes sure the half is at least one
  // byte and less than the whole: 5 bytes become 2, while a single byte is written in full.
  if (++g_writes > kWritesBeforeKill && n > 1) {
    // Goes to the system's table directly; through the installed one it would call itself.
    ssize_t half = platform::system_fs_calls().write(fd, buf, n / 2);
    (void)!::write(g_report_fd, "k", 1);
    // In a loop because pause returns after a handled signal. Only the kill ends it.
    for (;;) ::pause();
    return half;
  }
  return platform::system_fs_calls().write(fd, buf, n);
}

TEST(BackupRun, ACopyKilledInTheMiddleOfAFileFinishesWithoutCopyingTwice) {
  Lib b(30);
  REQUIRE_DISK(b);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_report_fd = fds[1];
    // A copy of the system's table with one entry changed. It is static because only its address
    // is installed, so it must last as long as the child makes calls.
    static platform::FsCalls calls = platform::system_fs_calls();
    calls.write = write_then_hang;
    // After the fork the child has its own memory, so the parent's table stays the system's.
    platform::install_fs_calls(&calls);
    // The child opens a connection of its own and leaves the one inherited from the parent alone.
    auto conn = db::open_job_db(b.roots, b.db_path());
    // _exit runs no destructors, so the child does not tear down the folder and disk the parent
    // still needs. The codes 3 and 4 tell the two failures apart in the message below.
    if (!conn) ::_exit(3);
    RunInputs in{.job_id = b.job, .path = b.target().string()};
    (void)run_backup(*conn, in);
    ::_exit(4);  // the run ended before it could be killed
  }
  ::close(fds[1]);
  char c = 0;
  // The parent has closed its own write end, so if the child dies without reporting, the read ends
  // with 0 instead of blocking for good.
  bool reached = ::read(fds[0], &c, 1) == 1;
  ::kill(pid, SIGKILL);
  ::close(fds[0]);
  int status = 0;
  // Reaped before `reached` is asserted, so a failed test leaves no zombie behind.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(reached);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);

  // What the killed run left: whole copies under their names, half-written partials (one
  // per copy that was under way).
  auto left = partials(b.target());
  ASSERT_GE(left.size(), 1u);
  ASSERT_LE(left.size(), kCopyLanes);
  std::uint64_t whole = 0;
  for (const auto& [path, bytes] : b.files) {
    if (fs::exists(b.target() / path)) {
      EXPECT_EQ(test::read_file(b.target() / path), bytes) << path;
      ++whole;
    }
  }
  // Together with the next line this shows the kill fell in the middle: some files were finished
  // and some were not. Otherwise the rerun would prove nothing.
  ASSERT_GT(whole, 0u);
  ASSERT_LT(whole, b.files.size());

  auto rec = b.run(b.target()).value();
  EXPECT_EQ(rec.result, BackupResult::ok);
  // Files finished before the kill are recognised and not copied again. With 34 listed and 4 proof
  // files, 7 whole ones would leave 38 - 7 = 31 to copy.
  EXPECT_EQ(rec.already_there, whole);
  EXPECT_EQ(rec.copied, rec.files - whole);
  EXPECT_TRUE(partials(b.target()).empty());
  for (const auto& [path, bytes] : b.files) EXPECT_EQ(test::read_file(b.target() / path), bytes) << path;
  EXPECT_EQ(b.run(b.target(), true)->result, BackupResult::ok);
  // The killed run stored nothing; the finished one did.
  EXPECT_EQ(list_records(b.conn, b.job)->size(), 2u);
}

}  // namespace
}  // namespace lu::backup
