/*
 * Runs the calls that put files into a library against real temporary folders, checking both the
 * answer returned and what is left on disk. A request carries a content key, a source path and a
 * size; placing uses a staged copy when the key and size fit one, and otherwise reads the source,
 * writing to a ".partial" name before the target appears. The fixture supplies the library, the
 * writable roots and the archive slot that a test's calls share. Staged tests must finish a scan
 * before placing, since the registry is rebuilt from completion files. The later tests cover
 * batches, the commit lock and a copy killed in another process.
 */
#include "core/copy/staging_place.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/store/guard.hpp"
#include "core/source/read_light.hpp"
#include "core/copy/staging.hpp"
#include "support/media_fixtures.hpp"
#include "support/tempdir.hpp"

namespace lu::staging {
namespace {
namespace fs = std::filesystem;
using library::ContentKey;
using library::CopyRequest;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::random_bytes;
using test::span_of;

// Hashes the text it is given and reads no file, so a test can make a valid key for a source that
// does not exist.
ContentKey blake3_key(const std::string& s) { return {ContentKey::Kind::blake3, hashio::blake3_hex(span_of(s))}; }

// Members are initialised in declaration order: tmp has to exist before the paths built from it,
// and roots is computed from lib before the constructor body has created that folder. On the way
// out tmp goes last, after everything that refers to paths inside it.
struct Fixture {
  TempDir tmp;
  fs::path src = tmp / "source";
  fs::path lib = tmp / "Library";
  guard::WritableRoots roots = *guard::library_writable_roots(lib);
  library::OpenZip slot;

  // Makes the "2024" folder the targets use. The source folder is not made here, so a test that
  // does not write its source through source_file creates it itself.
  Fixture() { fs::create_directories(lib / "2024"); }

  // The key and size come from the content passed in, not from the file afterwards. Overwriting
  // the file later therefore leaves a request that describes the old bytes, which is how the
  // changed-source tests are set up.
  CopyRequest source_file(const std::string& name, const std::string& content) {
    write_file(src / name, content);
    return CopyRequest{blake3_key(content), src / name, std::nullopt, content.size()};
  }
  Result<Placed> place(const std::string& target, const CopyRequest& r, Mutex* lock = nullptr) {
    return place_file(roots, lib / target, r, slot, lock);
  }
  // Runs one complete scan that stages a single content. The order matters: finishing writes the
  // completion file, and only then can the forgotten registry be rebuilt with this copy in it. A
  // failed ASSERT here leaves this helper only, not the calling test.
  void stage(const std::string& content) {
    auto s = open_staging(lib);
    ASSERT_TRUE(s);
    offer(**s, hashio::blake3_hex(span_of(content)), std::make_shared<const Bytes>(content.begin(), content.end()));
    ASSERT_TRUE(finish_staging(**s));
    forget_registry(lib);  // a build starts from the completion files on the disk
  }
  bool partial_exists(const std::string& target) { return fs::exists(lib / (target + ".partial")); }
};

TEST(Place, CopiesFromTheSourceWithProof) {
  Fixture f;
  std::string content = random_bytes(9'000'000, 1);
  auto req = f.source_file("IMG_1.JPG", content);
  Mutex caller;
  // Has to be set before placing, because place_file receives the lock as part of roots.
  f.roots.commit_lock = std::make_shared<Mutex>();
  auto placed = f.place("2024/IMG_1.JPG", req, &caller);
  ASSERT_TRUE(placed) << placed.error().text;
  EXPECT_EQ(placed->bytes, content.size());
  EXPECT_EQ(placed->blake3, req.key.text);
  EXPECT_EQ(read_file(f.lib / "2024/IMG_1.JPG"), content);
  EXPECT_FALSE(f.partial_exists("2024/IMG_1.JPG"));
  // Both try_lock calls succeed only if place_file gave the locks back before it returned. Each is
  // unlocked again so that no mutex is destroyed while held.
  EXPECT_TRUE(caller.try_lock());
  caller.unlock();
  EXPECT_TRUE(f.roots.commit_lock->try_lock());
  f.roots.commit_lock->unlock();
}

TEST(Place, NeverReplacesAnExistingFile) {
  Fixture f;
  auto req = f.source_file("a.jpg", "new bytes");
  write_file(f.lib / "2024/a.jpg", "already there");
  auto placed = f.place("2024/a.jpg", req);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(read_file(f.lib / "2024/a.jpg"), "already there");
  EXPECT_FALSE(f.partial_exists("2024/a.jpg"));
  // For already_exists the message is built from the target name and tells the user to resume;
  // another kind, as in the next check, passes its own text through.
  EXPECT_EQ(copy_error_text("2024/a.jpg", placed.error()),
            "2024/a.jpg appeared in the library meanwhile; resume to pick another name");
  EXPECT_EQ(copy_error_text("x", Error::invalid_data("BLAKE3 mismatch")), "BLAKE3 mismatch");
}

// The temporary name is claimed without overwriting: if something already has it, placing answers
// already_exists, the same kind as for an occupied target, and keeps the old bytes. The same
// request works once the name is free.
TEST(Place, LeftoverTemporaryBlocksUntilRemoved) {
  Fixture f;
  auto req = f.source_file("a.jpg", "bytes");
  write_file(f.lib / "2024/a.jpg.partial", "cut short");
  auto placed = f.place("2024/a.jpg", req);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(read_file(f.lib / "2024/a.jpg.partial"), "cut short");
  // Takes the final target path, not the ".partial" one. The inner value has to be true as well,
  // meaning a leftover was really removed.
  ASSERT_TRUE(*guard::remove_partial(f.roots, f.lib / "2024/a.jpg"));
  ASSERT_TRUE(f.place("2024/a.jpg", req));
}

TEST(Place, ChangedOrVanishedSourceLeavesNothing) {
  Fixture f;
  auto req = f.source_file("a.jpg", "as scanned");
  // The request still holds the key and size of "as scanned" (10 bytes) while the file now has 12
  // other bytes, so the copy cannot match its key and its temporary has to be taken away again.
  write_file(f.src / "a.jpg", "edited since");
  auto changed = f.place("2024/a.jpg", req);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, ErrorKind::invalid_data);
  EXPECT_FALSE(fs::exists(f.lib / "2024/a.jpg"));
  EXPECT_FALSE(f.partial_exists("2024/a.jpg"));
  // The stale request is used once more with no file behind it; the kind changes from invalid_data
  // to not_found, so callers can tell an edited source from a missing one.
  fs::remove(f.src / "a.jpg");
  auto gone = f.place("2024/a.jpg", req);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::not_found);
  EXPECT_FALSE(f.partial_exists("2024/a.jpg"));
}

TEST(Place, GuardRefusalsTouchNothing) {
  Fixture f;
  TempDir elsewhere;
  auto req = f.source_file("a.jpg", "bytes");
  auto outside = place_file(f.roots, elsewhere / "a.jpg", req, f.slot, nullptr);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, ErrorKind::permission_denied);
  // The link dangles on purpose: a write that followed it would create target.jpg outside the
  // library, which the last check would notice.
  fs::create_symlink(elsewhere / "target.jpg", f.lib / "2024/link.jpg");
  auto link = f.place("2024/link.jpg", req);
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().text.starts_with("target is a symlink: ")) << link.error().text;
  EXPECT_FALSE(fs::exists(elsewhere / "target.jpg"));
}

TEST(Place, StagedCopyIsMovedWithoutReadingTheSource) {
  Fixture f;
  std::string content = random_bytes(100'000, 2);
  f.stage(content);
  // The source path names no file, so success here can only come from the staged copy.
  CopyRequest req{blake3_key(content), f.src / "not-there.jpg", std::nullopt, content.size()};
  auto placed = f.place("2024/b.jpg", req);
  ASSERT_TRUE(placed) << placed.error().text;
  EXPECT_EQ(placed->bytes, content.size());
  EXPECT_EQ(placed->blake3, req.key.text);
  EXPECT_EQ(read_file(f.lib / "2024/b.jpg"), content);
  // The scratch file is gone afterwards, which shows that the copy was moved into place and not
  // duplicated.
  EXPECT_FALSE(fs::exists(scratch_path(f.lib / kStagingFolder, req.key.text)));
}

TEST(Place, StagedCopyOntoAnExistingTargetGoesBackToTheRegistry) {
  Fixture f;
  std::string content = "staged content";
  f.stage(content);
  write_file(f.lib / "2024/b.jpg", "someone else's");
  CopyRequest req{blake3_key(content), f.src / "x.jpg", std::nullopt, content.size()};
  auto placed = f.place("2024/b.jpg", req);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().kind, ErrorKind::already_exists);
  // The registry hands an entry out once until it is released, so finding it here shows that the
  // failed placing gave the copy back.
  EXPECT_TRUE(find_staged(f.roots, req.key.text));
}

TEST(Place, UnusableStagedCopyFallsBackToTheSource) {
  Fixture f;
  std::string content = "the real bytes";
  f.stage(content);
  // Recorded with another size: the staged copy is refused and stays for the clean-up.
  auto req = f.source_file("c.jpg", content);
  // The content has 14 bytes and the request now says 15. That rules out the staged copy, yet the
  // copy from the source still succeeds, so a wrong size alone does not fail it when the key
  // matches.
  req.size += 1;
  auto placed = f.place("2024/c.jpg", req);
  ASSERT_TRUE(placed) << placed.error().text;
  EXPECT_EQ(read_file(f.lib / "2024/c.jpg"), content);
  EXPECT_TRUE(fs::exists(scratch_path(f.lib / kStagingFolder, req.key.text)));
  // The refused file is still on disk but the registry no longer offers it, so a later request for
  // this key would go to the source.
  EXPECT_FALSE(find_staged(f.roots, req.key.text));
  // A light key never consults staging, even with a copy of the same bytes staged.
  std::string other = random_bytes(400'000, 3);
  f.stage(other);
  write_file(f.src / "v.mov", other);
  // first and last need a span at least that long. With 400,000 bytes the head ends at 262,144 and
  // the tail starts at 334,464, so the two parts of the light key do not overlap.
  auto head = span_of(other).first(262144);
  CopyRequest light{{ContentKey::Kind::light, read::light_key(other.size(), head, span_of(other).last(65536))},
                    f.src / "v.mov", std::nullopt, other.size()};
  ASSERT_TRUE(f.place("2024/v.mov", light));
  // A staged copy that had been used would have been moved away, so its presence shows that the
  // bytes came from v.mov.
  EXPECT_TRUE(fs::exists(scratch_path(f.lib / kStagingFolder, hashio::blake3_hex(span_of(other)))));
}

TEST(Place, ZipMemberIsCopiedThroughTheSlot) {
  Fixture f;
  std::string a = random_bytes(200'000, 4);
  fs::create_directories(f.src);
  test::make_zip(f.src / "takeout.zip", {{"Takeout/Google Photos/a.jpg", a, true}});
  CopyRequest req{blake3_key(a), f.src / "takeout.zip", "Takeout/Google Photos/a.jpg", a.size()};
  auto placed = f.place("2024/a.jpg", req);
  ASSERT_TRUE(placed) << placed.error().text;
  EXPECT_EQ(read_file(f.lib / "2024/a.jpg"), a);
  // Same archive and same slot, but a member that is not in it. The kind is other and not
  // not_found, which the vanished-source test sees for a missing source file.
  req.zip_entry = "Takeout/missing.jpg";
  auto missing = f.place("2024/m.jpg", req);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::other);
}

TEST(Place, WriteLibraryFile) {
  Fixture f;
  std::string text = "receipt";
  // The fixture makes no "_Recovery" folder, so this first write also has to create the parent.
  ASSERT_TRUE(write_library_file(f.roots, f.lib, "_Recovery/receipt.json", span_of(text)));
  struct stat first;
  ::stat((f.lib / "_Recovery/receipt.json").c_str(), &first);
  ASSERT_TRUE(write_library_file(f.roots, f.lib, "_Recovery/receipt.json", span_of(text)));
  struct stat second;
  ::stat((f.lib / "_Recovery/receipt.json").c_str(), &second);
  EXPECT_EQ(first.st_ino, second.st_ino);  // the same bytes are not written again
  std::string other = "other";
  auto differs = write_library_file(f.roots, f.lib, "_Recovery/receipt.json", span_of(other));
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(differs.error().text, "_Recovery/receipt.json exists with other content");
  // Resolved, this path would be "b", still inside the library; it is refused all the same,
  // because ".." is not accepted as a path component.
  auto unsafe = write_library_file(f.roots, f.lib, "a/../b", span_of(text));
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().kind, ErrorKind::invalid_input);
  EXPECT_EQ(unsafe.error().text, "unsafe library path a/../b");
  // Paths in messages are text: bytes that are not UTF-8 show as U+FFFD.
  EXPECT_EQ(write_library_file(f.roots, f.lib, "a\xFF/../b", span_of(text)).error().text,
            "unsafe library path a\xEF\xBF\xBD/../b");
  EXPECT_EQ(copy_error_text("a\xFF.jpg", Error{ErrorKind::already_exists, ""}),
            "a\xEF\xBF\xBD.jpg appeared in the library meanwhile; resume to pick another name");
  // A leftover temporary of the file is removed before writing; new folders are made.
  write_file(f.lib / "new/deep/x.txt.partial", "cut");
  ASSERT_TRUE(write_library_file(f.roots, f.lib, "new/deep/x.txt", span_of(text)));
  EXPECT_EQ(read_file(f.lib / "new/deep/x.txt"), "receipt");
  EXPECT_FALSE(fs::exists(f.lib / "new/deep/x.txt.partial"));
}

TEST(Place, SourceFault) {
  TempDir d;
  write_file(d / "src.jpg", "x");
  write_file(d / "second", "y");
  // Marks an EIO as having come from reading the source. The second case passes the same errno
  // without the mark and is not a source fault.
  Error marked = read::source_read_error(ErrorKind::other, Error::from_errno(EIO));
  struct Case {
    const char* what;
    Error error;
    fs::path source;
    std::optional<fs::path> second;
    bool fault;
  } cases[] = {
      {"source read failed, file still there", marked, d / "src.jpg", d / "second", true},
      {"not a source read", Error::from_errno(EIO), d / "src.jpg", d / "second", false},
      {"no second path", marked, d / "src.jpg", std::nullopt, false},
      {"second path unreadable", marked, d / "src.jpg", d / "missing", false},
      {"source vanished", marked, d / "gone.jpg", d / "second", false},
      {"source is a folder", marked, d.path(), d / "second", false},
  };
  // Each row after the first changes one condition of the true case, so a wrong answer points at
  // that condition: the mark, a source that is still a file, or a second path that can be read.
  for (const auto& c : cases) EXPECT_EQ(source_fault(c.error, c.source, c.second), c.fault) << c.what;
}

// A batch answers each file as placing it alone would: the good ones are placed, each
// bad one fails with its own error and leaves nothing, whatever its place in the batch.
TEST(PlaceBatch, EachFileIsAnsweredOnItsOwn) {
  Fixture f;
  TempDir elsewhere;
  fs::create_directories(f.lib / "2025");
  // By its path this folder lies under the library, but it resolves outside the roots, so a check
  // on the text of the path alone would let "linked/o.jpg" through.
  fs::create_directory_symlink(elsewhere.path(), f.lib / "linked");
  std::string staged = random_bytes(50'000, 7);
  f.stage(staged);
  write_file(f.lib / "2024/taken.jpg", "already there");
  write_file(f.lib / "2024/left.jpg.partial", "cut short");
  // Here the link sits at the temporary name and not at the target, so the guard has to check that
  // name before anything is opened for writing.
  fs::create_symlink(elsewhere / "x", f.lib / "2024/trap.jpg.partial");
  auto changed = f.source_file("changed.jpg", "as scanned");
  write_file(f.src / "changed.jpg", "edited since");
  // Good and bad jobs are interleaved across folders, so a failure that stopped the batch or
  // shifted the answers would show up in a later row.
  struct Case {
    const char* what;
    std::string target;
    CopyRequest request;
    std::optional<ErrorKind> error;  // none: placed
    std::string text = {};           // the start of the error's text, where it matters
  } cases[] = {
      {"copied", "2024/a.jpg", f.source_file("a.jpg", random_bytes(300'000, 8)), std::nullopt},
      {"existing target", "2024/taken.jpg", f.source_file("t.jpg", "new"), ErrorKind::already_exists},
      {"copied, other folder", "2025/b.jpg", f.source_file("b.jpg", random_bytes(70'000, 9)), std::nullopt},
      {"leftover temporary", "2024/left.jpg", f.source_file("l.jpg", "bytes"), ErrorKind::already_exists},
      {"changed source", "2024/c.jpg", changed, ErrorKind::invalid_data},
      {"staged", "2025/s.jpg", CopyRequest{blake3_key(staged), f.src / "gone.jpg", std::nullopt, staged.size()},
       std::nullopt},
      {"folder linked outside", "linked/o.jpg", f.source_file("o.jpg", "out"), ErrorKind::permission_denied,
       "outside the writable roots: "},
      {"link at the temporary", "2024/trap.jpg", f.source_file("trap.jpg", "trap"), ErrorKind::permission_denied,
       "target is a symlink: "},
      {"empty file", "2025/empty.jpg", f.source_file("empty.jpg", ""), std::nullopt},
  };
  std::vector<PlaceJob> jobs;
  // Jobs are added in table order, because answers are matched to cases by index below.
  for (const auto& c : cases) jobs.push_back({f.lib / c.target, c.request});
  auto answers = place_batch(f.roots, jobs, f.slot, nullptr);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (!c.error) {
      ASSERT_TRUE(answers[i]) << answers[i].error().text;
      EXPECT_EQ(answers[i]->blake3, c.request.key.text);
      EXPECT_EQ(answers[i]->bytes, c.request.size);
      // Hashes the placed file again, so the reported key is checked against the bytes on disk and
      // not just repeated from the request.
      EXPECT_EQ(hashio::blake3_hex(span_of(read_file(f.lib / c.target))), c.request.key.text);
      EXPECT_FALSE(f.partial_exists(c.target));
      continue;
    }
    ASSERT_FALSE(answers[i]);
    EXPECT_EQ(answers[i].error().kind, *c.error) << answers[i].error().text;
    EXPECT_TRUE(answers[i].error().text.starts_with(c.text)) << answers[i].error().text;
  }
  EXPECT_EQ(read_file(f.lib / "2024/taken.jpg"), "already there");
  EXPECT_EQ(read_file(f.lib / "2024/left.jpg.partial"), "cut short");
  EXPECT_FALSE(fs::exists(f.lib / "2024/c.jpg"));
  EXPECT_FALSE(f.partial_exists("2024/c.jpg"));
  // Nothing may have been written through either link, the folder link or the one at the temporary
  // name.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_TRUE(place_batch(f.roots, {}, f.slot, nullptr).empty());
}

// The batch holds the commit lock from its first sync to its last folder sync, never
// while it reads and writes; a folder swapped for a link to somewhere outside the roots
// while the batch waits at its commit cannot carry a file there.
TEST(PlaceBatch, CommitsUnderTheLockInTheFoldersItOpened) {
  Fixture f;
  TempDir outside;
  fs::create_directories(f.lib / "2025");
  f.roots.commit_lock = std::make_shared<Mutex>();
  Mutex caller;
  std::vector<PlaceJob> jobs = {{f.lib / "2024/a.jpg", f.source_file("a.jpg", random_bytes(2'000'000, 10))},
                                {f.lib / "2025/b.jpg", f.source_file("b.jpg", random_bytes(1'000, 11))},
                                {f.lib / "2024/c.jpg", f.source_file("c.jpg", random_bytes(90'000, 12))}};
  // Taken before the thread starts, so the batch can write its temporaries but stops when it comes
  // to commit.
  std::unique_lock hold(*f.roots.commit_lock);
  std::vector<Result<Placed>> answers;
  std::thread placer([&] { answers = place_batch(f.roots, jobs, f.slot, &caller); });
  while (!f.partial_exists("2024/c.jpg")) std::this_thread::yield();
  // The temporary of the last job exists before its bytes are all written; the pause gives the
  // batch time to finish writing and reach the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(f.lib / "2024/a.jpg")) << "named before its commit";
  // The temporaries move along with the renamed folder, while the path "2024" now leads outside.
  // Only a batch that names its files through the folders it already opened can still finish in
  // "2024.moved".
  fs::rename(f.lib / "2024", f.lib / "2024.moved");
  fs::create_directory_symlink(outside.path(), f.lib / "2024");
  hold.unlock();
  // The thread writes answers, so nothing may read them before this join.
  placer.join();
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& a : answers) ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(read_file(f.lib / "2024.moved/a.jpg"), read_file(jobs[0].request.source));
  EXPECT_EQ(read_file(f.lib / "2024.moved/c.jpg"), read_file(jobs[2].request.source));
  EXPECT_EQ(read_file(f.lib / "2025/b.jpg"), read_file(jobs[1].request.source));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(caller.try_lock());
  caller.unlock();
}

// A build killed while it copies leaves at most "<target>.partial": never a target, and
// the leftover goes with the next removal of leftovers, after which the copy succeeds.
TEST(Place, KilledCopyLeavesOnlyAPartialThatTheNextRunRemoves) {
  Fixture f;
  std::string content = random_bytes(24'000'000, 5);
  auto req = f.source_file("big.mov", content);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child repeats the copy without end, deleting each finished target so that the next round
  // can start. It does not leave this block, so it neither runs the rest of the test nor destroys
  // the fixture's temporary folder.
  if (child == 0) {
    for (;;) {
      auto r = f.place("2024/big.mov", req);
      if (r) fs::remove(f.lib / "2024/big.mov");
    }
  }
  // Waits at least about four seconds (4000 sleeps of 1 ms) for a copy to begin, then goes on
  // regardless so that a stuck child cannot hang the test.
  for (int i = 0; i < 4000 && !f.partial_exists("2024/big.mov"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Confirms that the child died from the signal; a child that had ended by itself would say
  // nothing about an interrupted copy.
  ASSERT_TRUE(WIFSIGNALED(status));
  // The kill can also land after a copy finished and before the child deleted it, so a target is
  // allowed here, but only a whole one.
  if (fs::exists(f.lib / "2024/big.mov")) EXPECT_EQ(read_file(f.lib / "2024/big.mov"), content);
  (void)guard::remove_partial(f.roots, f.lib / "2024/big.mov");
  // Frees the name in that same case, as the next placing would otherwise answer already_exists.
  // Removing a file that is not there is no error.
  fs::remove(f.lib / "2024/big.mov");
  auto placed = f.place("2024/big.mov", req);
  ASSERT_TRUE(placed) << placed.error().text;
  EXPECT_EQ(read_file(f.lib / "2024/big.mov"), content);
  EXPECT_FALSE(f.partial_exists("2024/big.mov"));
}

}  // namespace
}  // namespace lu::staging
