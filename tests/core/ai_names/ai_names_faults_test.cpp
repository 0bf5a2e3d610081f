// The naming run on a failing disk: each file-system call of one run (the thumbnail it
// renders and stores, the tool's private folder, the executable's checks) fails in turn.
// The run always ends with its record, writes a suggestion only for an answer it got,
// leaves no private folder behind, and a rerun names the event as a run that never failed.
#include <gtest/gtest.h>

#include <memory>

#include "support/fault_fs.hpp"
#include "support/naming_job.hpp"

namespace lu::ai_names {
namespace {

namespace fs = std::filesystem;
using test::FsFault;
using test::FsOp;

TEST(AiNamesFaults, EveryFailingCallOfARunIsAnsweredAndARerunNamesTheEvent) {
  const FsFault faults[] = {
      {.op = FsOp::mkdir, .err = ENOSPC}, {.op = FsOp::open, .err = EMFILE}, {.op = FsOp::write, .err = ENOSPC},
      {.op = FsOp::sync, .err = EIO},     {.op = FsOp::rename, .err = EIO},  {.op = FsOp::stat, .err = EIO},
      {.op = FsOp::unlink, .err = EIO},   {.op = FsOp::list, .err = EIO},
  };
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old_tmpdir ? std::optional<std::string>(old_tmpdir) : std::nullopt;
  // The run's private folders go to the job's own "tmp" while it runs; the tests' own
  // temporary folders keep the usual place.
  auto in_job_tmp = [&saved](test::NamingJob& job, const auto& body) {
    ::setenv("TMPDIR", (job.db.dir / "tmp").c_str(), 1);
    body();
    if (saved) {
      ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  };
  for (const FsFault& fault : faults) {
    std::unique_ptr<test::NamingJob> job;
    std::optional<Result<AiNamesDone>> done;
    test::FailureLoop loop;
    loop.setup = [&] {
      job = std::make_unique<test::NamingJob>();
      const std::int64_t ev = job->add_event("c:1", "2020-01-01 00:00:00");
      job->put(job->add_photo(test::smooth_rgb(64, 48, 3)), ev);
      job->answer_what("Picnic");
      fs::create_directories(job->db.dir / "tmp");
    };
    loop.run = [&] { in_job_tmp(*job, [&] { done = job->run(); }); };
    loop.check = [&](int k, bool fired) {
      SCOPED_TRACE(test::op_name(fault.op) + " #" + std::to_string(k) + (fired ? "" : " (not met)"));
      ASSERT_TRUE(*done) << (*done).error().text;
      const AiNamesDone& d = **done;
      EXPECT_EQ(d.total, 1u);
      EXPECT_EQ(d.suggested + d.failed + d.skipped + (d.stopped ? 1 : 0), 1u);
      EXPECT_EQ(job->db.scalar("SELECT count(*) FROM ai_name_suggestions"), static_cast<std::int64_t>(d.suggested));
      EXPECT_EQ(job->db.scalar("SELECT count(*) FROM ai_name_cache"), static_cast<std::int64_t>(d.suggested));
      if (fault.op != FsOp::unlink && fault.op != FsOp::list && fault.op != FsOp::open) {
        EXPECT_TRUE(fs::is_empty(job->db.dir / "tmp"));
      }
      std::optional<Result<AiNamesDone>> again;
      in_job_tmp(*job, [&] { again = job->run(); });
      ASSERT_TRUE(*again);
      EXPECT_EQ((*again)->suggested + (*again)->cached, 1u);
    };
    EXPECT_GT(test::for_each_failure(fault, loop), 0) << test::op_name(fault.op);
  }
}

}  // namespace
}  // namespace lu::ai_names
