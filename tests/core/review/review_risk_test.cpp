// Risk scores, reasons, camera texts and the review order of a class's groups.
#include "core/review/review_risk.hpp"

#include <gtest/gtest.h>

#include "support/jobdb.hpp"

namespace lu::review {
namespace {

using S = std::optional<std::string>;
using I = std::optional<std::int64_t>;
using D = std::optional<double>;

// Feeds hand-made member facts through add_member into risk and compares the score and its
// reasons, then checks the camera texts and the order of groups read from a database. The function
// here returns one ordinary member, and the cases change single facts of it, so whatever score
// appears comes from that change. Two unchanged members score 0. The last test writes rows for
// load_groups, which returns the groups already sorted by their risk.
MemberFacts plain() { return {1, 1, {}, {}, {}, "Canon", "EOS 5D", "2020-05-01 10:00:00", 4000, 3000}; }

// Members are added one at a time to an accumulator, so risk sees only the gathered facts and not
// the list.
GroupFacts facts_of(const std::vector<MemberFacts>& members) {
  GroupFacts f;
  for (const auto& m : members) add_member(f, m);
  return f;
}

TEST(ReviewRisk, ScoresAndReasonsFollowTheMembersFacts) {
  // Changes a copy, so each row of the table names just the facts in which a member differs from
  // the ordinary one.
  auto with = [](auto change) {
    MemberFacts m = plain();
    change(m);
    return m;
  };
  struct Case {
    const char* name;
    std::vector<MemberFacts> members;
    double risk;
    std::vector<std::string> reasons;
  };
  // The rows fix the weights: 1000 for a truncated file, 500 for payloads that differ, 60 for
  // mixed cameras, 40 for different dates and 5 for different sizes. The largest tile counts once
  // and the mean four times, each capped at 255, and a tile of 8 or more adds 100. Two values of
  // 300 thus give 1020 + 255 + 100 = 1375.
  const std::vector<Case> cases{
      {"alike in every way", {plain(), plain()}, 0, {}},
      {"NULL decode facts are sound", {plain(), with([](auto& m) { m.decode_ok = m.ends_with_eoi = std::nullopt; })}, 0, {}},
      {"decode_ok 0 alone", {plain(), with([](auto& m) { m.decode_ok = 0; })}, 1000, {"truncated"}},
      {"ends_with_eoi 0 alone", {plain(), with([](auto& m) { m.ends_with_eoi = 0; })}, 1000, {"truncated"}},
      {"three with one payload text",
       {with([](auto& m) { m.embedded_payload = "gainmap:9"; }), with([](auto& m) { m.embedded_payload = "gainmap:9"; }),
        with([](auto& m) { m.embedded_payload = "gainmap:9"; })},
       0, {}},
      {"two of three carry it",
       {with([](auto& m) { m.embedded_payload = "gainmap:9"; }), with([](auto& m) { m.embedded_payload = "gainmap:9"; }),
        plain()},
       500, {"payload"}},
      {"two different texts",
       {with([](auto& m) { m.embedded_payload = "a"; }), with([](auto& m) { m.embedded_payload = "b"; })}, 500, {"payload"}},
      {"an empty payload is none", {plain(), with([](auto& m) { m.embedded_payload = ""; })}, 0, {}},
      {"tile 8 is large", {plain(), with([](auto& m) { m.tile_max = 8.0; })}, 108, {"large_diff"}},
      {"tile 7.99 is not", {plain(), with([](auto& m) { m.tile_max = 7.99; })}, 7.99, {}},
      {"means and tiles cap at 255",
       {plain(), with([](auto& m) { m.mean_diff = 300.0; m.tile_max = 300.0; })}, 1020 + 255 + 100, {"large_diff"}},
      {"two cameras", {plain(), with([](auto& m) { m.make = "Nikon"; m.model = "D90"; })}, 60, {"mixed_cameras"}},
      {"a camera and none count one",
       {plain(), with([](auto& m) { m.make = std::nullopt; m.model = std::nullopt; })}, 0, {}},
      {"same day, different hours", {plain(), with([](auto& m) { m.best_date = "2020-05-01 23:59:59"; })}, 0, {}},
      {"two days", {plain(), with([](auto& m) { m.best_date = "2020-05-02 10:00:00"; })}, 40, {"different_dates"}},
      {"a day and an undated member",
       {plain(), plain(), with([](auto& m) { m.best_date = std::nullopt; })}, 40, {"different_dates"}},
      {"a short date counts as undated", {plain(), with([](auto& m) { m.best_date = "2020-05"; })}, 40, {"different_dates"}},
      {"all undated",
       {with([](auto& m) { m.best_date = std::nullopt; }), with([](auto& m) { m.best_date = std::nullopt; })}, 0, {}},
      {"two sizes", {plain(), with([](auto& m) { m.width = 800; m.height = 600; })}, 5, {"different_sizes"}},
      {"a width without height adds no size", {plain(), with([](auto& m) { m.width = 800; m.height = std::nullopt; })}, 0, {}},
      {"every reason in its order",
       {plain(),
        with([](auto& m) {
          m.decode_ok = 0;
          m.embedded_payload = "x";
          m.tile_max = 10.0;
          // A mean of 2 adds 8 and the tile of 10 adds 10 plus the 100 for a large difference, so
          // this row reaches 1723 in total.
          m.mean_diff = 2.0;
          // The model stays as it was, so a different make alone is enough for a second camera.
          m.make = "Sony";
          m.best_date = "2021-01-01 00:00:00";
          // The height is still 3000, so 1 by 3000 is a complete size that differs from the other
          // member's.
          m.width = 1;
        })},
       1000 + 500 + 100 + 8 + 10 + 60 + 40 + 5,
       {"truncated", "payload", "large_diff", "mixed_cameras", "different_dates", "different_sizes"}},
  };
  for (const auto& c : cases) {
    auto [score, reasons] = risk(facts_of(c.members));
    // Compared with a small tolerance, since sums with values such as 7.99 need not be exact in
    // binary.
    EXPECT_DOUBLE_EQ(score, c.risk) << c.name;
    EXPECT_EQ(reasons, c.reasons) << c.name;
  }
}

TEST(ReviewRisk, CameraTextsAreTrimmedAndJoinedUnlessTheModelNamesTheMake) {
  struct Case {
    S make, model, camera;
  };
  // When the model already names the make, letter case aside, the model stands alone, which avoids
  // a text like "Canon canon EOS 5D". Otherwise the trimmed parts are joined by a space, and parts
  // that are blank count as missing.
  const std::vector<Case> cases{
      {"Canon", "canon EOS 5D", "canon EOS 5D"},
      {"NIKON ", "D90", "NIKON D90"},
      {std::nullopt, "iPhone 12", "iPhone 12"},
      {" Apple ", std::nullopt, "Apple"},
      {"  ", " ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"Äpfel", "äPFEL X", "äPFEL X"},  // Unicode lower case, not ASCII only
  };
  for (const auto& c : cases) EXPECT_EQ(camera_name(c.make, c.model), c.camera) << c.make.value_or("-");
}

// File ids run on across groups, so no two groups of a test share a file and no id is used twice.
struct RiskDb : test::JobDb {
  std::int64_t source = add_source("/photos");
  std::int64_t next_file = 1;
  // A group of the class with one member per entry of `tiles` (the first is the keeper).
  void group(std::int64_t id, const char* cls, std::vector<D> tiles, std::int64_t job_id = 0) {
    if (job_id == 0) job_id = job;
    conn.prepare("INSERT INTO analysis_groups(id, job_id, class, auto, files, bytes) VALUES (?1,?2,?3,0,0,0)")
        ->bind_all(id, job_id, cls)
        .run()
        .value();
    // The files have the same date and neither camera nor size, so tile_max is the one fact that
    // can raise a group's risk. An empty entry is stored as NULL and adds nothing.
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      std::int64_t f = next_file++;
      conn.prepare("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, best_date) "
                   "VALUES (?1,?2,?3,?4,1,0,'photo','jpg','2020-01-01 00:00:00')")
          ->bind_all(f, job_id, source, std::to_string(f) + ".jpg")
          .run()
          .value();
      conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper, tile_max) VALUES (?1,?2,?3,?4,?5)")
          ->bind_all(id, job_id, f, i == 0 ? 1 : 0, tiles[i])
          .run()
          .value();
    }
  }
};

// Groups are written out of order, and 5 comes before 2 with the same risk, so neither insertion
// order nor luck can produce the expected list.
TEST(ReviewRisk, GroupsComeRiskiestFirstAndEqualRisksByAscendingId) {
  RiskDb t;
  t.group(5, "burst", {D(), D(3.0)});
  t.group(2, "burst", {D(), D(3.0)});
  t.group(9, "burst", {D(), D(50.0)});
  t.group(4, "burst", {D()});
  t.group(7, "lookalike", {D(), D(200.0)});               // another class
  t.conn.prepare("INSERT INTO analysis_groups(id, job_id, class, auto, files, bytes) VALUES (8,?1,'burst',0,0,0)")
      ->bind(1, t.job)
      .run()
      .value();  // a group without members is not listed
  auto groups = load_groups(t.conn, t.job, analysis::AnalysisClass::burst);
  ASSERT_TRUE(groups.has_value()) << groups.error().text;
  std::vector<std::int64_t> ids;
  for (const auto& g : *groups) ids.push_back(g.group_id);
  // Group 9 scores 50 + 100 = 150, groups 2 and 5 score 3 each, and group 4 scores 0 with its
  // single member.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{9, 2, 5, 4}));
  EXPECT_DOUBLE_EQ((*groups)[0].risk, 150);
  EXPECT_EQ((*groups)[0].risk_reasons, std::vector<std::string>{"large_diff"});
}

}  // namespace
}  // namespace lu::review
