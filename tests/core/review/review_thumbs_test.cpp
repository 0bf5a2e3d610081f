// The pre-render's file order: classes in review order, groups riskiest first, keepers
// first, every file once.
#include "core/review/review_thumbs.hpp"

#include <gtest/gtest.h>

#include "support/media_rows.hpp"

namespace lu::review {
namespace {

struct Groups : test::JobDb {
  std::int64_t source = add_source("/photos");
  std::int64_t file(const std::string& name) { return test::add_media(*this, {.source = source, .rel = name}); }
  // Members are stored in the order given; `keeper` is marked wherever it stands.
  void group(std::int64_t id, const char* cls, std::int64_t keeper, const std::vector<std::int64_t>& members,
             double tile_max = 0) {
    conn.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) "
                 "VALUES (?1, ?2, ?3, ?4, 0, 0, 0)")
        ->bind_all(id, job, cls, keeper)
        .run()
        .value();
    for (auto m : members) {
      conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper, tile_max) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)")
          ->bind_all(id, job, m, m == keeper ? 1 : 0, m == keeper ? 0.0 : tile_max)
          .run()
          .value();
    }
  }
};

TEST(ThumbsFileIds, ReviewOrderKeepersFirstAndEachFileOnce) {
  Groups g;
  std::vector<std::int64_t> f{0};
  for (int i = 1; i <= 9; ++i) f.push_back(g.file("p" + std::to_string(i) + ".jpg"));
  g.group(10, "burst", f[1], {f[3], f[1]});               // keeper stored last, rendered first
  g.group(11, "burst", f[5], {f[5], f[6]}, 9.0);          // riskier: before group 10
  g.group(12, "lookalike", f[7], {f[3], f[7]});           // f3 keeps its place in the burst
  g.group(13, "resaved", f[8], {f[8], f[9]});             // resaved comes first of all
  g.group(14, "duplicate", f[2], {f[2], f[4]});           // proven copies get nothing ahead
  g.group(15, "screenshot", f[4], {f[4]});
  auto ids = thumbs_file_ids(g.conn, g.job);
  ASSERT_TRUE(ids) << ids.error().text;
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{f[8], f[9], f[5], f[6], f[1], f[3], f[7], f[4]}));

  // Another job's groups are not this job's.
  auto other = thumbs_file_ids(g.conn, g.job + 1);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

}  // namespace
}  // namespace lu::review
