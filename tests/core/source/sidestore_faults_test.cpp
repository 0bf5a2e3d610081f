// The side store on a failing disk: whichever call of a scan's side-store writing fails,
// the writer ends turned off or refused, a reader never hands out wrong bytes, every file
// left is one the job's clean-up removes, and a rerun stores every blob.
#include "core/source/sidestore.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/store/guard.hpp"
#include "support/fault_fs.hpp"
#include "support/tempdir.hpp"

namespace lu::sidestore {
namespace {

namespace fs = std::filesystem;
using test::FailureLoop;
using test::FsFault;
using test::FsOp;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Twelve blobs of different sizes, keyed by their digest.
std::map<std::string, std::string> blobs() {
  std::map<std::string, std::string> out;
  for (int i = 0; i < 12; ++i) {
    std::string b = test::random_bytes(100 + i * 3001, static_cast<std::uint32_t>(i));
    out[to_hex(blake3_of(as_bytes(b)))] = b;
  }
  return out;
}

struct Outcome {
  bool refused = false;  // create_writer answered an error
  bool failed = false;   // the writer turned itself off
};

Outcome store_all(const guard::WritableRoots& roots, const fs::path& db, const std::map<std::string, std::string>& all) {
  auto w = create_writer(roots, db, 1);
  if (!w) return {.refused = true};
  for (const auto& [key, bytes] : all) store_blob(**w, *digest_from_hex(key), as_bytes(bytes));
  MutexLock hold((*w)->lock);
  return {.failed = (*w)->failed};
}

TEST(SidestoreFaults, EachFailedCallLeavesOnlyVerifiedBlobsAndARerunStoresAll) {
  const auto all = blobs();
  const FsFault faults[] = {
      {.op = FsOp::write, .err = ENOSPC},
      {.op = FsOp::write, .err = ENOSPC, .fill = true},
      {.op = FsOp::open, .err = ENOSPC},
      {.op = FsOp::mkdir, .err = ENOSPC},
      {.op = FsOp::stat, .err = EIO},
      {.op = FsOp::list, .err = EIO},
  };
  for (const FsFault& fault : faults) {
    test::TempDir tmp;
    const fs::path data = tmp / "data", db = data / "lumbra.db", side = side_folder(db);
    guard::WritableRoots roots;
    Outcome run;
    int met = test::for_each_failure(
        fault, FailureLoop{
                   .setup =
                       [&] {
                         fs::remove_all(data);
                         roots = *guard::writable_root(data);
                       },
                   .run = [&] { run = store_all(roots, db, all); },
                   .check =
                       [&](int k, bool fired) {
                         SCOPED_TRACE(test::op_name(fault.op) + " #" + std::to_string(k) + (fault.fill ? " (filling)" : ""));
                         // (A failed open may be of an earlier pair, which the writer can do without.)
                         if (fired && (fault.op == FsOp::write || fault.op == FsOp::mkdir)) {
                           EXPECT_TRUE(run.refused || run.failed) << "a failed write went unnoticed";
                         }
                         // Whatever the reader finds reads back as what was stored.
                         if (auto r = open_reader(side, 1)) {
                           for (const auto& [key, entry] : r->entries) {
                             auto got = read_blob(*r, key);
                             if (got) {
                               EXPECT_EQ(std::string(got->begin(), got->end()), all.at(key));
                             }
                           }
                         }
                         // A rerun stores and reads every blob.
                         Outcome again = store_all(roots, db, all);
                         EXPECT_FALSE(again.refused || again.failed);
                         auto r = open_reader(side, 1);
                         ASSERT_TRUE(r);
                         for (const auto& [key, bytes] : all) {
                           auto got = read_blob(*r, key);
                           ASSERT_TRUE(got) << "blob of " << bytes.size() << " bytes lost after a rerun";
                           EXPECT_EQ(std::string(got->begin(), got->end()), bytes);
                         }
                         drop_reader(r);
                         // Every file left is the job's, and its clean-up takes them all.
                         ASSERT_TRUE(remove_job_files(roots, side, 1));
                         EXPECT_TRUE(fs::is_empty(side));
                       }});
    if (fault.op == FsOp::write) {
      EXPECT_GT(met, 0);
    }
  }
}

}  // namespace
}  // namespace lu::sidestore
