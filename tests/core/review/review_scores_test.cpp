// The kept review scores: served again across writes of decisions, scored again after
// any other change, whichever connection made it. A fault here shows as stale scores
// (a group in the wrong place after a change) or as a class scored again at every page.
#include "core/review/review_scores.hpp"

#include <gtest/gtest.h>

#include "core/review/review_page.hpp"
#include "core/review/review_rules.hpp"
#include "support/review_job.hpp"

namespace lu::review {
namespace {

using test::ReviewJob;
using Scores = std::shared_ptr<const std::vector<GroupRisk>>;
constexpr auto kBurst = analysis::AnalysisClass::burst;

Scores scores(sqlite::Connection& conn, std::int64_t job, analysis::AnalysisClass cls = kBurst) {
  auto s = class_scores(conn, job, cls);
  if (!s) throw std::runtime_error(s.error().text);
  return *s;
}

std::vector<std::int64_t> order(const Scores& s) {
  std::vector<std::int64_t> ids;
  for (const auto& g : *s) ids.push_back(g.group_id);
  return ids;
}

// Two burst groups of equal risk (10 before 11) and one look-alike group.
struct TwoBursts : ReviewJob {
  TwoBursts() {
    group(10, "burst", 1, {1, 2});
    group(11, "burst", 3, {3, 4});
    group(12, "lookalike", 5, {5, 6});
  }
};

TEST(ReviewScores, DecisionWritesKeepTheScoresAndThePageShowsTheDecisionAtOnce) {
  TwoBursts t;
  const Scores kept = scores(t.conn, t.job);
  EXPECT_EQ(order(kept), (std::vector<std::int64_t>{10, 11}));
  EXPECT_EQ(scores(t.conn, t.job), kept) << "nothing changed";

  ASSERT_EQ(save_decision(t.conn, t.job, {11, 3, {4}}).value(), std::nullopt);
  EXPECT_EQ(scores(t.conn, t.job), kept) << "after a save";
  analysis::SourceRoots roots;
  auto page = gather_review_page(t.conn, t.job, kBurst, 0, 10, roots).value();
  ASSERT_EQ(page.size(), 2u);
  ASSERT_TRUE(page[1].decision) << "the decision is read fresh, not kept with the scores";
  EXPECT_EQ(page[1].decision->saved_file_ids, std::vector<std::int64_t>{4});

  ASSERT_EQ(save_decision(t.conn, t.job, {99, 1, {}}).value(), "no group 99");
  EXPECT_EQ(scores(t.conn, t.job), kept) << "after a refused save";
  ASSERT_EQ(clear_decision(t.conn, t.job, 11).value(), std::nullopt);
  EXPECT_EQ(scores(t.conn, t.job), kept) << "after a clear";
  ASSERT_EQ(apply_class_rule(t.conn, t.job, kBurst).value(), 2);
  EXPECT_EQ(scores(t.conn, t.job), kept) << "after a class-wide write";
  EXPECT_EQ(gather_review_page(t.conn, t.job, kBurst, 0, 10, roots).value()[0].decision->keeper_file_id, 1);

  EXPECT_EQ(order(scores(t.conn, t.job, analysis::AnalysisClass::lookalike)), std::vector<std::int64_t>{12});
  EXPECT_EQ(order(scores(t.conn, t.job + 1)), std::vector<std::int64_t>{}) << "another job's scores";
}

TEST(ReviewScores, ScoresFollowChangesFromEitherConnection) {
  TwoBursts t;
  const Scores first = scores(t.conn, t.job);
  auto other = t.reopen();
  other.exec("UPDATE analysis_members SET tile_max=20 WHERE group_id=11 AND file_id=4").value();
  db::bump_job_revision(other, t.job).value();  // as the analysis save does with its rows
  EXPECT_EQ(order(scores(t.conn, t.job)), (std::vector<std::int64_t>{11, 10})) << "another connection's commit";
  ASSERT_EQ(save_decision(t.conn, t.job, {11, 3, {}}).value(), std::nullopt);
  t.run("UPDATE files SET decode_ok=0 WHERE id=2 AND job_id=?1");
  db::bump_job_revision(t.conn, t.job).value();  // as a rescan does
  const Scores changed = scores(t.conn, t.job);
  EXPECT_EQ(order(changed), (std::vector<std::int64_t>{10, 11})) << "a change on the same connection";
  EXPECT_EQ((*changed)[0].risk, 1000.0);
}

// The entry follows a decision write only when it was current before it: an entry made
// stale by an earlier change must not be revived by the write's count.
TEST(ReviewScores, ADecisionWriteDoesNotReviveScoresThatWereAlreadyStale) {
  TwoBursts t;
  EXPECT_EQ(order(scores(t.conn, t.job)), (std::vector<std::int64_t>{10, 11}));
  t.run("UPDATE analysis_members SET tile_max=20 WHERE group_id=11 AND file_id=4");
  db::bump_job_revision(t.conn, t.job).value();  // as the analysis save does
  ASSERT_EQ(save_decision(t.conn, t.job, {10, 1, {}}).value(), std::nullopt);
  EXPECT_EQ(order(scores(t.conn, t.job)), (std::vector<std::int64_t>{11, 10}));
}

// The counters the entry is keyed on belong to one connection and start again in a new
// one: a connection opened after another was closed must not be served its scores.
TEST(ReviewScores, AReopenedConnectionIsNotServedTheClosedOnesScores) {
  TwoBursts t;
  {
    auto first = t.reopen();
    EXPECT_EQ(order(scores(first, t.job)), (std::vector<std::int64_t>{10, 11}));
  }
  t.run("UPDATE analysis_members SET tile_max=20 WHERE group_id=11 AND file_id=4");
  auto second = t.reopen();
  EXPECT_EQ(order(scores(second, t.job)), (std::vector<std::int64_t>{11, 10}));
}

}  // namespace
}  // namespace lu::review
