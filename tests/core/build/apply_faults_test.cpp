// The build job under a failing disk: each call of the library's file work (the folders
// and markers it makes, the manifests it writes, the staging clean-up) fails in turn. A run
// that met the fault never ends done unless the call has a fallback, leaves nothing
// half-written, and a rerun without the fault ends done.
#include <gtest/gtest.h>

#include <memory>

#include "core/build/apply_build.hpp"
#include "core/build/apply_job.hpp"
#include "core/build/apply_run.hpp"
#include "core/store/marker.hpp"
#include "support/build_job.hpp"
#include "support/fault_fs.hpp"

namespace lu::apply {
namespace {
namespace fs = std::filesystem;
using test::FsFault;
using test::FsOp;

struct Finished : test::BuildDb {
  fs::path library = fs::weakly_canonical(dir / "out/Library");
  Finished() {
    fs::create_directories(dir / "out");
    set("library", library.string());
    for (int id = 1; id <= 3; ++id) {
      file(id, 10);
      copied(id, 10, true);
    }
    fs::create_directories(library / ".lumbra-staging.lu-scratch/aa.lu-scratch");
    test::write_file(library / ".lumbra-staging.lu-scratch/aa.lu-scratch/k.lu-scratch", "staged");
  }
  JobOutcome start() {
    std::atomic<bool> stop{false};
    return run_job({roots, db_path(), job}, [] { return std::chrono::steady_clock::now(); }, nullptr, stop);
  }
};

struct Case {
  FsFault fault;
  bool may_succeed = false;  // the failed call has a fallback
};

TEST(ApplyFaults, AFailedCallNeverEndsDoneAndARerunCompletes) {
  const Case cases[] = {
      {{.op = FsOp::open, .err = EIO}},  {{.op = FsOp::write, .err = ENOSPC}}, {{.op = FsOp::sync, .err = EIO}},
      {{.op = FsOp::mkdir, .err = EIO}, true},  // an existing folder passes its failed mkdir
      {{.op = FsOp::rename, .err = EXDEV}}, {{.op = FsOp::unlink, .err = EIO}},
      {{.op = FsOp::list, .err = EIO}},  {{.op = FsOp::stat, .err = EIO}, true}, {{.op = FsOp::close, .err = EIO}, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Finished> job;
    JobOutcome out;
    int met = test::for_each_failure(c.fault, {
        .setup = [&] { job = std::make_unique<Finished>(); },
        .run = [&] { out = job->start(); },
        .check = [&](int k, bool fired) {
          std::string what = test::op_name(c.fault.op) + " #" + std::to_string(k);
          if (fired && !c.may_succeed) {
            EXPECT_NE(out.end, JobOutcome::End::done) << what;
          }
          for (const auto& e : fs::recursive_directory_iterator(job->library)) {
            EXPECT_FALSE(e.path().native().ends_with(".partial")) << what << ": " << e.path();
          }
          EXPECT_EQ(job->conn.prepare("PRAGMA integrity_check")->query_text().value(), "ok") << what;
          JobOutcome again = job->start();
          EXPECT_EQ(again.end, JobOutcome::End::done) << what << ": " << again.message;
          EXPECT_TRUE(fs::is_regular_file(job->library / marker::kMarkerName)) << what;
          EXPECT_FALSE(fs::exists(job->library / ".lumbra-staging.lu-scratch")) << what;
        }});
    EXPECT_GT(met, 0) << test::op_name(c.fault.op) << " is never called";
  }
}

}  // namespace
}  // namespace lu::apply
