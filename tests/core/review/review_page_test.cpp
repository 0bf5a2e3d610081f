// One page of a class's review groups: the order, the page's bounds, the extras of each
// member, the decisions, and sources looked at on disk once and within the budget.
#include "core/review/review_page.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/review/review_rules.hpp"
#include "support/review_job.hpp"

namespace lu::review {
namespace {

using test::ReviewJob;

// Asks for pages of review groups and checks their order, their size and the details attached to
// each member. Groups and files come from ReviewJob, and single columns are then changed with SQL
// to raise a risk or fill in a camera. A page call also takes a SourceRoots object, which decides
// whether a source is reachable on disk. The later tests give it their own check function, so they
// can count the looks at the disk or make them slow.
std::vector<std::int64_t> ids_of(const std::vector<ReviewGroup>& page) {
  std::vector<std::int64_t> ids;
  for (const auto& g : page) ids.push_back(g.group.id);
  return ids;
}

std::vector<std::int64_t> page_ids(ReviewJob& t, const char* cls, std::uint64_t offset, std::uint64_t limit) {
  analysis::SourceRoots roots;
  auto page = gather_review_page(t.conn, t.job, *analysis::class_from_str(cls), offset, limit, roots);
  // Throws because gtest's ASSERT macros cannot be used in a function that returns a value.
  if (!page) throw std::runtime_error(page.error().text);
  return ids_of(*page);
}

// Group 12 leads through its large difference. Groups 10 and 11 both have risk 0 and follow by id.
TEST(ReviewPage, RiskiestFirstWithEachMembersExtrasAndTheDecision) {
  ReviewJob t;
  t.group(10, "burst", 1, {1, 2});
  t.group(11, "burst", 3, {3, 4});
  t.group(12, "burst", 5, {5, 6});
  t.group(13, "lookalike", 7, {7, 8});
  t.run("UPDATE analysis_members SET tile_max=9, mean_diff=1.5 WHERE group_id=12 AND file_id=6");
  // A latitude of 0.0 is a real position on the equator, so it must count as present and not be
  // taken for a missing value.
  t.run("UPDATE files SET make='Canon', model='Canon EOS', gps_lat=0.0 WHERE id=2 AND job_id=?1");
  // Sixteen known characters followed by 48 zeros give the 64 characters of a full hash, of which
  // the thumbnail key takes the first 16.
  t.run("UPDATE files SET blake3='3fa94c01d2e8b7a6' || substr(hex(zeroblob(24)), 1, 48) WHERE id=2 AND job_id=?1");
  // Without a hash the key is built from light_key: the letter u and its first 15 characters,
  // again 16 in all.
  t.run("UPDATE files SET blake3=NULL, light_key='t0123456789abcdef0' WHERE id=1 AND job_id=?1");
  struct Case {
    std::uint64_t offset, limit;
    std::vector<std::int64_t> ids;
  };
  // An offset at or past the end and a limit of 0 both give an empty page, not an error.
  for (const auto& c : std::vector<Case>{{0, 10, {12, 10, 11}}, {1, 1, {10}}, {3, 10, {}}, {0, 0, {}}, {9, 0, {}}}) {
    EXPECT_EQ(page_ids(t, "burst", c.offset, c.limit), c.ids) << c.offset << " " << c.limit;
  }
  // An empty optional inside the result means that no rule refused the decision.
  ASSERT_EQ(save_decision(t.conn, t.job, {10, 2, {1}}).value(), std::nullopt);
  analysis::SourceRoots roots;
  auto page = gather_review_page(t.conn, t.job, analysis::AnalysisClass::burst, 0, 2, roots).value();
  ASSERT_EQ(page.size(), 2u);
  // Tile 9, four times the mean of 1.5 and 100 for a large difference make 115.
  EXPECT_EQ(page[0].risk, 9 + 4 * 1.5 + 100);
  EXPECT_EQ(page[0].risk_reasons, std::vector<std::string>{"large_diff"});
  EXPECT_EQ(page[0].decision, std::nullopt);
  const ReviewGroup& decided = page[1];
  // One member has a camera and the other has none. That counts as a single camera, so no risk is
  // added.
  EXPECT_EQ(decided.risk, 0);
  ASSERT_TRUE(decided.decision);
  EXPECT_EQ(decided.decision->keeper_file_id, 2);
  EXPECT_EQ(decided.decision->saved_file_ids, std::vector<std::int64_t>{1});
  // Extras run parallel to the members, so index 1 in one list speaks of index 1 in the other.
  ASSERT_EQ(decided.extras.size(), decided.group.members.size());
  ASSERT_EQ(decided.group.members[1].file_id, 2);
  const ReviewMemberExtra& canon = decided.extras[1];
  EXPECT_EQ(canon.source_label, "photos");
  EXPECT_EQ(canon.camera, "Canon EOS");
  EXPECT_TRUE(canon.has_gps);
  EXPECT_EQ(canon.thumb_key, "3fa94c01d2e8b7a6");  // what the thumbnail's address carries
  EXPECT_EQ(decided.extras[0].camera, std::nullopt);
  EXPECT_FALSE(decided.extras[0].has_gps);
  EXPECT_EQ(decided.extras[0].thumb_key, "ut0123456789abcd");
  ASSERT_EQ(clear_decision(t.conn, t.job, 10).value(), std::nullopt);
  EXPECT_EQ(gather_review_page(t.conn, t.job, analysis::AnalysisClass::burst, 1, 1, roots).value()[0].decision,
            std::nullopt);
}

TEST(ReviewPage, PagesHoldAtMost500Groups) {
  ReviewJob t;
  auto g = t.conn.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) "
                          "VALUES (?1, ?2, 'resaved', 1, 0, 0, 0)").value();
  auto m = t.conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1, ?2, 1, 1)")
               .value();
  // 600 groups are more than one page may hold. The groups share file 1 as their sole member,
  // which keeps the setup small.
  for (int id = 1000; id < 1600; ++id) {
    g.bind_all(id, t.job).run().value();
    m.bind_all(id, t.job).run().value();
  }
  EXPECT_EQ(page_ids(t, "resaved", 0, 1000).size(), std::size_t{kReviewPageMax});
  // Starting at 550 leaves 50 of the 600, so the cap limits the length of a page and not how far
  // one can reach.
  EXPECT_EQ(page_ids(t, "resaved", 550, 1000).size(), 50u);
}

TEST(ReviewPage, ALabellessSourceAndASlowDiskStillGiveThePage) {
  ReviewJob t;
  // The path "/" has no last part to serve as a label, so the label falls back to the word
  // "source".
  t.run("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/')");
  t.run("UPDATE files SET source_id=(SELECT max(id) FROM sources) WHERE id=2 AND job_id=?1");
  t.group(10, "burst", 1, {1, 2, 3, 4});
  // The counter is shared by ownership and not by reference, because a two-second check may still
  // be running after the page has come back.
  auto checks = std::make_shared<std::atomic<int>>(0);
  analysis::SourceRoots roots(
      [checks](const std::string&) {
        ++*checks;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return false;
      },
      std::chrono::milliseconds(50));
  // Two sources at two seconds each would take four seconds. With a budget of 50 ms the page must
  // come back within one second, before even the first check has finished.
  auto start = std::chrono::steady_clock::now();
  auto page = gather_review_page(t.conn, t.job, analysis::AnalysisClass::burst, 0, 10, roots);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  ASSERT_TRUE(page.has_value()) << page.error().text;
  EXPECT_EQ(checks->load(), 1) << "one check, then the budget is spent";
  ASSERT_EQ((*page)[0].extras.size(), 4u);
  EXPECT_EQ((*page)[0].extras[1].source_label, "source");
  EXPECT_EQ((*page)[0].extras[0].source_label, "photos");
}

TEST(ReviewPage, LooksAtEachSourceOnceWhateverItsFiles) {
  ReviewJob t;
  t.group(10, "burst", 1, {1, 2, 3, 4});
  t.group(11, "burst", 5, {5, 6, 7, 8, 9});
  auto checks = std::make_shared<std::atomic<int>>(0);
  // This check answers truthfully and quickly, so a low count cannot be the effect of a spent
  // budget as in the test before.
  analysis::SourceRoots roots([checks](const std::string& p) {
    ++*checks;
    return analysis::is_regular_file(p);
  });
  auto page = gather_review_page(t.conn, t.job, analysis::AnalysisClass::burst, 0, 10, roots);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), 2u);
  EXPECT_EQ(checks->load(), 1) << "nine files of one source, for paths and labels alike";
}

}  // namespace
}  // namespace lu::review
