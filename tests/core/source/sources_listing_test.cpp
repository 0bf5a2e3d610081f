/*
 * Checks how one folder is listed and how listings are shared between threads. list_entries
 * returns one EntryMeta per name, or an error for a path it cannot list, and unix_seconds reduces
 * raw seconds and nanoseconds to whole seconds. ListingCache serves a walk: folders go in with
 * enqueue, threads in run_worker list them ahead, and get_or_list hands over the result or does
 * the listing itself. The tests that start workers call stop() before they join them.
 */
#include "core/source/sources_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.hpp"

namespace lu::sources {
namespace {

namespace fs = std::filesystem;
using lu::test::TempDir;
using lu::test::write_file;

TEST(Listing, UnixSeconds) {
  struct Case { std::int64_t sec, nsec, want; };
  // The result rounds down, so -1.5 s is -2 in either spelling: -1 s and -500,000,000 ns become -2
  // s and +500,000,000 ns, and the fraction is then dropped. A pair that cannot be brought to this
  // form gives 0.
  const Case cases[] = {
      {0, 0, 0},
      {1700000000, 999'999'999, 1700000000},
      {-2, 500'000'000, -2},           // -1.5 s as Linux stores it
      {-1, -500'000'000, -2},          // -1.5 s with a negative fraction: same answer
      {0, -1, -1},
      {0, -999'999'999, -1},
      {0, -1'000'000'000, 0},          // outside the range that is brought to form
      {1, -5, 0},                      // a negative fraction after 1970 is not a time
      {-1, 1'000'000'000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_seconds(c.sec, c.nsec), c.want) << c.sec << " " << c.nsec;
}

TEST(Listing, EntriesDescribeThemselvesNotTheirTargets) {
  TempDir dir;
  write_file(dir / "f.jpg", "12345");
  fs::create_directories(dir / "sub");
  fs::create_symlink(dir / "sub", dir / "to-sub");
  fs::create_symlink(dir / "f.jpg", dir / "to-file");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  write_file(dir / "raw\xFE", "");
  auto listing = list_entries(dir.path());
  ASSERT_TRUE(listing.has_value());
  std::map<std::string, EntryMeta> by_name;
  for (auto& m : *listing) by_name[m.name] = m;
  // f.jpg, sub, to-sub, to-file, pipe and the raw name make six, so "." and ".." are not reported.
  ASSERT_EQ(by_name.size(), 6u);

  struct stat st;
  ASSERT_EQ(::stat((dir / "f.jpg").c_str(), &st), 0);
  const EntryMeta& f = by_name["f.jpg"];
  EXPECT_EQ(f.kind, EntryMeta::regular);
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(f.inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(f.mtime, st.st_mtim.tv_sec);
  EXPECT_FALSE(f.is_dir || f.is_symlink);

  EXPECT_EQ(by_name["sub"].kind, EntryMeta::other);
  EXPECT_TRUE(by_name["sub"].is_dir);
  for (const char* link : {"to-sub", "to-file"}) {
    EXPECT_EQ(by_name[link].kind, EntryMeta::other) << link;
    EXPECT_TRUE(by_name[link].is_symlink) << link;
    EXPECT_FALSE(by_name[link].is_dir) << link;
  }
  EXPECT_EQ(by_name["pipe"].kind, EntryMeta::other);
  EXPECT_FALSE(by_name["pipe"].is_dir || by_name["pipe"].is_symlink);
  EXPECT_EQ(by_name.count("raw\xFE"), 1u);
}

TEST(Listing, FolderErrors) {
  TempDir dir;
  write_file(dir / "file", "x");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto missing = list_entries(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  auto file = list_entries(dir / "file");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().text, "Not a directory (os error 20)");
  auto pipe = list_entries(dir / "pipe");  // must answer, not wait for a writer
  ASSERT_FALSE(pipe.has_value());
}

// A failed listing gives the same empty set as an empty folder, so a test that cares about the
// difference has to check has_value() as well.
std::set<std::string> names_of(const Listing& l) {
  std::set<std::string> out;
  if (l) for (const auto& m : *l) out.insert(m.name);
  return out;
}

// Folders f0 .. f(n-1), each holding one file named after it.
std::vector<fs::path> make_folders(const TempDir& dir, int n) {
  std::vector<fs::path> out;
  for (int i = 0; i < n; ++i) {
    fs::path f = dir / ("f" + std::to_string(i));
    write_file(f / ("in" + std::to_string(i)), "");
    out.push_back(f);
  }
  return out;
}

TEST(Listing, CacheWithoutWorkersListsQueuedFoldersItself) {
  TempDir dir;
  auto folders = make_folders(dir, 3);
  ListingCache cache;
  // No thread is in run_worker here, so get_or_list has to list a queued folder on the calling
  // thread, in whatever order it is asked. folders[2] is still waiting when stop() is called.
  cache.enqueue(folders);
  EXPECT_EQ(names_of(cache.get_or_list(folders[1])), std::set<std::string>{"in1"});
  EXPECT_EQ(names_of(cache.get_or_list(folders[0])), std::set<std::string>{"in0"});
  EXPECT_EQ(names_of(cache.get_or_list(dir / "never-queued")), std::set<std::string>{});
  EXPECT_FALSE(cache.get_or_list(dir / "never-queued").has_value());
  cache.stop();
}

// More queued folders than the 512 that may be held: whichever end the walk asks for
// first, every listing arrives once and correct, and stop() ends blocked workers.
TEST(Listing, CacheWithWorkersNeverDeadlocksAndAnswersEachFolder) {
  TempDir dir;
  auto folders = make_folders(dir, 700);
  folders.push_back(dir / "missing");  // an error listing travels like any other
  for (bool newest_first : {true, false}) {
    ListingCache cache;
    std::vector<std::thread> workers;
    // The workers start before anything is queued, so some can already be waiting when enqueue
    // runs.
    for (int i = 0; i < 4; ++i) workers.emplace_back([&] { cache.run_worker(); });
    cache.enqueue(folders);
    std::vector<fs::path> order = folders;
    if (newest_first) std::reverse(order.begin(), order.end());
    for (const auto& f : order) {
      Listing l = cache.get_or_list(f);
      if (f.filename() == "missing") {
        EXPECT_FALSE(l.has_value());
        continue;
      }
      std::string want = "in" + f.filename().string().substr(1);
      EXPECT_EQ(names_of(l), std::set<std::string>{want}) << f;
    }
    // stop() has to come before join: a worker waiting for more folders does not return by itself,
    // and destroying a thread that was not joined ends the program.
    cache.stop();
    for (auto& t : workers) t.join();
  }
}

TEST(Listing, StopReleasesWaitingWorkers) {
  ListingCache cache;
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back([&] { cache.run_worker(); });
  // Some threads may not have reached their wait yet, so run_worker must return both when it is
  // woken and when it starts after stop().
  cache.stop();
  for (auto& t : workers) t.join();  // would hang if a waiting worker stayed asleep
  SUCCEED();
}

}  // namespace
}  // namespace lu::sources
