#include "core/copy/staging.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/store/guard.hpp"
#include "core/source/sidestore.hpp"
#include "support/tempdir.hpp"

namespace lu::staging {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

struct File {
  std::string key;
  SharedBytes bytes;
};

File file_of(std::string_view content) {
  auto bytes = std::make_shared<const Bytes>(content.begin(), content.end());
  return {sidestore::to_hex(sidestore::blake3_of(*bytes)), bytes};
}

struct Library {
  TempDir tmp;
  fs::path lib = tmp / "Library";
  fs::path folder = lib / kStagingFolder;
  guard::WritableRoots roots = *guard::library_writable_roots(lib);

  std::shared_ptr<Staging> open() {
    auto s = open_staging(lib);
    EXPECT_TRUE(s) << s.error().text;
    return *s;
  }
  // One scan that offers the files and finishes.
  StagingSummary scan(std::initializer_list<const File*> files) {
    auto s = open();
    for (const File* f : files) offer(*s, f->key, f->bytes);
    auto sum = finish_staging(*s);
    EXPECT_TRUE(sum) << sum.error().text;
    return sum.value_or(StagingSummary{});
  }
};

TEST(Staging, ScratchPathUsesTheFirstTwoBytesOnACharacterBoundary) {
  struct Case {
    std::string name, sub;
  } cases[] = {
      {"abcdef", "ab"},
      {"ab", "ab"},
      {"a", "00"},
      {"", "00"},
      {"\xC3\xA9x", "\xC3\xA9"},    // a two-byte character
      {"\xE2\x82\xACx", "00"},      // the cut would split a three-byte character
  };
  for (const auto& c : cases)
    EXPECT_EQ(scratch_path("/s", c.name), fs::path("/s") / (c.sub + ".lu-scratch") / (c.name + ".lu-scratch"))
        << c.name;
}

TEST(Staging, OfferedFilesAreWrittenSyncedAndListed) {
  Library l;
  File a = file_of("photo a"), b = file_of("video b"), empty = file_of("");
  auto s = l.open();
  offer(*s, a.key, a.bytes);
  offer(*s, a.key, a.bytes);  // equal content is staged once per scan
  offer(*s, b.key, b.bytes);
  offer(*s, empty.key, empty.bytes);
  auto sum = finish_staging(*s);
  ASSERT_TRUE(sum) << sum.error().text;
  EXPECT_EQ(sum->files, 3u);
  EXPECT_EQ(sum->bytes, 14u);
  EXPECT_EQ(sum->failed, 0u);
  EXPECT_EQ(read_file(scratch_path(l.folder, a.key)), "photo a");
  EXPECT_EQ(read_file(scratch_path(l.folder, b.key)), "video b");
  EXPECT_EQ(read_file(l.folder / "complete-0.lu-scratch"), a.key + "\n" + b.key + "\n" + empty.key);
  // Finishing again answers the same and writes nothing more; later offers go nowhere.
  auto again = finish_staging(*s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->files, 3u);
  File late = file_of("too late");
  offer(*s, late.key, late.bytes);
  EXPECT_EQ(s->in_flight->load(), 0u);
  EXPECT_FALSE(fs::exists(scratch_path(l.folder, late.key)));
  EXPECT_FALSE(fs::exists(l.folder / "complete-1.lu-scratch"));
}

TEST(Staging, OnlyFullBlake3KeysAreStaged) {
  Library l;
  File f = file_of("content");
  auto s = l.open();
  offer(*s, std::nullopt, f.bytes);
  offer(*s, "t" + f.key, f.bytes);              // a light key
  offer(*s, f.key.substr(1), f.bytes);          // 63 characters
  offer(*s, std::string(64, 'g'), f.bytes);     // not hexadecimal
  auto sum = finish_staging(*s);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->files, 0u);
  // A run that staged nothing still writes its (empty) completion file.
  EXPECT_EQ(read_file(l.folder / "complete-0.lu-scratch"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(l.folder), fs::directory_iterator()), 1);
}

TEST(Staging, FullBudgetRefusesWithoutWaiting) {
  Library l;
  auto s = l.open();
  s->budget = 10;
  File big = file_of("eleven byte"), fits = file_of("ten bytes!");
  offer(*s, big.key, big.bytes);
  offer(*s, fits.key, fits.bytes);
  auto sum = finish_staging(*s);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->over_budget, 1u);
  EXPECT_EQ(sum->files, 1u);
}

// A copy that is already whole is left untouched and not counted; it is listed again, so
// a copy whose first listing was lost with a killed scan is found all the same.
TEST(Staging, CopyFromAnEarlierScanIsLeftUntouchedAndListedAgain) {
  Library l;
  File a = file_of("seen twice"), b = file_of("new in scan two");
  l.scan({&a});
  struct stat before {};
  ASSERT_EQ(::stat(scratch_path(l.folder, a.key).c_str(), &before), 0);
  auto sum = l.scan({&a, &b});
  EXPECT_EQ(sum.files, 1u);
  EXPECT_EQ(read_file(l.folder / "complete-0.lu-scratch"), a.key);
  EXPECT_EQ(read_file(l.folder / "complete-1.lu-scratch"), a.key + "\n" + b.key);
  struct stat after {};
  ASSERT_EQ(::stat(scratch_path(l.folder, a.key).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(Staging, FailedWriteStopsWritingForTheRestOfTheScan) {
  Library l;
  File small = file_of("small"), big = file_of(std::string(5000, 'x')), later = file_of("later");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file-size limit makes the big copy fail the way a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto s = open_staging(l.lib);
    if (!s) _exit(10);
    offer(**s, small.key, small.bytes);
    offer(**s, big.key, big.bytes);
    offer(**s, later.key, later.bytes);
    auto sum = finish_staging(**s);
    if (!sum) _exit(11);
    _exit(sum->files == 1 && sum->failed == 1 ? 0 : 12);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(l.folder / "complete-0.lu-scratch"), small.key);
  EXPECT_FALSE(fs::exists(scratch_path(l.folder, later.key)));
}

TEST(Staging, RegistryTrustsOnlyListedCopiesThatExist) {
  Library l;
  File a = file_of("a"), b = file_of("b"), gone = file_of("gone");
  // Asked before anything is staged: no registry is built, so a later one sees the files.
  EXPECT_FALSE(find_staged(l.roots, a.key));
  l.scan({&a, &b, &gone});
  fs::remove(scratch_path(l.folder, gone.key));
  write_file(l.folder / "complete-1.lu-scratch", a.key.substr(1) + "\n" + gone.key + "\nnot a key\n");
  write_file(l.folder / "complete-2.lu-scratch.partial", b.key);  // ignored: not a completion name
  auto found = find_staged(l.roots, a.key);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, scratch_path(l.folder, a.key));
  EXPECT_FALSE(find_staged(l.roots, a.key));  // handed out once until recorded again
  EXPECT_FALSE(find_staged(l.roots, gone.key));
  release_staged(found, l.roots, false);
  EXPECT_TRUE(find_staged(l.roots, a.key));
  auto bcopy = find_staged(l.roots, b.key);
  ASSERT_TRUE(bcopy);
  release_staged(bcopy, l.roots, true);
  EXPECT_FALSE(fs::exists(scratch_path(l.folder, b.key)));
  EXPECT_FALSE(find_staged(guard::WritableRoots{}, a.key));
}

TEST(Staging, ForgetRebuildsFromTheDisk) {
  Library l;
  File a = file_of("a");
  l.scan({&a});
  auto found = find_staged(l.roots, a.key);
  ASSERT_TRUE(found);
  EXPECT_FALSE(find_staged(l.roots, a.key));
  EXPECT_TRUE(forget_registry(l.lib.string() + "//"));  // compared by components
  EXPECT_TRUE(find_staged(l.roots, a.key));
}

TEST(Staging, CleanRemovesEverythingAndCountsCopies) {
  Library l;
  EXPECT_EQ(clean_staging(l.roots, l.lib)->copies, 0u);  // no staging folder
  File a = file_of("12345"), b = file_of("1234567");
  l.scan({&a, &b});
  auto done = clean_staging(l.roots, l.lib);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->copies, 2u);
  EXPECT_EQ(done->bytes, 12u);
  EXPECT_FALSE(fs::exists(l.folder));
  EXPECT_FALSE(find_staged(l.roots, a.key));
}

// A scan killed while it wrote its completion file leaves "complete-<n>.lu-scratch.partial".
// The clean-up used to stop there with "not a scratch file: ", so the staging folder and
// every staged copy stayed for good; it now removes the leftover as one.
TEST(Staging, InterruptedFinishLeavesNothingThatBlocksTheCleanUp) {
  Library l;
  File a = file_of("a"), b = file_of("b");
  l.scan({&a});
  write_file(l.folder / "complete-1.lu-scratch.partial", b.key);
  l.scan({&b});  // the next completion file takes the next free number
  EXPECT_EQ(read_file(l.folder / "complete-2.lu-scratch"), b.key);
  EXPECT_TRUE(find_staged(l.roots, b.key));
  auto done = clean_staging(l.roots, l.lib);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->copies, 2u);
  EXPECT_FALSE(fs::exists(l.folder));
}

TEST(Staging, CleanStopsAtAStrayFile) {
  Library l;
  File a = file_of("a");
  l.scan({&a});
  write_file(l.folder / "notes.txt", "mine");
  auto done = clean_staging(l.roots, l.lib);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text.starts_with("not a scratch file: ")) << done.error().text;
  EXPECT_TRUE(fs::exists(l.folder / "notes.txt"));
}

TEST(Staging, OpenRefusesAVolumeRoot) {
  auto s = open_staging("/");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text.starts_with("a volume root cannot be writable: ")) << s.error().text;
}

TEST(Staging, DroppedUnfinishedHandleDrainsItsQueue) {
  Library l;
  File a = file_of("drained");
  {
    auto s = l.open();
    offer(*s, a.key, a.bytes);
  }
  EXPECT_EQ(read_file(scratch_path(l.folder, a.key)), "drained");
  EXPECT_FALSE(fs::exists(l.folder / "complete-0.lu-scratch"));
  EXPECT_FALSE(find_staged(l.roots, a.key));  // never listed, so never trusted
}

// Scans killed at any moment while staging and finishing: every copy the registry hands
// out holds the bytes of its key, and the next clean-up leaves nothing behind.
TEST(Staging, KilledScansLeaveNothingMisread) {
  Library l;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int round = 0;; ++round) {
      auto s = open_staging(l.lib);
      if (!s) _exit(1);
      for (int i = 0; i < 20; ++i) {
        File f = file_of(std::string(100 + i * 997 % 20000, 'a' + i % 26) + std::to_string(round) + "/" + std::to_string(i));
        offer(**s, f.key, f.bytes);
      }
      (void)finish_staging(**s);
    }
  }
  for (int i = 0; i < 2000 && !fs::exists(l.folder / "complete-3.lu-scratch"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto reg = registry_for(l.lib);
  EXPECT_GE(reg->entries.size(), 60u);
  for (const auto& [key, path] : reg->entries) {
    std::string bytes = read_file(path);
    EXPECT_EQ(sidestore::to_hex(sidestore::blake3_of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})), key);
  }
  auto done = clean_staging(l.roots, l.lib);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_FALSE(fs::exists(l.folder));
}

}  // namespace
}  // namespace lu::staging
