/*
 * These tests run the write guard against real folders and check both its answer and what is left
 * on disk. A call first resolves its target and tests it against the writable roots; a write then
 * goes to a temporary beside the target and is moved to the final name without replacing anything.
 * The fixture supplies one canonical root, and a test that needs a commit lock adds it to the
 * roots itself. Races are staged with threads, with a held lock, or by swapping the table of file
 * system calls, which applies to the whole process.
 */
#include "core/store/guard.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/base/diag_panic.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace lu::guard {
namespace {

namespace fs = std::filesystem;
using lu::test::read_file;
using lu::test::TempDir;
using lu::test::write_file;

// fs::exists follows links and would report a dangling one as missing. This looks at the name
// itself, so a leftover link is noticed too.
bool exists_nofollow(const fs::path& p) { return fs::symlink_status(p).type() != fs::file_type::not_found; }

// The mask removes the file type and keeps the permission bits together with set-user-ID,
// set-group-ID and sticky.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = writable_root(tmp.path() / "root");
    ASSERT_TRUE(r) << r.error().text;
    roots = *r;
    // Expected paths are built from the root as the guard stored it, which is canonical, so they
    // compare equal even if the temporary folder is reached through a link.
    root = roots.roots.front();
  }
  TempDir tmp;
  WritableRoots roots;
  fs::path root;
};

TEST(Guard, BuildingRootsRefusesBadFoldersWithTheirTexts) {
  TempDir tmp;
  struct Case { std::optional<fs::path> folder; std::string text; };
  // An absent folder, an empty path, a relative one, one with '..' and the volume root are each
  // refused with the same kind, so the text is what tells them apart.
  const Case cases[] = {
      {std::nullopt, "no writable roots"},
      {fs::path(""), "writable root must be an absolute path without '..': "},
      {fs::path("rel/lib"), "writable root must be an absolute path without '..': rel/lib"},
      {tmp.path() / "a" / ".." / "b",
       "writable root must be an absolute path without '..': " + (tmp.path() / "a/../b").string()},
      {fs::path("/"), "a volume root cannot be writable: /"},
  };
  for (const auto& c : cases) {
    auto r = writable_root(c.folder);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, ErrorKind::permission_denied);
    EXPECT_EQ(r.error().text, c.text);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "a")) << "a refused root must create nothing";
  EXPECT_FALSE(fs::exists("rel"));
}

TEST(Guard, BuildingRootsCreatesCanonicalFoldersWithTheAskedPermissions) {
  TempDir tmp;
  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // Neither deep nor Library exists yet. The link is resolved first and the missing names are
  // created behind it, so the stored roots name the real folder.
  auto lib = library_writable_roots(tmp / "link" / "deep" / "Library");
  ASSERT_TRUE(lib) << lib.error().text;
  // A library gives two roots, itself and its _Recovery folder, and both are created.
  ASSERT_EQ(lib->roots.size(), 2u);
  EXPECT_EQ(lib->roots[0], tmp / "real/deep/Library");
  EXPECT_EQ(lib->roots[1], tmp / "real/deep/Library/_Recovery");
  EXPECT_TRUE(fs::is_directory(tmp / "real/deep/Library/_Recovery"));
  EXPECT_FALSE(lib->commit_lock);

  // The mask can be read just by setting it, so it is set to 0 and put straight back. The expected
  // modes then hold under whatever mask the tests run with.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The owner-only mode applies to the last folder alone. With a mask of 022, data gets 0700 and
  // its new parent 0755.
  auto owned = writable_root(tmp / "parent" / "data", RootPerms::owner_only);
  ASSERT_TRUE(owned) << owned.error().text;
  EXPECT_EQ(mode_of(tmp / "parent" / "data"), 0700 & ~mask);
  EXPECT_EQ(mode_of(tmp / "parent"), 0777 & ~mask) << "a parent is not the application's own";
  ASSERT_TRUE(writable_root_from_str(tmp / "shared"));
  EXPECT_EQ(mode_of(tmp / "shared"), 0777 & ~mask);

  write_file(tmp / "file", "x");
  // A regular file where the root should be is an error and is not replaced by a folder.
  auto onfile = writable_root(tmp / "file");
  ASSERT_FALSE(onfile);
  EXPECT_EQ(onfile.error().kind, ErrorKind::already_exists);
}

TEST_F(GuardTest, CheckWritableRefusesWithTheTargetAsPassed) {
  // root2 is a sibling whose name begins with the root's own name, so its refusal also depends on
  // comparing whole names.
  fs::create_directories(tmp / "root2" / "x");
  write_file(root / "inside.txt", "x");
  fs::create_symlink(root / "inside.txt", root / "link.txt");
  struct Case { fs::path target; std::string text; };
  // The link is refused although it points to a file inside the root: a link as the last name is
  // not followed. The path with '..' is refused even though it would resolve to a place inside.
  const Case cases[] = {
      {"", "not an absolute path: "},
      {"relative/a.txt", "not an absolute path: relative/a.txt"},
      {root / "a" / ".." / "b", "'..' is not allowed: " + (root / "a/../b").string()},
      {root / "link.txt", "target is a symlink: " + (root / "link.txt").string()},
      {tmp / "root2" / "x", "outside the writable roots: " + (tmp / "root2/x").string()},
      {tmp / "elsewhere" / "new.txt", "outside the writable roots: " + (tmp / "elsewhere/new.txt").string()},
  };
  for (const auto& c : cases) {
    auto r = check_writable(roots, c.target);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, ErrorKind::permission_denied);
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST_F(GuardTest, CheckWritableResolvesMissingNamesAndFollowsLinkedAncestors) {
  // The root itself counts as writable.
  EXPECT_EQ(*check_writable(roots, root), root);
  // Dots are refused just as a whole component, so "b..c" and "..x" are ordinary names. None of
  // these names exists; they are appended to the existing part unchanged.
  EXPECT_EQ(*check_writable(roots, root / "a" / "b..c" / "..x"), root / "a/b..c/..x");
  // Doubled slashes, "." and a trailing slash vanish from the answer.
  EXPECT_EQ(*check_writable(roots, fs::path(root.string() + "//a/./b/")), root / "a/b");

  // A link among the ancestors is followed and its destination is what gets tested.
  fs::create_directory(root / "real");
  fs::create_directory_symlink(root / "real", root / "alias");
  EXPECT_EQ(*check_writable(roots, root / "alias" / "new" / "f.txt"), root / "real/new/f.txt");
  fs::create_directory(tmp / "outside");
  fs::create_directory_symlink(tmp / "outside", root / "escape");
  auto out = check_writable(roots, root / "escape" / "f.txt");
  ASSERT_FALSE(out);
  // The text shows the path as the caller wrote it, not the outside folder it led to.
  EXPECT_EQ(out.error().text, "outside the writable roots: " + (root / "escape/f.txt").string());

  // A root reached through a link is stored canonical; targets through the link pass.
  fs::create_directory_symlink(root, tmp / "rootlink");
  auto via = writable_root(tmp / "rootlink");
  ASSERT_TRUE(via);
  EXPECT_EQ(via->roots.front(), root);
  // The target is resolved the same way as the root was, so both sides are compared in canonical
  // form.
  EXPECT_EQ(*check_writable(*via, tmp / "rootlink" / "n.txt"), root / "n.txt");
}

TEST_F(GuardTest, CheckWritableComparesWholeComponents) {
  auto lib = writable_root(tmp / "data" / "lib");
  ASSERT_TRUE(lib);
  fs::create_directories(tmp / "data" / "lib2");
  // Compared as plain text, ".../lib2/x" begins with ".../lib" and would pass.
  auto r = check_writable(*lib, tmp / "data" / "lib2" / "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "outside the writable roots: " + (tmp / "data/lib2/x").string());
}

// Root reads every folder, so the locked folder is looked at by an unprivileged child.
TEST_F(GuardTest, UnreadableAncestorCountsAsMissing) {
  fs::create_directories(root / "locked" / "inner");
  fs::permissions(tmp.path(), fs::perms::all);  // the child must reach the root
  fs::permissions(root, fs::perms::all);
  ::chmod((root / "locked").c_str(), 0);
  // The child reports through its exit code: 1 for a refusal, 2 for a wrong path, 0 for the
  // expected one. It cannot look below the locked folder, and the guard must then treat inner as a
  // missing name and append it, not fail.
  int code = lu::test::run_unprivileged([&] {
    auto r = check_writable(roots, root / "locked" / "inner" / "f.txt");
    if (!r) return 1;
    return *r == root / "locked/inner/f.txt" ? 0 : 2;
  });
  ::chmod((root / "locked").c_str(), 0700);
  EXPECT_EQ(code, 0);
}

TEST_F(GuardTest, CreateDirAllMakesFoldersAndRefusesNonFolders) {
  auto made = create_dir_all(roots, root / "a" / "b" / "c");
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, root / "a/b/c");
  EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
  // A folder that already exists, the root included, is a success, so callers need not check
  // first.
  EXPECT_EQ(*create_dir_all(roots, root), root);
  EXPECT_EQ(*create_dir_all(roots, root / "a" / "b"), root / "a/b");

  write_file(root / "file", "x");
  auto r = create_dir_all(roots, root / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::already_exists);
  // The text names the file that is in the way, not the deeper folder that was asked for.
  EXPECT_EQ(r.error().text, "not a folder: " + (root / "file").string());

  auto out = create_dir_all(roots, tmp / "elsewhere");
  ASSERT_FALSE(out);
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
}

// All the threads want the same three levels, so some find a folder that appeared after they
// looked. That must count as success for them, hence 8 of 8.
TEST_F(GuardTest, CreateDirAllAcceptsFoldersMadeConcurrently) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { ok += create_dir_all(roots, root / "x" / "y" / "z").has_value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

TEST_F(GuardTest, WriteAtomicWritesWholeFilesAndAnswersTheResolvedPath) {
  auto r = write_atomic(roots, root / "a.json", std::string_view("{\"k\":1}"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, root / "a.json");
  EXPECT_EQ(read_file(root / "a.json"), "{\"k\":1}");
  // The temporary is the target's name with ".partial" added, and a successful write leaves none.
  EXPECT_FALSE(exists_nofollow(root / "a.json.partial"));

  // An empty view still makes a file, of zero bytes.
  ASSERT_TRUE(write_atomic(roots, root / "empty", std::string_view()));
  EXPECT_EQ(fs::file_size(root / "empty"), 0u);

  // Missing folders are not created by a write; create_dir_all has to come first.
  auto missing = write_atomic(roots, root / "no" / "folder.txt", std::string_view("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
}

TEST_F(GuardTest, WriteAtomicNeverReplacesAnExistingFile) {
  write_file(root / "keep.txt", "original");
  auto r = write_atomic(roots, root / "keep.txt", std::string_view("new bytes"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(read_file(root / "keep.txt"), "original");
  EXPECT_FALSE(exists_nofollow(root / "keep.txt.partial")) << "the temporary must be removed";

  // An existing folder at the target is not replaced either.
  fs::create_directory(root / "dir");
  // A folder gives the same kind of error as a file, so the caller sees one answer for a taken
  // name.
  auto d = write_atomic(roots, root / "dir", std::string_view("x"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ErrorKind::already_exists);
  EXPECT_TRUE(fs::is_directory(root / "dir"));
}

// Equal bytes are no licence: a second write of the same bytes is a second writer.
TEST_F(GuardTest, WriteAtomicRefusesTheSameBytesFromASecondWriter) {
  ASSERT_TRUE(write_atomic(roots, root / "m.json", std::string_view("same")));
  // The second contents are equal, shorter, longer and of equal length but different, so neither a
  // size check nor a comparison of bytes can let one through.
  for (std::string_view again : {"same", "sam", "same!", "SAME"}) {
    auto r = write_atomic(roots, root / "m.json", again);
    ASSERT_FALSE(r) << again;
    EXPECT_EQ(r.error().kind, ErrorKind::already_exists) << again;
    EXPECT_EQ(read_file(root / "m.json"), "same");
    EXPECT_FALSE(exists_nofollow(root / "m.json.partial"));
  }
}

// Several writers with identical bytes race for one target, many times over: exactly
// one succeeds each time and every other one answers already-exists.
TEST_F(GuardTest, OneOfManyWritersOfEqualBytesSucceeds) {
  constexpr int kWriters = 4, kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    fs::path target = root / ("t" + std::to_string(round) + ".json");
    std::atomic<int> wins{0}, exists{0}, ready{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&] {
        // Each writer counts itself in and spins until all four have arrived, so the calls start
        // as close together as the scheduler allows.
        ready.fetch_add(1);
        while (ready.load() < kWriters) std::this_thread::yield();
        auto r = write_atomic(roots, target, std::string_view("{\"same\":true}"));
        if (r) wins.fetch_add(1);
        else if (r.error().kind == ErrorKind::already_exists) exists.fetch_add(1);
      });
    // The threads are joined before the assertions, because a failed ASSERT returns from the test
    // and destroying a thread that was not joined ends the process.
    for (auto& t : writers) t.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    ASSERT_EQ(exists.load(), kWriters - 1) << "round " << round;
  }
}

// A write whose folder sync fails answers the error with its file already in place; its
// retry with the same bytes finishes the sync and succeeds, once. Other bytes, or a
// further write after the retry, meet an existing file.
TEST_F(GuardTest, RetryAfterAFailedFolderSyncSucceedsOnce) {
  {
    // The block limits the fault to the first write. Its count of failed syncs proves that the
    // error came from the folder sync and not from an earlier step.
    lu::test::FailFolderSyncs failing(1);
    auto first = write_atomic(roots, root / "m.json", std::string_view("same"));
    ASSERT_FALSE(first);
    ASSERT_EQ(failing.failed(), 1);
  }
  EXPECT_EQ(read_file(root / "m.json"), "same") << "the file landed before the folder sync";
  // Other bytes are refused, and the attempt does not use up the right to retry: the write of the
  // same bytes below still succeeds.
  auto other = write_atomic(roots, root / "m.json", std::string_view("other"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, ErrorKind::already_exists);

  auto retry = write_atomic(roots, root / "m.json", std::string_view("same"));
  ASSERT_TRUE(retry) << retry.error().text;
  EXPECT_EQ(*retry, root / "m.json");
  EXPECT_FALSE(exists_nofollow(root / "m.json.partial"));
  // The retry took the file over, so from here on the same bytes meet an ordinary existing file.
  auto again = write_atomic(roots, root / "m.json", std::string_view("same"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::already_exists);

  // A retry whose folder sync fails again keeps its right to one more retry.
  {
    lu::test::FailFolderSyncs failing(2);
    ASSERT_FALSE(write_atomic(roots, root / "n.json", std::string_view("n")));
    ASSERT_FALSE(write_atomic(roots, root / "n.json", std::string_view("n")));
    ASSERT_EQ(failing.failed(), 2);
  }
  // After two failed syncs the third write succeeds and the fourth is refused: a failed retry
  // keeps the right, a successful one ends it.
  EXPECT_TRUE(write_atomic(roots, root / "n.json", std::string_view("n")));
  EXPECT_FALSE(write_atomic(roots, root / "n.json", std::string_view("n")));

  // Retries racing each other: one of them takes the file.
  {
    lu::test::FailFolderSyncs failing(1);
    ASSERT_FALSE(write_atomic(roots, root / "r.json", std::string_view("r")));
  }
  // Four threads retry with equal bytes, but there is one right to hand out, so three of them must
  // be refused.
  std::atomic<int> wins{0};
  std::vector<std::thread> retries;
  for (int i = 0; i < 4; ++i)
    retries.emplace_back([&] { wins += write_atomic(roots, root / "r.json", std::string_view("r")).has_value(); });
  for (auto& t : retries) t.join();
  EXPECT_EQ(wins.load(), 1);

  fs::create_symlink(root / "m.json", root / "l.json");
  // The link leads to a file that holds exactly these bytes, so the refusal comes from the link
  // and not from the contents.
  EXPECT_FALSE(write_atomic(roots, root / "l.json", std::string_view("same"))) << "a link is never taken as the file";
}

TEST_F(GuardTest, LeftoverTemporaryBlocksTheWriteAndStays) {
  write_file(root / "r.txt.partial", "left over");
  // The temporary has a fixed name, so one that is already there may belong to another writer. The
  // write gives up and leaves it; remove_partial is the way to clear it.
  auto r = write_atomic(roots, root / "r.txt", std::string_view("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(read_file(root / "r.txt.partial"), "left over");
  EXPECT_FALSE(exists_nofollow(root / "r.txt"));

  // Even with the target present too, nothing is replaced or removed.
  write_file(root / "r.txt", "orig");
  EXPECT_FALSE(write_atomic(roots, root / "r.txt", std::string_view("x")));
  EXPECT_EQ(read_file(root / "r.txt"), "orig");
  EXPECT_EQ(read_file(root / "r.txt.partial"), "left over");
}

TEST_F(GuardTest, WriteAtomicRefusesLinksAtTargetAndTemporary) {
  fs::create_directory(tmp / "outside");
  // The link dangles. Opening the temporary through it would create t.txt outside the root, so the
  // guard must refuse the temporary's name as well as the target's.
  fs::create_symlink(tmp / "outside" / "t.txt", root / "t.txt.partial");
  auto r = write_atomic(roots, root / "t.txt", std::string_view("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "target is a symlink: " + (root / "t.txt.partial").string());
  EXPECT_FALSE(exists_nofollow(tmp / "outside" / "t.txt"));
  EXPECT_FALSE(exists_nofollow(root / "t.txt"));

  write_file(root / "in.txt", "in");
  fs::create_symlink(root / "in.txt", root / "link.txt");
  auto l = write_atomic(roots, root / "link.txt", std::string_view("x"));
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text, "target is a symlink: " + (root / "link.txt").string());
  EXPECT_EQ(read_file(root / "in.txt"), "in");

  // "/" has no file name to write to.
  auto nn = write_atomic(roots, "/", std::string_view("x"));
  ASSERT_FALSE(nn);
}

TEST_F(GuardTest, FailedWriteLeavesNoTemporary) {
  // A file-size limit makes the write itself fail after the temporary was created.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails with an
  // error that the guard can answer.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowering just the soft limit lets the old value be restored without privileges. The 4096 bytes
  // do not fit into 16, so the failure comes in the middle of the data.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = write_atomic(roots, root / "big.bin", std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  // The limit and the handler are put back before this line because they hold for the whole
  // process, and a failed ASSERT would return with them still in force.
  ASSERT_FALSE(r);
  EXPECT_FALSE(exists_nofollow(root / "big.bin.partial"));
  EXPECT_FALSE(exists_nofollow(root / "big.bin"));
}

// The folder is swapped for a link to somewhere outside the roots while the write waits
// at its commit step: the write must finish in the folder it checked and opened.
TEST_F(GuardTest, FolderSwappedForALinkCannotMoveTheWriteOutside) {
  fs::create_directory(root / "sub");
  fs::create_directory(tmp / "outside");
  roots.commit_lock = std::make_shared<Mutex>();
  // The test holds the commit lock, so the writer stops after filling its temporary and before the
  // move. The appearance of the .partial file is the sign that it has already opened the folder.
  std::unique_lock hold(*roots.commit_lock);
  Result<fs::path> result = fail(Error::other("not run"));
  std::thread writer([&] { result = write_atomic(roots, root / "sub" / "p.jpg", std::string_view("photo")); });
  while (!exists_nofollow(root / "sub" / "p.jpg.partial")) std::this_thread::yield();
  // The opened folder keeps its identity under the new name, while the old name now leads outside.
  // A write that looked its path up again would land in outside.
  fs::rename(root / "sub", root / "sub.moved");
  fs::create_directory_symlink(tmp / "outside", root / "sub");
  hold.unlock();
  writer.join();
  ASSERT_TRUE(result) << result.error().text;
  // The photo is found in the renamed folder, the one that was checked.
  EXPECT_EQ(read_file(root / "sub.moved" / "p.jpg"), "photo");
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

TEST(GuardPlatform, OpenDirNofollowRefusesALinkAnywhereOnThePath) {
  TempDir tmp;
  fs::create_directories(tmp / "real" / "inner");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_TRUE(platform::open_dir_nofollow(tmp / "real" / "inner"));
  // The link is an ancestor here and the last name in the next check. O_NOFOLLOW on a single open
  // would catch just the second case, so each component has to be opened in turn.
  EXPECT_FALSE(platform::open_dir_nofollow(tmp / "link" / "inner"));
  EXPECT_FALSE(platform::open_dir_nofollow(tmp / "link"));
  // The root folder has no names to walk and must still open.
  EXPECT_TRUE(platform::open_dir_nofollow("/"));
}

TEST_F(GuardTest, ConcurrentWritersOfOneTargetNeverBothSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      ok += write_atomic(roots, root / "race.txt", "writer " + std::to_string(i)).has_value();
    });
  for (auto& t : threads) t.join();
  // A loser may fail at the temporary or at the final move. The kind of error is not compared
  // here, only that one writer succeeds.
  EXPECT_EQ(ok.load(), 1);
  // rfind with position 0 tests for a prefix: the file holds one writer's text.
  EXPECT_EQ(read_file(root / "race.txt").rfind("writer ", 0), 0u);
  EXPECT_FALSE(exists_nofollow(root / "race.txt.partial"));
}

// Writers of one target that may store it at the same moment each use their own
// temporary: none is mistaken for another's, and none is left behind.
TEST_F(GuardTest, SharedWritersOfOneTargetUseTheirOwnTemporaries) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0}, conflicts{0};
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&, i] {
      // The six odd writers share their bytes and the six even ones each have their own. If shared
      // bytes land first, six calls can succeed and six conflict; if "writer 4" lands first, one
      // succeeds and eleven conflict.
      const std::string text = i % 2 ? "same bytes" : "writer " + std::to_string(i);
      auto r = write_atomic_shared(roots, root / "race.txt",
                                   std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      if (r) ++ok;
      else if (r.error().kind == ErrorKind::already_exists) ++conflicts;
    });
  for (auto& t : threads) t.join();
  // The sum shows that each call ended in a success or a clash, with no other kind of error.
  EXPECT_EQ(ok + conflicts, 12);
  EXPECT_GE(ok.load(), 1);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"race.txt"});

  // A leftover "<name>.partial" of a crash does not stop the write.
  write_file(root / "late.txt.partial", "half");
  // write_atomic would be blocked by this leftover. The shared write picks another name for its
  // temporary and goes through, here with no bytes at all.
  auto late = write_atomic_shared(roots, root / "late.txt", std::span<const std::uint8_t>());
  ASSERT_TRUE(late) << late.error().text;
  EXPECT_TRUE(exists_nofollow(root / "late.txt"));
  EXPECT_FALSE(write_atomic_shared(roots, tmp.path() / "outside.txt", std::span<const std::uint8_t>()));
}

TEST_F(GuardTest, SharedWriteOfBytesAlreadyInPlaceSucceedsAndOtherBytesConflict) {
  const std::string same = "same", other = "other";
  ASSERT_TRUE(write_atomic_shared(roots, root / "t.jpg", lu::test::span_of(same)));
  // This is the difference from write_atomic: equal bytes already in place are a success, and
  // other bytes remain a clash that leaves the first file untouched.
  auto again = write_atomic_shared(roots, root / "t.jpg", lu::test::span_of(same));
  ASSERT_TRUE(again) << again.error().text;
  auto conflict = write_atomic_shared(roots, root / "t.jpg", lu::test::span_of(other));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(read_file(root / "t.jpg"), same);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"t.jpg"}) << "a temporary was left behind";
}

TEST_F(GuardTest, RemoveStalePartialsKeepsTheOnesAWriterHolds) {
  write_file(root / "a.jpg.partial", "crashed");
  write_file(root / "b.jpg.12-3.partial", "crashed");
  write_file(root / "held.jpg.13-1.partial", "being written");
  write_file(root / "keep.jpg", "a finished file");
  write_file(root / "other.txt", "x");
  // The folder and the link carry the suffix too, but the cleaner takes regular files alone.
  fs::create_directory(root / "dir.partial");
  fs::create_symlink(root / "keep.jpg", root / "link.partial");
  const int held = ::open((root / "held.jpg.13-1.partial").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, so it also keeps out the cleaner's own
  // descriptor within this process. It is how a temporary still in use is told from an abandoned
  // one.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto removed = remove_stale_partials(roots, root);
  ASSERT_TRUE(removed) << removed.error().text;
  // The two are a.jpg.partial and b.jpg.12-3.partial, so both shapes of temporary name are
  // recognised.
  EXPECT_EQ(*removed, 2u);
  EXPECT_FALSE(exists_nofollow(root / "a.jpg.partial"));
  EXPECT_FALSE(exists_nofollow(root / "b.jpg.12-3.partial"));
  for (const char* kept : {"held.jpg.13-1.partial", "keep.jpg", "other.txt", "dir.partial", "link.partial"})
    EXPECT_TRUE(exists_nofollow(root / kept)) << kept;
  ::close(held);
  // Closing the descriptor released the lock, and the same file now counts as stale.
  EXPECT_EQ(*remove_stale_partials(roots, root), 1u);  // its writer is gone now
  // A missing folder has nothing to clean and is not an error, while a folder outside the roots
  // is.
  EXPECT_EQ(*remove_stale_partials(roots, root / "missing"), 0u);
  EXPECT_FALSE(remove_stale_partials(roots, tmp.path()));  // outside the roots
}

TEST(Guard, RenameNoReplaceMovesButNeverReplaces) {
  TempDir tmp;
  write_file(tmp / "a", "A");
  write_file(tmp / "b", "B");
  // This call takes two paths and no roots, so keeping to the roots is up to its caller. A refused
  // move leaves both files as they were.
  auto r = rename_no_replace(tmp / "a", tmp / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(read_file(tmp / "a"), "A");
  EXPECT_EQ(read_file(tmp / "b"), "B");
  ASSERT_TRUE(rename_no_replace(tmp / "a", tmp / "c"));
  EXPECT_FALSE(fs::exists(tmp / "a"));
  EXPECT_EQ(read_file(tmp / "c"), "A");

  // The length of 8 keeps the NUL and the y after it. A system call would stop at the NUL and act
  // on /tmp/x, so such a path is refused before any call.
  auto nul = rename_no_replace(fs::path(std::string("/tmp/x\0y", 8)), tmp / "d");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, ErrorKind::permission_denied);
  EXPECT_EQ(nul.error().text, "path contains NUL");
}

TEST_F(GuardTest, RemovePartialRemovesOnlyALeftoverRegularFile) {
  // The argument is the target, and the suffix is added by the call. False means there was nothing
  // to remove, true that a leftover was removed.
  EXPECT_EQ(*remove_partial(roots, root / "x.txt"), false);
  write_file(root / "x.txt.partial", "left");
  write_file(root / "x.txt", "keep");
  EXPECT_EQ(*remove_partial(roots, root / "x.txt"), true);
  EXPECT_FALSE(exists_nofollow(root / "x.txt.partial"));
  EXPECT_EQ(read_file(root / "x.txt"), "keep");

  fs::create_directory(root / "d.txt.partial");
  auto r = remove_partial(roots, root / "d.txt");
  ASSERT_FALSE(r);
  // A folder under the temporary's name is an error, not a false, because it still blocks a later
  // write.
  EXPECT_EQ(r.error().text, "not a partial file: " + (root / "d.txt.partial").string());
  EXPECT_TRUE(fs::is_directory(root / "d.txt.partial"));

  fs::create_symlink(root / "x.txt", root / "s.txt.partial");
  EXPECT_FALSE(remove_partial(roots, root / "s.txt"));
  EXPECT_TRUE(exists_nofollow(root / "s.txt.partial"));
  // A missing parent folder also means that there is nothing left over.
  EXPECT_EQ(*remove_partial(roots, root / "no" / "such.txt"), false);
  EXPECT_FALSE(remove_partial(roots, tmp / "outside.txt"));
}

TEST_F(GuardTest, ScratchNamesNeedTheSuffixAfterAtLeastOneValidByte) {
  struct Case { std::string name; bool ok; };
  // The suffix must come last and have at least one byte before it, and the name must be valid
  // UTF-8. "side.lu-scratch" passes because nothing more is asked of the part in front.
  const Case cases[] = {
      {"a.lu-scratch", true},          {".lu-scratch", false},         {"side.lu-scratch", true},
      {"x.lu-scratchy", false},        {"x.lu-scratch.partial", false}, {"bad\xFF.lu-scratch", false},
      {"plain.txt", false},
  };
  for (const auto& c : cases) {
    // None of these files exists, so the verdict rests on the path alone.
    auto r = check_scratch(roots, root / c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error().kind, ErrorKind::permission_denied);
      EXPECT_EQ(r.error().text, "not a scratch file: " + path_text(root / c.name));
    }
  }
}

TEST_F(GuardTest, RemoveScratchDirRemovesFilesAndEmptyFoldersOnly) {
  write_file(root / "f.lu-scratch", "x");
  fs::create_directory(root / "empty.lu-scratch");
  write_file(root / "full.lu-scratch" / "inner", "x");
  EXPECT_EQ(*remove_scratch_dir(roots, root / "f.lu-scratch"), true);
  EXPECT_EQ(*remove_scratch_dir(roots, root / "empty.lu-scratch"), true);
  // The removal is not recursive: a scratch folder with something in it is refused and its
  // contents stay.
  EXPECT_FALSE(remove_scratch_dir(roots, root / "full.lu-scratch"));
  EXPECT_TRUE(fs::exists(root / "full.lu-scratch" / "inner"));
  // As with remove_partial, a name that is already gone answers false and not an error.
  EXPECT_EQ(*remove_scratch_dir(roots, root / "gone.lu-scratch"), false);

  write_file(root / "keep.txt", "x");
  fs::create_symlink(root / "keep.txt", root / "l.lu-scratch");
  // A link is refused even though its name has the suffix, and neither the link nor its
  // destination is removed.
  EXPECT_FALSE(remove_scratch_dir(roots, root / "l.lu-scratch"));
  EXPECT_TRUE(exists_nofollow(root / "l.lu-scratch"));
  EXPECT_FALSE(remove_scratch_dir(roots, root / "keep.txt"));
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
}

TEST_F(GuardTest, CommitStagedMovesACheckedCopyWithoutReplacing) {
  roots.commit_lock = std::make_shared<Mutex>();
  write_file(root / "s1.lu-scratch", "12345");
  // The failure leaves the staged file in place, so the same call succeeds once the folder has
  // been made.
  auto ok = commit_staged(roots, root / "s1.lu-scratch", root / "lib" / "a.jpg", 5);
  ASSERT_FALSE(ok) << "the target folder does not exist yet";
  ASSERT_TRUE(create_dir_all(roots, root / "lib"));
  ok = commit_staged(roots, root / "s1.lu-scratch", root / "lib" / "a.jpg", 5);
  ASSERT_TRUE(ok) << ok.error().text;
  // The answer is the number of bytes moved, the same 5 that was passed in for checking.
  EXPECT_EQ(*ok, 5u);
  EXPECT_EQ(read_file(root / "lib" / "a.jpg"), "12345");
  EXPECT_FALSE(exists_nofollow(root / "s1.lu-scratch"));

  write_file(root / "s2.lu-scratch", "1234");
  // The staged file has 4 bytes where 5 were announced, as after a copy cut short. It is refused
  // before the move and kept.
  auto shortr = commit_staged(roots, root / "s2.lu-scratch", root / "lib" / "b.jpg", 5);
  ASSERT_FALSE(shortr);
  EXPECT_EQ(shortr.error().kind, ErrorKind::invalid_data);
  EXPECT_EQ(shortr.error().text, "staged file is not 5 bytes: " + (root / "s2.lu-scratch").string());
  EXPECT_TRUE(fs::exists(root / "s2.lu-scratch"));

  // The size is right this time, so the existing target is the one reason left for the refusal.
  auto onto = commit_staged(roots, root / "s2.lu-scratch", root / "lib" / "a.jpg", 4);
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(read_file(root / "lib" / "a.jpg"), "12345");
  EXPECT_EQ(read_file(root / "s2.lu-scratch"), "1234");

  write_file(root / "plain.jpg", "1234");
  // A source without the scratch suffix is refused, so a commit cannot move an ordinary file away.
  // The next call has a valid source but a target outside the roots.
  EXPECT_FALSE(commit_staged(roots, root / "plain.jpg", root / "lib" / "c.jpg", 4));
  EXPECT_FALSE(commit_staged(roots, root / "s2.lu-scratch", tmp / "c.jpg", 4));
  EXPECT_TRUE(fs::exists(root / "s2.lu-scratch"));
}

// A door whose rename drops RENAME_NOREPLACE, as a file system that ignored the flag would.
int rename_over(int a, const char* x, int b, const char* y, unsigned) {
  // With flags of 0 the kernel replaces the target silently. Under this door, only a look at the
  // name before the move can protect the file.
  return platform::system_fs_calls().renameat2(a, x, b, y, 0);
}

// The door at the moment of the move: the name is taken (by another writer) just before
// the rename, as in the window between the guard's look and its move.
int rename_after_taking(int a, const char* x, int b, const char* y, unsigned flags) {
  // O_EXCL makes the open fail if the name is already taken, and then nothing is written.
  // Otherwise the name now holds "theirs" before the real move starts.
  int fd = platform::system_fs_calls().openat(b, y, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    (void)platform::system_fs_calls().write(fd, "theirs", 6);
    platform::system_fs_calls().close(fd);
  }
  // The flags are passed on unchanged, so here the kernel's own no-replace check has to report the
  // clash that an earlier look could not see.
  return platform::system_fs_calls().renameat2(a, x, b, y, flags);
}

// The destructor takes the table out again even when a failed ASSERT leaves the block early;
// otherwise later tests would run with the altered calls.
struct Door {
  explicit Door(const platform::FsCalls* calls) { platform::install_fs_calls(calls); }
  ~Door() { platform::install_fs_calls(nullptr); }
};

// Every way into a commit, with the name already taken and on a file system that ignores
// the no-replace flag, or taken in the window before the move: a clash (already-exists),
// the file under the name untouched, never a panic.
TEST_F(GuardTest, ACommitNeverReplacesAFileInEveryWayIn) {
  roots.commit_lock = std::make_shared<Mutex>();
  // Each entry makes its own source file when it runs, because it is called twice per round, once
  // under each door. The results are reduced to a Status so that one loop can check them all.
  const std::vector<std::pair<const char*, std::function<Status()>>> ways = {
      {"write_atomic",
       [&]() -> Status {
         auto r = write_atomic(roots, root / "a.jpg", std::string_view("new"));
         if (!r) return fail(r.error());
         return {};
       }},
      {"write_atomic_shared",
       [&]() -> Status {
         // The empty contents differ from both "the photo" and "theirs", so the rule that equal
         // bytes succeed cannot turn the clash into a success.
         auto r = write_atomic_shared(roots, root / "a.jpg", std::span<const std::uint8_t>());
         if (!r) return fail(r.error());
         return {};
       }},
      {"commit_staged",
       [&]() -> Status {
         write_file(root / "s.lu-scratch", "new");
         auto r = commit_staged(roots, root / "s.lu-scratch", root / "a.jpg", 3);
         if (!r) return fail(r.error());
         return {};
       }},
      {"rename_no_replace", [&]() -> Status {
         write_file(root / "b.jpg", "new");
         return rename_no_replace(root / "b.jpg", root / "a.jpg");
       }},
  };
  // Both tables are copies of the system calls with just the rename exchanged, so every other step
  // of a commit runs as usual.
  platform::FsCalls replacing = platform::system_fs_calls();
  replacing.renameat2 = rename_over;
  platform::FsCalls racing = platform::system_fs_calls();
  racing.renameat2 = rename_after_taking;
  for (const auto& [what, commit] : ways) {
    SCOPED_TRACE(what);
    write_file(root / "a.jpg", "the photo");
    {
      Door door(&replacing);
      Status s;
      EXPECT_NO_THROW(s = commit());
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().kind, ErrorKind::already_exists);
    }
    EXPECT_EQ(read_file(root / "a.jpg"), "the photo");
    // The name must be free for the second door, which puts its own file there at the moment of
    // the move.
    fs::remove(root / "a.jpg");
    {
      Door door(&racing);
      Status s;
      EXPECT_NO_THROW(s = commit());
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().kind, ErrorKind::already_exists);
    }
    // The file that won the race keeps its contents, and it is removed so that the next way in
    // starts from a free name.
    EXPECT_EQ(read_file(root / "a.jpg"), "theirs");
    fs::remove(root / "a.jpg");
  }
  // A free name moves.
  EXPECT_TRUE(write_atomic(roots, root / "a.jpg", std::string_view("new")));
  // With both doors gone the same write succeeds, so the refusals above came from the taken name
  // and not from the setup.
  EXPECT_EQ(read_file(root / "a.jpg"), "new");
}

}  // namespace
}  // namespace lu::guard
