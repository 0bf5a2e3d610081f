// The backup's copy on a failing disk: each call of a create run (opens, reads, writes,
// syncs, renames, folders, status, removals) fails in turn. A run that met a fault never
// answers an "ok" record, a file under its final name in the backup holds exactly the
// library's bytes, and a rerun on a sound disk ends as a run that never failed, with no
// temporary left.
#include <gtest/gtest.h>

#include "core/proof/backup_copy.hpp"
#include "core/store/settings.hpp"
#include "support/fault_fs.hpp"
#include "support/library_rows.hpp"
#include "support/tmpfs_disk.hpp"

namespace lu::backup {
namespace {
namespace fs = std::filesystem;
using test::FailureLoop;
using test::FsFault;
using test::FsOp;

struct Case {
  FsFault fault;
  bool may_succeed = false;  // a tolerated failure: an ok record is right
};

TEST(BackupFaults, AFailingDiskNeverLeavesACutCopyAndARerunCompletes) {
  test::LibraryRows lib;
  test::TmpfsDisk disk(lib.dir / "disk");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  lib.put(1, "2024/a.jpg", test::random_bytes(70'000, 1));
  lib.put(2, "2024/b.jpg", test::random_bytes(300'000, 2));
  lib.put(3, "2025/c.jpg", "small");
  lib.write().value();
  settings::set(lib.conn, lib.job, "library", lib.library.string()).value();
  const fs::path target = disk / "Backup";
  auto run = [&] {
    RunInputs in{.job_id = lib.job, .path = target.string()};
    return run_backup(lib.conn, in);
  };

  const Case cases[] = {
      {{.op = FsOp::write, .err = ENOSPC}},
      {{.op = FsOp::write, .err = ENOSPC, .fill = true}},
      {{.op = FsOp::sync, .err = EIO}},
      {{.op = FsOp::open, .err = EACCES}},
      {{.op = FsOp::read, .err = EIO}},
      {{.op = FsOp::read, .short_read = true}, true},
      {{.op = FsOp::rename, .err = EXDEV}},
      // A folder made already is fine whatever its mkdir answered.
      {{.op = FsOp::mkdir, .err = ENOSPC}, true},
      {{.op = FsOp::close, .err = EIO}, true},
      {{.op = FsOp::unlink, .err = EIO}, true},
      // Most looks are probes whose failure passes (a size that adds 0, a device that is
      // unknown); whatever they answer, no cut copy may stand under a final name.
      {{.op = FsOp::stat, .err = EIO}, true},
  };
  for (const Case& c : cases) {
    Result<BackupRecord> out;
    test::for_each_failure(
        c.fault,
        FailureLoop{.setup = [&] { fs::remove_all(target); },
                    .run = [&] { out = run(); },
                    .check =
                        [&](int k, bool fired) {
                          SCOPED_TRACE(test::op_name(c.fault.op) + " #" + std::to_string(k));
                          if (fired && !c.may_succeed) {
                            EXPECT_TRUE(!out || out->result != BackupResult::ok) << "a run that met a fault answered ok";
                          }
                          // Whatever stands under a final name is the library's file.
                          if (fs::exists(target)) {
                            for (const auto& e : fs::recursive_directory_iterator(target)) {
                              if (!e.is_regular_file() || e.path().filename().string().ends_with(".partial") ||
                                  e.path().filename() == ".lumbra-library")
                                continue;
                              fs::path rel = fs::relative(e.path(), target);
                              EXPECT_EQ(test::read_file(e.path()), test::read_file(lib.library / rel)) << rel;
                            }
                          }
                          auto again = run();
                          ASSERT_TRUE(again) << again.error().text;
                          EXPECT_EQ(again->result, BackupResult::ok) << (again->detail.empty() ? "" : again->detail[0]);
                          EXPECT_EQ(again->ok_files, again->files);
                          for (std::string_view name : kProofFiles)
                            EXPECT_EQ(test::read_file(target / name), test::read_file(lib.library / name));
                          for (const auto& e : fs::recursive_directory_iterator(target))
                            EXPECT_FALSE(e.path().filename().string().ends_with(".partial")) << e.path();
                        }});
  }
}

}  // namespace
}  // namespace lu::backup
