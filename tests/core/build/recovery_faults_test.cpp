// The recovery phase under a failing disk: each call of its file work (the folders it
// makes, the copies it places, the reads of the sources and of copies an earlier run
// left) fails in turn. A phase that met the fault never succeeds unless the call has a
// fallback, leaves nothing half-written, and the phase run again without the fault
// succeeds with exactly one copy of every file, at its first name.
#include <gtest/gtest.h>

#include <memory>

#include "core/build/apply_run.hpp"
#include "core/build/apply_start.hpp"
#include "core/build/recovery_run.hpp"
#include "core/store/hashio.hpp"
#include "support/build_job.hpp"
#include "support/fault_fs.hpp"

namespace lu::recovery {
namespace {
namespace fs = std::filesystem;
using test::FsFault;
using test::FsOp;

// Two set-aside photos and a merged original still to place; the kept file is done.
struct Aside : test::BuildDb {
  fs::path library = fs::weakly_canonical(dir / "out/Library");
  guard::WritableRoots library_roots;
  Aside() {
    fs::create_directories(library);
    library_roots = guard::library_writable_roots(library).value();
    set("library", library.string());
    file(1, 10);
    copied(1, 10, true);
    apply::create_run(conn, job, library.string()).value();
    put(2, "a/one.jpg", "set aside one", "kept");
    put(3, "a/two.jpg", std::string(70'000, 't'), "kept");
    put(4, "b/orig.jpg", "merged original", "merged_into", 1);
    for (std::int64_t id : {2, 3}) {
      conn.prepare("INSERT INTO apply_set_aside(file_id, job_id, primary_file_id) VALUES (?1,?2,?1)")
          ->bind_all(id, job)
          .run()
          .value();
    }
  }
  void put(std::int64_t id, const std::string& rel, const std::string& bytes, const std::string& outcome,
           std::optional<std::int64_t> target = std::nullopt) {
    test::write_file(dir / "photos" / rel, bytes);
    conn.prepare(
            "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, blake3)"
            " VALUES (?1,?2,?3,?4,?5,0,'photo','jpg',?6)")
        ->bind_all(id, job, source, rel, bytes.size(),
                   hashio::hash_file_uncached(dir / "photos" / rel, false).value().blake3)
        .run()
        .value();
    ledger(id, outcome, target);
  }
  // The recovery phase alone, over what is still to place, as the build runs it.
  Status phase() {
    apply::ApplyTracker tracker([] { return std::chrono::steady_clock::now(); }, [](const apply::ApplyProgress&, bool) {},
                                0, 0, 0);
    std::atomic<bool> stop{false};
    apply::BuildContext ctx{.conn = conn, .job_id = job, .roots = library_roots, .library = library, .tracker = tracker,
                            .stop = stop};
    ctx.recovery = apply::pending_set_aside(conn, job).value();
    auto merged = apply::pending_merged(conn, job).value();
    ctx.recovery.insert(ctx.recovery.end(), merged.begin(), merged.end());
    return run_phase(ctx);
  }
};

struct Case {
  FsFault fault;
  bool may_succeed = false;  // the failed call has a fallback
};

TEST(RecoveryFaults, AFailedCallNeverEndsDoneAndARerunPlacesEachFileOnce) {
  const Case cases[] = {
      {{.op = FsOp::open, .err = EIO}},
      {{.op = FsOp::read, .err = EIO}},
      {{.op = FsOp::write, .err = ENOSPC}},
      {{.op = FsOp::sync, .err = EIO}},
      {{.op = FsOp::mkdir, .err = EIO}, true},  // an existing folder passes its failed mkdir
      {{.op = FsOp::rename, .err = EXDEV}},
      {{.op = FsOp::stat, .err = EIO}, true},
      {{.op = FsOp::close, .err = EIO}, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Aside> job;
    Status out;
    int met = test::for_each_failure(c.fault, {
        .setup = [&] { job = std::make_unique<Aside>(); },
        .run = [&] { out = job->phase(); },
        .check = [&](int k, bool fired) {
          std::string what = test::op_name(c.fault.op) + " #" + std::to_string(k);
          if (fired && !c.may_succeed) {
            EXPECT_FALSE(out) << what;
          }
          EXPECT_EQ(job->conn.prepare("PRAGMA integrity_check")->query_text().value(), "ok") << what;
          Status again = job->phase();
          ASSERT_TRUE(again) << what << ": " << again.error().text;
          std::size_t copies = 0;
          for (const auto& e : fs::recursive_directory_iterator(job->library / "_Recovery")) {
            EXPECT_FALSE(e.path().native().ends_with(".partial")) << what << ": " << e.path();
            EXPECT_EQ(e.path().filename().string().find(" ("), std::string::npos) << what << ": " << e.path();
            if (e.is_regular_file() && e.path().extension() == ".jpg") ++copies;
          }
          EXPECT_EQ(copies, 3u) << what;
          EXPECT_EQ(test::read_file(job->library / "_Recovery/photos/a/two.jpg"), std::string(70'000, 't')) << what;
          EXPECT_EQ(job->count("SELECT count(*) FROM ledger WHERE outcome='set_aside'"), 2) << what;
          EXPECT_EQ(job->count("SELECT count(*) FROM ledger WHERE outcome='merged_into'"), 1) << what;
        }});
    EXPECT_GT(met, 0) << test::op_name(c.fault.op) << " is never called";
  }
}

}  // namespace
}  // namespace lu::recovery
