#include "core/source/sidestore.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "core/store/guard.hpp"
#include "support/tempdir.hpp"

namespace lu::sidestore {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string key_of(std::string_view s) { return to_hex(blake3_of(as_bytes(s))); }
std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

struct SideDir {
  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path db = data / "lumbra.db";
  fs::path side = data / "side";
  guard::WritableRoots roots = *guard::writable_root(data);

  std::shared_ptr<SideWriter> writer(std::int64_t job = 3) {
    auto w = create_writer(roots, db, job);
    EXPECT_TRUE(w) << w.error().text;
    return *w;
  }
  void store(SideWriter& w, std::string_view s) { store_blob(w, blake3_of(as_bytes(s)), as_bytes(s)); }
};

TEST(Sidestore, PackAndIndexAreByteExact) {
  SideDir d;
  auto w = d.writer(3);
  d.store(*w, "first blob");
  d.store(*w, "");
  d.store(*w, "first blob");  // the same file met twice is stored once
  d.store(*w, "third");
  w.reset();  // closes both files
  EXPECT_EQ(read_file(d.side / "side-3-0.pack.lu-scratch"), "first blob" "third");
  EXPECT_EQ(read_file(d.side / "side-3-0.idx.lu-scratch"),
            key_of("first blob") + " 0 10\n" + key_of("") + " 10 0\n" + key_of("third") + " 10 5\n");
}

TEST(Sidestore, PairNumberIsFirstWithNeitherName) {
  SideDir d;
  fs::create_directories(d.side);
  // Only the index of pair 1 exists: pair 0 is free, pair 1 is not.
  write_file(d.side / "side-3-1.idx.lu-scratch", "");
  write_file(d.side / "side-12-0.pack.lu-scratch", "");  // another job's files do not count
  auto w0 = d.writer(3);
  EXPECT_TRUE(fs::exists(d.side / "side-3-0.pack.lu-scratch"));
  auto w2 = d.writer(3);
  EXPECT_TRUE(fs::exists(d.side / "side-3-2.pack.lu-scratch"));
  EXPECT_TRUE(fs::exists(d.side / "side-3-2.idx.lu-scratch"));
  auto w12 = d.writer(12);
  EXPECT_TRUE(fs::exists(d.side / "side-12-1.idx.lu-scratch"));
}

// A scan of unchanged files stores nothing; its pair, and the lone empty pack of a pair
// whose index could not be made, are removed. Pairs holding anything stay, of every job,
// an index line for the empty blob included.
TEST(Sidestore, EmptyPairsAreRemovedAndOthersKept) {
  SideDir d;
  EXPECT_EQ(remove_empty_pairs(d.roots, d.side).value(), 0u);  // no folder yet
  auto full = d.writer(3);
  d.store(*full, "kept blob");
  full.reset();
  d.writer(3).reset();  // side-3-1: nothing stored
  auto nothing_but_empty = d.writer(3);
  d.store(*nothing_but_empty, "");
  nothing_but_empty.reset();  // side-3-2: an empty pack, an index with one line
  d.writer(7).reset();        // side-7-0: another job's, empty
  write_file(d.side / "side-3-9.pack.lu-scratch", "");
  write_file(d.side / "other.txt", "");
  EXPECT_EQ(remove_empty_pairs(d.roots, d.side).value(), 5u);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(d.side)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"other.txt", "side-3-0.idx.lu-scratch", "side-3-0.pack.lu-scratch",
                                         "side-3-2.idx.lu-scratch", "side-3-2.pack.lu-scratch"}));
  auto store = open_reader(d.side, 3);
  ASSERT_TRUE(store);
  EXPECT_EQ(text_of(*read_blob(*store, key_of("kept blob"))), "kept blob");
}

TEST(Sidestore, CreateWriterRefusesOutsideTheRoots) {
  SideDir d;
  TempDir elsewhere;
  auto w = create_writer(d.roots, elsewhere / "lumbra.db", 1);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, ErrorKind::permission_denied);
  EXPECT_FALSE(fs::exists(elsewhere / "side"));
}

TEST(Sidestore, CapSkipsBlobsThatDoNotFitButKeepsLaterOnes) {
  SideDir d;
  auto w = d.writer(1);
  w->cap = 10;
  d.store(*w, "12345678");  // 8
  d.store(*w, "abcde");     // would reach 13: skipped
  d.store(*w, "xy");        // reaches the cap exactly: stored
  w.reset();
  auto r = open_reader(d.side, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entries.size(), 2u);
  EXPECT_FALSE(has_blob(&*r, key_of("abcde")));
  EXPECT_EQ(text_of(*read_blob(*r, key_of("xy"))), "xy");
}

TEST(Sidestore, ReaderJoinsEveryPairOfTheJob) {
  SideDir d;
  auto w = d.writer(1);
  d.store(*w, "from scan one");
  d.store(*w, "");
  w = d.writer(1);
  d.store(*w, "from scan two");
  d.store(*w, "from scan one");  // a later pair may hold the same key again
  w.reset();
  auto r = open_reader(d.side, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->packs.size(), 2u);
  EXPECT_EQ(r->entries.size(), 3u);
  for (std::string_view s : {"from scan one", "from scan two", ""}) {
    EXPECT_TRUE(has_blob(&*r, key_of(s)));
    auto got = read_blob(*r, key_of(s));
    ASSERT_TRUE(got) << s;
    EXPECT_EQ(text_of(*got), s);
  }
  EXPECT_FALSE(has_blob(&*r, key_of("never stored")));
  EXPECT_FALSE(read_blob(*r, key_of("never stored")));
  EXPECT_FALSE(has_blob(nullptr, key_of("from scan one")));
  drop_reader(r);
  EXPECT_FALSE(r);
}

// Each interrupted scan used to write every blob again into its new pack. A blob that an
// earlier pack holds and that reads back whole is not written again; one whose earlier
// bytes are damaged is.
TEST(Sidestore, BlobsHeldIntactByAnEarlierPackAreNotWrittenAgain) {
  SideDir d;
  auto w = d.writer(1);
  d.store(*w, "kept once");
  d.store(*w, "damaged later");
  w.reset();
  std::string pack = read_file(d.side / "side-1-0.pack.lu-scratch");
  pack[pack.find("damaged")] = 'D';
  write_file(d.side / "side-1-0.pack.lu-scratch", pack);
  w = d.writer(1);
  d.store(*w, "kept once");
  d.store(*w, "damaged later");
  d.store(*w, "new in scan two");
  w.reset();
  EXPECT_EQ(read_file(d.side / "side-1-1.pack.lu-scratch"), "damaged later" "new in scan two");
  auto r = open_reader(d.side, 1);
  ASSERT_TRUE(r);
  for (std::string_view s : {"kept once", "new in scan two"}) EXPECT_EQ(text_of(*read_blob(*r, key_of(s))), s);
}

TEST(Sidestore, ReaderAnswersNoneWithoutEntriesOfTheJob) {
  SideDir d;
  EXPECT_FALSE(open_reader(d.side, 1));  // no folder
  auto w = d.writer(12);
  d.store(*w, "job twelve");
  w.reset();
  EXPECT_FALSE(open_reader(d.side, 1));  // the prefix includes the dash after the job id
  // An index whose pack is missing is skipped; a pack without an index is never read.
  write_file(d.side / "side-1-0.idx.lu-scratch", key_of("x") + " 0 1\n");
  write_file(d.side / "side-1-1.pack.lu-scratch", "x");
  EXPECT_FALSE(open_reader(d.side, 1));
  // Only malformed lines: still none, and the pack opened for it is closed again.
  write_file(d.side / "side-1-1.idx.lu-scratch", "garbage\n");
  EXPECT_FALSE(open_reader(d.side, 1));
}

TEST(Sidestore, IndexLinesAreReadStrictly) {
  const std::string k = key_of("x");
  struct Case {
    std::string line;
    bool read;
  } cases[] = {
      {k + " 0 1\n", true},
      {k + " 0 1", true},                  // a last line without line feed counts
      {k + " 0 1\r\n", true},              // CR before LF is dropped
      {k + " 0 1 extra fields\n", true},   // further fields are ignored
      {k + " +0 +1\n", true},              // one leading plus is a number
      {k.substr(1) + " 0 1\n", false},     // 63-character key
      {k + "0 0 1\n", false},              // 65-character key
      {k + " -0 1\n", false},              // minus sign
      {k + "  0 1\n", false},              // two spaces: empty field
      {k + " 0\n", false},                 // two fields
      {k + " 0 18446744073709551616\n", false},  // overflow
      {k + " ++0 1\n", false},
      {k + " 0x0 1\n", false},
      {k + "\t0 1\n", false},
  };
  for (const auto& c : cases) {
    SideDir d;
    write_file(d.side / "side-1-0.pack.lu-scratch", "x");
    write_file(d.side / "side-1-0.idx.lu-scratch", c.line);
    auto r = open_reader(d.side, 1);
    EXPECT_EQ(bool(r), c.read) << c.line;
    if (r) {
      auto got = read_blob(*r, k);
      ASSERT_TRUE(got) << c.line;
      EXPECT_EQ(text_of(*got), "x");
    }
  }
}

TEST(Sidestore, DamagedOrForeignPackYieldsNoneNeverWrongBytes) {
  SideDir d;
  auto w = d.writer(1);
  d.store(*w, "alpha");
  d.store(*w, "bravo");
  d.store(*w, "charlie");
  w.reset();
  fs::path pack = d.side / "side-1-0.pack.lu-scratch";
  write_file(pack, "alphaBRAVOcharl");  // one blob changed, the last one cut short
  auto r = open_reader(d.side, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(text_of(*read_blob(*r, key_of("alpha"))), "alpha");
  EXPECT_FALSE(read_blob(*r, key_of("bravo")));
  EXPECT_FALSE(read_blob(*r, key_of("charlie")));
}

TEST(Sidestore, FirstEntryOfAKeyWinsEvenWhenItFailsVerification) {
  SideDir d;
  const std::string k = key_of("good");
  write_file(d.side / "side-1-0.pack.lu-scratch", "badXgood");
  write_file(d.side / "side-1-0.idx.lu-scratch", k + " 0 4\n" + k + " 4 4\n");
  auto r = open_reader(d.side, 1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(has_blob(&*r, k));
  EXPECT_FALSE(read_blob(*r, k));
}

TEST(Sidestore, EmptyEntryIsAcceptedOnlyForTheDigestOfNothing) {
  SideDir d;
  write_file(d.side / "side-1-0.pack.lu-scratch", "");
  write_file(d.side / "side-1-0.idx.lu-scratch", key_of("") + " 0 0\n" + key_of("a") + " 0 0\n");
  auto r = open_reader(d.side, 1);
  ASSERT_TRUE(r);
  auto empty = read_blob(*r, key_of(""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(read_blob(*r, key_of("a")));
}

// A lying index line used to make the reader allocate whatever length it named; an entry
// past the pack's end or the 16 GiB cap is now refused before anything is allocated.
TEST(Sidestore, EntryPastPackEndOrCapIsRefusedBeforeAllocating) {
  SideDir d;
  const std::string k = key_of("x");
  write_file(d.side / "side-1-0.pack.lu-scratch", "x");
  write_file(d.side / "side-1-0.idx.lu-scratch", k + " 0 18446744073709551615\n");
  write_file(d.side / "side-1-1.pack.lu-scratch", "x");
  write_file(d.side / "side-1-1.idx.lu-scratch", key_of("y") + " 18446744073709551615 2\n");
  write_file(d.side / "side-1-2.pack.lu-scratch", "x");
  write_file(d.side / "side-1-2.idx.lu-scratch", key_of("z") + " 0 17179869185\n");
  auto r = open_reader(d.side, 1);
  ASSERT_TRUE(r);
  EXPECT_FALSE(read_blob(*r, k));
  EXPECT_FALSE(read_blob(*r, key_of("y")));
  EXPECT_FALSE(read_blob(*r, key_of("z")));
}

TEST(Sidestore, IndexThatIsNotUtf8IsSkipped) {
  SideDir d;
  write_file(d.side / "side-1-0.pack.lu-scratch", "x");
  write_file(d.side / "side-1-0.idx.lu-scratch", key_of("x") + " 0 1\n\xff\n");
  EXPECT_FALSE(open_reader(d.side, 1));
}

TEST(Sidestore, FailedWriteTurnsTheWriterOff) {
  SideDir d;
  auto w = d.writer(1);
  d.store(*w, "kept");
  ::close(w->pack);
  w->pack = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // every write now fails
  d.store(*w, "lost");
  EXPECT_TRUE(w->failed);
  ::close(w->pack);
  w->pack = ::open((d.side / "side-1-0.pack.lu-scratch").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  d.store(*w, "after");  // nothing is stored once failed
  w.reset();
  EXPECT_EQ(read_file(d.side / "side-1-0.idx.lu-scratch"), key_of("kept") + " 0 4\n");
}

TEST(Sidestore, RemovesOnlyTheJobsScratchFiles) {
  SideDir d;
  d.writer(1);
  d.writer(1);
  d.writer(12);
  write_file(d.side / "side-1-x.txt", "");
  auto removed = remove_job_files(d.roots, d.side, 1);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, 4u);
  EXPECT_TRUE(fs::exists(d.side / "side-12-0.pack.lu-scratch"));
  EXPECT_TRUE(fs::exists(d.side / "side-1-x.txt"));
  EXPECT_FALSE(fs::exists(d.side / "side-1-0.pack.lu-scratch"));
  EXPECT_EQ(*remove_job_files(d.roots, d.tmp / "nowhere", 1), 0u);
}

// A scan killed while it writes the side store leaves at worst a pack longer than its index
// or a cut index line; a later reader hands out only verified blobs.
TEST(Sidestore, KilledWriterLeavesNothingMisread) {
  SideDir d;
  fs::create_directories(d.side);
  auto blob = [](int i) { return std::string(1000 + (i * 7919) % 50000, char('a' + i % 26)) + std::to_string(i); };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto w = create_writer(d.roots, d.db, 1);
    if (!w) _exit(1);
    for (int i = 0;; ++i) {
      std::string b = blob(i);
      store_blob(**w, blake3_of(as_bytes(b)), as_bytes(b));
    }
  }
  fs::path idx = d.side / "side-1-0.idx.lu-scratch";
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    auto size = fs::file_size(idx, ec);
    if (!ec && size > 200 * 80) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto r = open_reader(d.side, 1);
  ASSERT_TRUE(r);
  std::size_t good = 0;
  for (const auto& [key, entry] : r->entries) {
    auto got = read_blob(*r, key);
    if (!got) continue;
    EXPECT_EQ(key_of(text_of(*got)), key);
    ++good;
  }
  EXPECT_GE(good, r->entries.size() - 1);  // only the line being written can be cut
  // The next run of the job takes a new pair and writes whole blobs again.
  auto w = d.writer(1);
  d.store(*w, "after the kill");
  w.reset();
  r = open_reader(d.side, 1);
  EXPECT_EQ(text_of(*read_blob(*r, key_of("after the kill"))), "after the kill");
}

}  // namespace
}  // namespace lu::sidestore
