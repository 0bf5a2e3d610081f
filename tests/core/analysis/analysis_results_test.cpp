// Groups read back with their members, and the sources looked at on disk once per call
// within a time budget.
#include "core/analysis/analysis_results.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/jobdb.hpp"

namespace lu::analysis {
namespace {

// Seeds one job with a folder source, a zip source, an asset of two files and two groups. Members
// initialise in declaration order, so zip_path must stay above zip, which registers it, and both
// rely on the directory the base has already made.
struct ResultsDb : test::JobDb {
  std::int64_t folder = add_source("/x");
  std::string zip_path = (dir.path() / "t.zip").native();
  std::int64_t zip = add_source(zip_path, "takeout_zip");
  ResultsDb() {
    std::ofstream(zip_path) << "PK";
    exec("INSERT INTO assets(id, job_id, kind, primary_file_id, rule, members) VALUES (50, 1, 'live_photo', 1, 'r', 2)");
    // Traced through the first test, this row yields all the expected flags: decode_ok 0 gives
    // truncated, the payload text gives a and b with the empty pieces and the ":12" dropped, a
    // latitude of 0.0 still counts as gps, and the name gives edited.
    file(1, folder, "a/IMG_1-edited.jpg", "", 50, "0", "NULL", "',,a:12,,b'", "0.0");
    // Shares asset 50 but gets no member row, so it can only show up through the other member's
    // asset_files.
    file(2, folder, "a/IMG_1.mov", "", 50, "1", "1", "NULL", "NULL");
    file(3, zip, "t.zip", "Takeout/b.jpg", std::nullopt, "NULL", "NULL", "NULL", "NULL");
    exec("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, keeper_reason, auto, files, bytes) "
         "VALUES (7, 1, 'resaved', 3, 'largest', 0, 1, 10), (8, 1, 'Resaved', 3, NULL, 0, 0, 0)");
    // The keeper is inserted second and has the higher file id, so finding it first proves that
    // is_keeper decides the order.
    exec("INSERT INTO analysis_members(group_id, job_id, file_id, asset_id, is_keeper, verdict, tile_max) "
         "VALUES (7, 1, 1, 50, 0, 'resaved', 2.5), (7, 1, 3, NULL, 1, NULL, NULL)");
    exec("INSERT INTO ledger(job_id, file_id, outcome) VALUES (1, 3, 'kept')");
  }
  // The last four arguments are pasted into the SQL as literals, which lets a caller pass NULL, a
  // number or a string with its own quotes; the others are bound.
  void file(int id, std::int64_t src, const char* rel, const char* entry, std::optional<std::int64_t> asset,
            const char* decode_ok, const char* eoi, const char* payload, const char* gps) {
    std::string sql = "INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext, asset_id, "
                      "decode_ok, ends_with_eoi, embedded_payload, gps_lat) VALUES (?1, ?2, ?3, ?4, ?5, 10, 0, 'photo', "
                      "'jpg', ?6, " + std::string(decode_ok) + ", " + eoi + ", " + payload + ", " + gps + ")";
    conn.prepare(sql)->bind_all(id, job, src, rel, entry, asset).run().value();
  }
  // Both groups come back from here, the one with the class Resaved included; it is group_members
  // that drops it.
  std::vector<GroupRow> rows() {
    auto st = conn.prepare(std::string(kGroupRowSelect) + " WHERE job_id=?1 ORDER BY id").value();
    st.bind(1, job);
    std::vector<GroupRow> out;
    while (st.step().value()) out.push_back(read_group_row(st).value());
    return out;
  }
};

TEST(AnalysisResults, MembersCarryTheirFactsKeeperFirst) {
  ResultsDb t;
  // The fixture's SQL writes job 1 literally, while rows() and file() use the job's real id.
  ASSERT_EQ(t.job, 1);
  SourceRoots roots;
  auto groups = group_members(t.conn, t.rows(), roots);
  ASSERT_TRUE(groups.has_value()) << groups.error().text;
  ASSERT_EQ(groups->size(), 1u) << "the row whose class word is Resaved is left out";
  const auto& g = (*groups)[0];
  ASSERT_EQ(g.members.size(), 2u);
  const auto& keeper = g.members[0];
  EXPECT_EQ(keeper.file_id, 3);
  // The source path already ends in t.zip and so does rel_path, so the base has to be the
  // containing folder, or the name would appear twice.
  EXPECT_EQ(keeper.path, (t.dir.path() / "t.zip!Takeout/b.jpg").native()) << "a zip source hangs below its folder";
  EXPECT_EQ(keeper.keeper_reason, "largest");
  EXPECT_EQ(keeper.outcome, "kept");
  EXPECT_TRUE(keeper.flags.empty());
  const auto& other = g.members[1];
  EXPECT_EQ(other.path, "/x/a/IMG_1-edited.jpg");
  EXPECT_EQ(other.flags, (std::vector<std::string>{"truncated", "a", "b", "gps", "edited"}));
  EXPECT_EQ(other.asset_kind, "live_photo");
  EXPECT_EQ(other.asset_files, std::vector<std::string>{"/x/a/IMG_1.mov"});
  EXPECT_EQ(other.verdict, AnalysisClass::resaved);
  EXPECT_EQ(other.keeper_reason, std::nullopt);
  EXPECT_EQ(other.outcome, std::nullopt);
  EXPECT_EQ(roots.checks(), 2u) << "each source is looked at once, however many files it holds";
}

TEST(AnalysisResults, ASlowSourceDiskDoesNotStallTheListing) {
  ResultsDb t;
  // Shared ownership keeps the counter alive for a check that is still sleeping after
  // group_members has returned.
  auto calls = std::make_shared<std::atomic<int>>(0);
  SourceRoots roots(
      [calls](const std::string&) {
        ++*calls;
        std::this_thread::sleep_for(std::chrono::seconds(2));  // an unplugged or sleeping disk
        return false;
      },
      std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  auto groups = group_members(t.conn, t.rows(), roots);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(groups.has_value());
  // The limit sits between the 100 ms budget and the 2 s sleep, so waiting for even one check to
  // finish would fail here.
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(roots.checks(), 1u) << "once the budget is spent no further check is started";
  // Past the budget the kind decides: the zip source still hangs below its folder.
  EXPECT_EQ((*groups)[0].members[0].path, (t.dir.path() / "t.zip!Takeout/b.jpg").native());
  EXPECT_EQ((*groups)[0].members[1].path, "/x/a/IMG_1-edited.jpg");
}

TEST(AnalysisResults, AWronglyTypedColumnFailsTheWholeCall) {
  ResultsDb t;
  // One bad value in one member must fail the call, not just drop that member.
  t.exec("UPDATE files SET width=-1 WHERE id=1");
  SourceRoots roots;
  EXPECT_FALSE(group_members(t.conn, t.rows(), roots).has_value());
  t.exec("UPDATE analysis_groups SET files='many' WHERE id=7");
  // Reads the row directly, because rows() calls value() on the result and could not report a
  // refusal.
  auto st = t.conn.prepare(std::string(kGroupRowSelect) + " WHERE id=7").value();
  ASSERT_TRUE(st.step().value());
  EXPECT_FALSE(read_group_row(st).has_value());
}

}  // namespace
}  // namespace lu::analysis
