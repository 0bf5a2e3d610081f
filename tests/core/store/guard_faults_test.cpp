// The write guard under a failing disk: each write, sync, rename, link, unlink, open and
// close of a write fails in turn, and what is left must be either nothing or the whole
// file, with a rerun ending as a run that never failed.
#include "core/store/guard.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/fault_fs.hpp"
#include "support/tempdir.hpp"

namespace lu::guard {
namespace {

namespace fs = std::filesystem;
using test::FailureLoop;
using test::FsFault;
using test::FsOp;
using test::read_file;
using test::TempDir;

struct Case {
  FsFault fault;
  FsFault standing = {};
  bool may_succeed = false;  // the failure has a fallback: success is the right answer
};

std::string describe(const Case& c, int k) {
  return test::op_name(c.fault.op) + " #" + std::to_string(k) + " errno " + std::to_string(c.fault.err) +
         (c.standing.nth ? " (with every " + test::op_name(c.standing.op) + " failing)" : "");
}

// The faults a write meets on a real disk, one per row.
const std::vector<Case>& write_cases() {
  static const std::vector<Case> cases = {
      {{.op = FsOp::write, .err = ENOSPC}},
      {{.op = FsOp::write, .err = EIO}},
      {{.op = FsOp::sync, .err = EIO}},
      {{.op = FsOp::open, .err = ENOSPC}},
      // A failed close or status read of a folder or a check is no failure of the write;
      // the close of the written temporary is, and is answered as one.
      {{.op = FsOp::close, .err = EIO}, {}, true},
      {{.op = FsOp::stat, .err = EIO}, {}, true},
      {{.op = FsOp::rename, .err = EXDEV}},
      {{.op = FsOp::rename, .err = EEXIST}},
      {{.op = FsOp::rename, .err = EINVAL}, {}, true},  // no exclusive rename: link and unlink
      {{.op = FsOp::link, .err = EIO}, {.op = FsOp::rename, .nth = 1, .err = EINVAL, .and_after = true}},
      {{.op = FsOp::unlink, .err = EIO}, {.op = FsOp::rename, .nth = 1, .err = EINVAL, .and_after = true}},
      {{.op = FsOp::unlink, .err = EIO}},
  };
  return cases;
}

// Names in the folder other than `keep`.
std::set<std::string> others(const fs::path& folder, const std::string& keep) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != keep) out.insert(e.path().filename().native());
  return out;
}

class GuardFaults : public ::testing::Test {
 protected:
  void fresh() {
    fs::remove_all(tmp.path() / "root");
    auto r = writable_root(tmp.path() / "root");
    ASSERT_TRUE(r) << r.error().text;
    roots = *r;
    root = roots.roots.front();
  }
  TempDir tmp;
  WritableRoots roots;
  fs::path root;
  const std::string bytes = test::random_bytes(300'000, 7);
};

TEST_F(GuardFaults, AtomicWriteLeavesNothingOrTheWholeFileAndARerunCompletes) {
  for (const Case& c : write_cases()) {
    Result<fs::path> answer;
    int met = test::for_each_failure(
        c.fault,
        FailureLoop{
            .setup = [&] { fresh(); },
            .run = [&] { answer = write_atomic(roots, root / "t.jpg", std::string_view(bytes)); },
            .check =
                [&](int k, bool fired) {
                  SCOPED_TRACE(describe(c, k));
                  if (fired && !c.may_succeed) {
                    ASSERT_FALSE(answer) << "a failed write answered success";
                  }
                  if (!fired || answer) {
                    ASSERT_TRUE(answer) << answer.error().text;
                    EXPECT_EQ(read_file(root / "t.jpg"), bytes);
                  }
                  if (fs::exists(root / "t.jpg")) {
                    EXPECT_EQ(read_file(root / "t.jpg"), bytes) << "half-written";
                  }
                  auto left = others(root, "t.jpg");
                  // A failed write removes its temporary: nothing waits for a clean-up.
                  EXPECT_TRUE(left.empty()) << *left.begin();
                  // The next run clears a leftover temporary and writes again.
                  ASSERT_TRUE(remove_partial(roots, root / "t.jpg"));
                  auto rerun = write_atomic(roots, root / "t.jpg", std::string_view(bytes));
                  if (!answer) {
                    EXPECT_TRUE(rerun) << "rerun: " << rerun.error().text;
                  }
                  EXPECT_EQ(read_file(root / "t.jpg"), bytes);
                  EXPECT_TRUE(others(root, "t.jpg").empty());
                }},
        c.standing);
    if (c.fault.op == FsOp::write || c.fault.op == FsOp::sync || c.fault.op == FsOp::rename) {
      EXPECT_GT(met, 0) << describe(c, 0) << ": the fault was never reached";
    }
  }
}

TEST_F(GuardFaults, SharedWriteLeavesNothingOrTheWholeFileAndARerunCompletes) {
  for (const Case& c : write_cases()) {
    Result<fs::path> answer;
    test::for_each_failure(
        c.fault,
        FailureLoop{
            .setup = [&] { fresh(); },
            .run = [&] { answer = write_atomic_shared(roots, root / "s.bin", test::span_of(bytes)); },
            .check =
                [&](int k, bool fired) {
                  SCOPED_TRACE(describe(c, k));
                  if (fired && !c.may_succeed) {
                    ASSERT_FALSE(answer) << "a failed write answered success";
                  }
                  if (fs::exists(root / "s.bin")) {
                    EXPECT_EQ(read_file(root / "s.bin"), bytes) << "half-written";
                  }
                  // Whatever temporary is left, no writer holds it: the cleaner takes it.
                  ASSERT_TRUE(remove_stale_partials(roots, root));
                  EXPECT_TRUE(others(root, "s.bin").empty()) << *others(root, "s.bin").begin();
                  // A shared write of bytes already in place succeeds, so the rerun always does.
                  auto rerun = write_atomic_shared(roots, root / "s.bin", test::span_of(bytes));
                  EXPECT_TRUE(rerun) << "rerun: " << rerun.error().text;
                  EXPECT_TRUE(others(root, "s.bin").empty());
                  EXPECT_EQ(read_file(root / "s.bin"), bytes);
                }},
        c.standing);
  }
}

TEST_F(GuardFaults, NeverReplacingRenameMovesWhollyOrNotAtAll) {
  const std::vector<Case> cases = {
      {{.op = FsOp::rename, .err = EXDEV}},
      {{.op = FsOp::rename, .err = EEXIST}},
      {{.op = FsOp::rename, .err = EIO}},
      {{.op = FsOp::rename, .err = EINVAL}, {}, true},
      {{.op = FsOp::link, .err = EIO}, {.op = FsOp::rename, .nth = 1, .err = EINVAL, .and_after = true}},
      {{.op = FsOp::unlink, .err = EIO}, {.op = FsOp::rename, .nth = 1, .err = EINVAL, .and_after = true}},
  };
  for (const Case& c : cases) {
    Status answer;
    int met = test::for_each_failure(
        c.fault,
        FailureLoop{
            .setup =
                [&] {
                  fresh();
                  test::write_file(root / "from.jpg", bytes);
                },
            .run = [&] { answer = rename_no_replace(root / "from.jpg", root / "to.jpg"); },
            .check =
                [&](int k, bool fired) {
                  SCOPED_TRACE(describe(c, k));
                  if (fired && !c.may_succeed) {
                    ASSERT_FALSE(answer) << "a failed rename answered success";
                  }
                  // Exactly one of the names holds the file: moved, or not moved at all.
                  EXPECT_NE(fs::exists(root / "from.jpg"), fs::exists(root / "to.jpg"));
                  if (!answer) {
                    EXPECT_TRUE(fs::exists(root / "from.jpg")) << "an error answer for a move that happened";
                    auto rerun = rename_no_replace(root / "from.jpg", root / "to.jpg");
                    EXPECT_TRUE(rerun) << "rerun: " << rerun.error().text;
                  }
                  EXPECT_EQ(read_file(root / "to.jpg"), bytes);
                  EXPECT_FALSE(fs::exists(root / "from.jpg"));
                }},
        c.standing);
    EXPECT_GT(met, 0) << describe(c, 0) << ": the fault was never reached";
  }
}

}  // namespace
}  // namespace lu::guard
