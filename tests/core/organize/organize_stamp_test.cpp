// The plan stamp, the loader that serves the stored plan while the stamp holds, and event
// renames.
#include "core/organize/organize_plan.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/organize/organize_inputs.hpp"
#include "core/organize/plan_job.hpp"
#include "core/store/hashio.hpp"
#include "core/store/settings.hpp"

namespace lu::organize {
namespace {

using test::PlanJob;

const std::string kEmptyDigest = hashio::blake3_hex({});

TEST(OrganizeStamp, AnEmptyJob) {
  PlanJob job;
  EXPECT_EQ(job.stamp(), "v2:0:0:0:0:" + kEmptyDigest);
  // Files that are not kept do not count; library rows and dates_rev do.
  job.file({.rel = "x.jpg", .outcome = "duplicate"});
  auto f = job.photo("y.jpg", "2019-01-01 00:00:00");
  job.run("UPDATE ledger SET outcome='unsupported' WHERE file_id=?1", f);
  job.copied(f, "old/y.jpg");
  ASSERT_TRUE(settings::set(job.conn, job.job, "dates_rev", "7"));
  EXPECT_EQ(job.stamp(), "v2:0:0:1:7:" + kEmptyDigest);
}

TEST(OrganizeStamp, DatesRevReadsOnlyDecimalIntegers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  for (const Case& c : {Case{"5", 5}, Case{"+5", 5}, Case{"-12", -12}, Case{"abc", std::nullopt},
                        Case{"", std::nullopt}, Case{"+", std::nullopt}, Case{" 5", std::nullopt},
                        Case{"5x", std::nullopt}, Case{"9223372036854775807", INT64_MAX},
                        Case{"9223372036854775808", std::nullopt}, Case{"--1", std::nullopt}})
    EXPECT_EQ(parse_dates_rev_text(c.text), c.want) << c.text;
  PlanJob job;
  const std::string missing = job.stamp();
  ASSERT_TRUE(settings::set(job.conn, job.job, "dates_rev", "abc"));
  EXPECT_EQ(job.stamp(), missing);
  ASSERT_TRUE(settings::set(job.conn, job.job, "dates_rev", "5"));
  EXPECT_NE(job.stamp(), missing);
}

// Every input of the plan moves the stamp: the mended stamp hashes the rows the build
// reads instead of summing ids and date lengths.
TEST(OrganizeStamp, EveryInputOfThePlanChangesIt) {
  struct Case {
    const char* what;
    std::function<void(PlanJob&, std::int64_t a, std::int64_t b)> change;
  };
  const Case cases[] = {
      {"folder name", [](PlanJob& j, auto a, auto) { j.run("UPDATE files SET folder_name='Other' WHERE id=?1", a); }},
      {"folder name case", [](PlanJob& j, auto a, auto) { j.run("UPDATE files SET folder_name='TRIP' WHERE id=?1", a); }},
      {"album", [](PlanJob& j, auto a, auto) { j.run("UPDATE files SET album='Holiday' WHERE id=?1", a); }},
      {"collection", [](PlanJob& j, auto a, auto) { j.run("UPDATE files SET collection='Scans' WHERE id=?1", a); }},
      {"gps", [](PlanJob& j, auto a, auto) { j.run("UPDATE files SET gps_lat=1.5, gps_lon=2.5 WHERE id=?1", a); }},
      {"gps moved", [](PlanJob& j, auto, auto b) { j.run("UPDATE files SET gps_lat=10.0 WHERE id=?1", b); }},
      {"rel path", [](PlanJob& j, auto a, auto) { j.run("UPDATE files SET rel_path='t/9.jpg' WHERE id=?1", a); }},
      {"zip entry", [](PlanJob& j, auto a, auto) { j.run("UPDATE files SET zip_entry='e/1.jpg' WHERE id=?1", a); }},
      {"source", [](PlanJob& j, auto a, auto) {
         auto other = j.add_source("/photos/Disk B");
         j.run("UPDATE files SET source_id=?2 WHERE id=?1", a, other);
       }},
      {"source label", [](PlanJob& j, auto, auto) { j.run("UPDATE sources SET path='/photos/Renamed'"); }},
      {"best date, same length",
       [](PlanJob& j, auto a, auto) { j.run("UPDATE files SET best_date='2019-07-15 10:00:00' WHERE id=?1", a); }},
      {"effective date", [](PlanJob& j, auto a, auto) { j.effective(a, "2019-07-14 11:00:00"); }},
      {"library path", [](PlanJob& j, auto a, auto) { j.copied(a, "2019/x.jpg"); }},
      {"set aside", [](PlanJob& j, auto a, auto b) { j.set_aside(b, a); }},
      {"rename", [](PlanJob& j, auto, auto) {
         j.run("INSERT INTO organize_renames(job_id, key, name) VALUES (?1, 'n:2019:trip', 'Lisbon')", j.job);
       }},
      {"dates_rev", [](PlanJob& j, auto, auto) { j.run("INSERT INTO settings VALUES (?1, 'dates_rev', '1')", j.job); }},
  };
  for (const Case& c : cases) {
    PlanJob job;
    auto a = job.file({.rel = "t/1.jpg", .best_date = "2019-07-14 10:00:00", .gps_lat = 1.0, .gps_lon = 2.0,
                       .folder_name = "Trip"});
    auto b = job.file({.rel = "t/2.jpg", .best_date = "2019-07-14 10:00:00", .gps_lat = 1.0, .gps_lon = 2.0,
                       .folder_name = "Trip"});
    const std::string before = job.stamp();
    c.change(job, a, b);
    EXPECT_NE(job.stamp(), before) << c.what;
  }
}

TEST(OrganizeStamp, TwoFilesSwappingAssetsChangeIt) {
  PlanJob job;
  auto a = job.photo("a.jpg", "2019-01-01 00:00:00");
  auto b = job.photo("b.jpg", "2019-01-01 00:00:00");
  auto c = job.photo("c.jpg", "2019-01-01 00:00:00");
  auto d = job.photo("d.jpg", "2019-01-01 00:00:00");
  auto first = job.asset({a, b});
  auto second = job.asset({c, d});
  const std::string before = job.stamp();
  // b and c trade places; the sum of asset ids stays the same.
  job.run("UPDATE files SET asset_id=?2 WHERE id=?1", b, second);
  job.run("UPDATE files SET asset_id=?2 WHERE id=?1", c, first);
  EXPECT_NE(job.stamp(), before);
  // Layout is no input of the plan.
  const std::string swapped = job.stamp();
  ASSERT_TRUE(settings::set(job.conn, job.job, "layout", "month"));
  EXPECT_EQ(job.stamp(), swapped);
}

TEST(OrganizeLoad, ServesTheStoredPlanUntilAnInputChanges) {
  PlanJob job;
  job.photo("t/1.jpg", "2019-07-14 10:00:00", "Trip");
  // A job that never had a plan builds one at the first load.
  auto built = job.load();
  ASSERT_EQ(built.events.size(), 1u);
  EXPECT_EQ(job.load(), built);
  // The stored rows are answered as they are, without a rebuild.
  job.run("UPDATE organize_events SET name='Stored', samples='not json' WHERE job_id=?1", job.job);
  ASSERT_TRUE(db::bump_job_revision(job.conn, job.job, db::Touches::decisions_only));  // no input moved
  auto stored = job.load();
  EXPECT_EQ(stored.events[0].name, "Stored");
  EXPECT_TRUE(stored.events[0].samples.empty());  // a damaged samples text gives none
  // A change of dates_rev (the date repair's counter) rebuilds it.
  job.run("INSERT INTO settings VALUES (?1, 'dates_rev', '1')", job.job);
  ASSERT_TRUE(db::bump_job_revision(job.conn, job.job));
  EXPECT_EQ(job.load(), built);
  // A stamp stored by another version is stale too.
  job.run("UPDATE organize_events SET name='Stored' WHERE job_id=?1", job.job);
  job.run("UPDATE organize_runs SET stamp='v1:old' WHERE job_id=?1", job.job);
  ASSERT_TRUE(db::bump_job_revision(job.conn, job.job));
  EXPECT_EQ(job.load(), built);
}

// The plan kept in memory is answered only while the job's revision stands: a write of
// another connection (the date repair's, a rescan's) raises it, and the next load looks.
TEST(OrganizeLoad, AChangeFromAnotherConnectionIsSeen) {
  PlanJob job;
  auto f = job.photo("t/1.jpg", "2019-07-14 10:00:00", "Trip");
  ASSERT_EQ(job.load().events.at(0).name, "Trip");
  auto other = job.reopen();
  other.prepare("UPDATE files SET folder_name='Lisbon' WHERE id=?1")->bind(1, f).run().value();
  ASSERT_TRUE(db::bump_job_revision(other, job.job));
  EXPECT_EQ(job.read().events.at(0).name, "Lisbon") << "a stale stored plan is not served";
  EXPECT_EQ(job.load().events.at(0).name, "Lisbon");
  // A write that changes no input (the layout) raises nothing: the kept plan stands.
  ASSERT_TRUE(settings::set(job.conn, job.job, "layout", "month"));
  EXPECT_EQ(job.read().events.at(0).name, "Lisbon");
}

TEST(OrganizeRename, RenamesAndTheirRefusals) {
  PlanJob job;
  auto lisbon = job.photo("t/1.jpg", "2019-07-04 10:00:00", "Lisbon");
  job.photo("u/1.jpg", "2019-07-04 12:00:00", "Trip");
  ASSERT_EQ(job.load().events.size(), 2u);
  auto rename = [&](std::string_view key, std::string_view name) { return rename_event(job.conn, job.job, key, name); };

  auto renamed = rename("n:2019:lisbon", "Summer in Lisbon");
  ASSERT_TRUE(renamed) << renamed.error().text;
  EXPECT_EQ(renamed->events[0].name, "Summer in Lisbon");
  EXPECT_EQ(renamed->events[0].folder, "2019/2019-07-04 Summer in Lisbon");
  EXPECT_TRUE(renamed->events[0].renamed);
  EXPECT_EQ(job.dest(lisbon), "2019/2019-07-04 Summer in Lisbon/1.jpg");
  // Its own name again is no collision.
  EXPECT_TRUE(rename("n:2019:lisbon", "Summer in Lisbon"));

  struct Refusal {
    const char* key;
    const char* name;
    const char* text;
  };
  for (const Refusal& r : {Refusal{"n:2019:lisbon", "trip", "name_taken: another event already uses 2019/2019-07-04 trip"},
                           Refusal{"n:2019:nowhere", "X", "no event n:2019:nowhere"}}) {
    auto refused = rename(r.key, r.name);
    ASSERT_FALSE(refused) << r.name;
    EXPECT_EQ(refused.error().text, r.text);
  }
  EXPECT_EQ(job.scalar("SELECT count(*) FROM organize_renames"), 1);  // refusals store nothing

  // A blank name or one that tidies away to nothing gives the automatic name back.
  for (const char* blank : {"   ", "_"}) {
    ASSERT_TRUE(rename("n:2019:lisbon", "Elsewhere"));
    auto back = rename("n:2019:lisbon", blank);
    ASSERT_TRUE(back) << blank;
    EXPECT_EQ(back->events[0].name, "Lisbon");
    EXPECT_EQ(back->events[0].folder, "2019/2019-07-04 Lisbon");
    EXPECT_FALSE(back->events[0].renamed);
    EXPECT_EQ(job.scalar("SELECT count(*) FROM organize_renames"), 0);
  }

  // A stored rename that tidies away to nothing leaves the automatic name; the event
  // still counts as renamed.
  job.run("INSERT INTO organize_renames(job_id, key, name) VALUES (?1, 'n:2019:lisbon', ' _ ')", job.job);
  ASSERT_TRUE(db::bump_job_revision(job.conn, job.job));
  auto kept = job.load();
  EXPECT_EQ(kept.events[0].name, "Lisbon");
  EXPECT_EQ(kept.events[0].folder, "2019/2019-07-04 Lisbon");
  EXPECT_TRUE(kept.events[0].renamed);
  job.run("DELETE FROM organize_renames WHERE job_id=?1", job.job);

  // A long name is kept to 80 characters.
  auto long_name = rename("n:2019:trip", std::string(200, 'a'));
  ASSERT_TRUE(long_name);
  EXPECT_EQ(long_name->events[1].name, std::string(80, 'a'));

  // Once a library build has started every rename is refused, a restore too.
  job.build_started();
  for (const char* name : {"New", ""}) {
    auto refused = rename("n:2019:trip", name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "apply_started: events can only be renamed before the copy starts");
  }
  EXPECT_EQ(job.scalar("SELECT count(*) FROM organize_renames"), 1);
}

}  // namespace
}  // namespace lu::organize
