// Which assets the build sets aside: only what a decision sets aside, no group keeps,
// the ledger calls kept or set_aside and nothing else names as its original.
#include "core/review/review_set_aside.hpp"

#include <gtest/gtest.h>

#include "core/review/review.hpp"
#include "support/jobdb.hpp"

namespace lu::review {
namespace {

struct AsideDb : test::JobDb {
  std::int64_t source = add_source("/photos");
  // Files 1..12, each with the ledger outcome "kept"; files 10 and 11 share file 3's asset.
  AsideDb() {
    for (int id = 1; id <= 12; ++id) {
      std::optional<std::int64_t> asset = (id == 3 || id == 10 || id == 11) ? std::optional<std::int64_t>(100) : std::nullopt;
      conn.prepare("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, asset_id) "
                   "VALUES (?1,?2,?3,?4,1,0,'photo','jpg',?5)")
          ->bind_all(id, job, source, std::to_string(id) + ".jpg", asset)
          .run()
          .value();
      ledger(id, "kept");
    }
  }
  void ledger(std::int64_t file, const char* outcome, std::optional<std::int64_t> target = std::nullopt) {
    conn.prepare("INSERT OR REPLACE INTO ledger(job_id, file_id, outcome, target_file_id) VALUES (?1,?2,?3,?4)")
        ->bind_all(job, file, outcome, target)
        .run()
        .value();
  }
  void group(std::int64_t id, const char* cls, std::optional<std::int64_t> keeper, std::vector<std::int64_t> members,
             bool is_auto = false) {
    conn.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) "
                 "VALUES (?1,?2,?3,?4,?5,0,0)")
        ->bind_all(id, job, cls, keeper, is_auto ? 1 : 0)
        .run()
        .value();
    for (auto m : members)
      conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1,?2,?3,?4)")
          ->bind_all(id, job, m, keeper == m ? 1 : 0)
          .run()
          .value();
  }
  void decide(std::int64_t group, std::optional<std::int64_t> keeper, std::vector<std::int64_t> saved = {}) {
    store_decision(conn, job, Decision{group, keeper, std::move(saved)}).value();
  }
  std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> listed() {
    auto list = set_aside_files(conn, job);
    if (!list) throw std::runtime_error(list.error().text);
    std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> out;
    for (auto& a : *list) out.emplace_back(a.primary_file_id, a.files);
    return out;
  }
};

using Listed = std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>;

TEST(ReviewSetAside, OnlyWhatADecisionSetsAsideAndNoGroupKeepsIsListed) {
  AsideDb t;
  t.group(1, "lookalike", 1, {1, 2, 4});
  t.group(2, "screenshot", std::nullopt, {5, 6});
  t.group(3, "duplicate", 7, {7, 8}, true);
  EXPECT_EQ(t.listed(), Listed{}) << "no decisions";
  t.decide(1, 1, {2});  // keeper 1, 2 saved, 4 neither
  t.decide(2, std::nullopt);
  t.decide(3, 7);  // proven copies never contribute, decided or not
  EXPECT_EQ(t.listed(), (Listed{{4, {4}}, {5, {5}}, {6, {6}}}));
}

TEST(ReviewSetAside, AFileInTwoGroupsLeavesOnlyWhenBothDecisionsSetItAside) {
  AsideDb t;
  t.group(1, "burst", 1, {1, 9});
  t.group(2, "burst", 2, {2, 9});
  t.decide(1, 1);
  EXPECT_EQ(t.listed(), Listed{}) << "group 2 undecided keeps 9";
  t.decide(2, 2, {9});
  EXPECT_EQ(t.listed(), Listed{}) << "group 2 saves 9";
  t.decide(2, 2);
  EXPECT_EQ(t.listed(), (Listed{{9, {9}}}));
}

TEST(ReviewSetAside, TheLedgerKeepsAssetsThatAreOriginalsOrNotKept) {
  AsideDb t;
  t.group(1, "resaved", 1, {1, 3, 4, 5, 12});
  t.decide(1, 1);
  t.ledger(4, "duplicate_of", 1);   // its own outcome is no longer kept
  t.ledger(6, "merged_into", 5);    // another file was merged into 5
  t.ledger(12, "set_aside");
  EXPECT_EQ(t.listed(), (Listed{{3, {3, 10, 11}}, {12, {12}}}));
  t.ledger(2, "duplicate_of", 11);  // now a file of 3's asset is an original
  EXPECT_EQ(t.listed(), (Listed{{12, {12}}}));
  t.exec("DELETE FROM ledger WHERE file_id=12");  // no ledger row: stays
  EXPECT_EQ(t.listed(), Listed{});
}

TEST(ReviewSetAside, ASavedListThatIsNoJsonArraySavesNothing) {
  AsideDb t;
  t.group(1, "burst", 1, {1, 2});
  t.decide(1, 1, {2});
  t.exec("UPDATE review_decisions SET saved_file_ids='[2'");
  EXPECT_EQ(t.listed(), (Listed{{2, {2}}}));
  auto decisions = read_decisions(t.conn, t.job).value();
  EXPECT_TRUE(decisions.at(1).saved_file_ids.empty());
}

}  // namespace
}  // namespace lu::review
