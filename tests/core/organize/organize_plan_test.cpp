// The plan build on stored jobs: events, albums, months, collections, the undated mirror
// and file names, as they come back and as they are stored.
#include "core/organize/organize_plan.hpp"

#include <gtest/gtest.h>

#include "core/organize/plan_job.hpp"

namespace lu::organize {
namespace {

using test::MediaRow;
using test::PlanJob;

// Keys come out in plan order, so one comparison checks which events exist, how many there are and
// how they are sorted. Where a test goes on to index plan.events, an ASSERT on the keys or the
// size must stand first, since an index into an empty vector is undefined.
std::vector<std::string> keys(const OrganizePlan& plan) {
  std::vector<std::string> out;
  for (const auto& e : plan.events) out.push_back(e.key);
  return out;
}

TEST(OrganizePlanBuild, NamedFoldersByYearAndNameKey) {
  PlanJob job;
  auto a = job.photo("a/1.jpg", "2019-07-14 10:00:00", "Trip");
  auto b = job.photo("b/2.jpg", "2019-07-15 10:00:00", "TRIP");
  auto c = job.photo("c/3.jpg", "2020-01-02 08:00:00", "Trip");
  auto plan = job.build();
  // The key joins the year and the lower-case name: "Trip" and "TRIP" of 2019 share n:2019:trip,
  // while the same name in 2020 is an event of its own.
  ASSERT_EQ(keys(plan), (std::vector<std::string>{"n:2019:trip", "n:2020:trip"}));
  const OrganizeEvent& e = plan.events[0];
  EXPECT_EQ(e.name, "Trip");  // the first asset in primary id order names it
  EXPECT_EQ(e.folder, "2019/2019-07-14 Trip");
  EXPECT_EQ(e.start, "2019-07-14 10:00:00");
  EXPECT_EQ(e.end, "2019-07-15 10:00:00");
  EXPECT_EQ(e.source, "folder");
  EXPECT_EQ(e.files, 2u);
  // Two files are few enough for both to be samples, listed in time order.
  EXPECT_EQ(e.samples, (std::vector<std::int64_t>{a, b}));
  EXPECT_FALSE(e.place);
  EXPECT_FALSE(e.renamed);
  auto placed = job.placed();
  EXPECT_EQ(placed.at(a).dest, "2019/2019-07-14 Trip/1.jpg");
  EXPECT_EQ(placed.at(b).kind, "event");
  EXPECT_EQ(placed.at(c).dest, "2020/2020-01-02 Trip/3.jpg");
  EXPECT_EQ(plan.files, 3u);
  // Months count only files that go to a month folder; all three files here land in event folders.
  EXPECT_TRUE(plan.months.empty());
}

TEST(OrganizePlanBuild, SixtyOneDaysMakeALongAlbum) {
  struct Case {
    const char* end;  // the second photo; the first is 2019-01-01 00:00:00
    // True when the group stays an event, false when it turns into a "long" album and its files go
    // to month folders.
    bool event;
  };
  // 61 days are 5,270,400 s: 2019-03-03 00:00:00 is exactly that after New Year.
  for (const Case& c : {Case{"2019-03-02 23:59:59", true}, Case{"2019-03-03 00:00:00", false}}) {
    // A fresh job for each case, so the two spans never share rows.
    PlanJob job;
    auto a = job.photo("x/1.jpg", "2019-01-01 00:00:00", "Winter");
    auto b = job.photo("x/2.jpg", c.end, "Winter");
    auto plan = job.build();
    // The first case spans 5,270,399 s, one second under the limit, and stays an event; the second
    // reaches the limit exactly and no longer counts as one.
    if (c.event) {
      ASSERT_EQ(plan.events.size(), 1u) << c.end;
      EXPECT_TRUE(plan.albums.empty());
    } else {
      EXPECT_TRUE(plan.events.empty()) << c.end;
      EXPECT_EQ(plan.albums, (std::vector<AlbumCount>{{"Winter", "long", 2}}));
      // Without an event each file follows its own date, so one album is split over January and
      // March.
      EXPECT_EQ(job.dest(a), "2019/2019-01/1.jpg");
      EXPECT_EQ(job.dest(b), "2019/2019-03/2.jpg");
      EXPECT_EQ(plan.months, (std::vector<FolderCount>{{"2019/2019-01", 1}, {"2019/2019-03", 1}}));
    }
  }
}

TEST(OrganizePlanBuild, AnEventFolderOfAnEarlierBuildKeepsTheGroupAnEvent) {
  PlanJob job;
  auto a = job.photo("x/1.jpg", "2019-01-01 00:00:00", "Winter");
  auto b = job.photo("x/2.jpg", "2019-06-01 00:00:00", "Winter");
  // The two photos lie 151 days apart, far over the 61-day limit, so only this library row keeps
  // them together. Its folder says 01-05, a date neither photo has, which proves that the folder
  // is taken from the stored path and not worked out again from the start date.
  job.copied(b, "2019/2019-01-05 Winter/2.jpg");
  auto plan = job.build();
  ASSERT_EQ(plan.events.size(), 1u);
  EXPECT_EQ(plan.events[0].folder, "2019/2019-01-05 Winter");
  EXPECT_EQ(job.dest(a), "2019/2019-01-05 Winter/1.jpg");
  EXPECT_EQ(job.dest(b), "2019/2019-01-05 Winter/2.jpg");
}

TEST(OrganizePlanBuild, SamplesSpreadOverTheEventInTimeOrder) {
  // Four photos are few enough to be samples all together; 13 are not and must be thinned out.
  for (int n : {4, 13}) {
    PlanJob job;
    // Filled from the front, so ids[0] is the earliest photo (10:01) although it was inserted
    // last.
    std::vector<std::int64_t> ids;
    // Inserted latest first, so time order is the reverse of id order.
    for (int i = n; i >= 1; --i)
      ids.insert(ids.begin(), job.photo("d/" + std::to_string(i) + ".jpg",
                                        "2019-05-01 10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00",
                                        "Party"));
    auto plan = job.build();
    ASSERT_EQ(plan.events.size(), 1u);
    std::vector<std::int64_t> want;
    // Of 13 photos six are taken, every second one from the first: positions 0 to 10. The last
    // photo, position 12, is not among them.
    if (n == 4) want = ids;
    else for (int p : {0, 2, 4, 6, 8, 10}) want.push_back(ids[p]);
    EXPECT_EQ(plan.events[0].samples, want) << n;
    // The count covers the whole event, however few samples are kept.
    EXPECT_EQ(plan.events[0].assets, static_cast<std::uint64_t>(n));
  }
}

TEST(OrganizePlanBuild, CollectionsUndatedAndAlbums) {
  PlanJob job;
  // This file has a date too, yet its collection decides the folder: it lands in no month and no
  // event.
  auto dev = job.file({.rel = "CON/1.jpg", .best_date = "2019-02-02 10:00:00", .collection = "CON"});
  auto undated = job.file({.rel = "Trips/2003/beach.jpg"});
  auto takeout = job.file({.rel = "t/1.jpg", .best_date = "2019-02-02 10:00:00", .album = "Holiday"});
  auto plan = job.build();
  EXPECT_EQ(job.dest(dev), "_Collections/_CON/1.jpg");  // a device name is never a folder name
  EXPECT_EQ(job.placed().at(dev).kind, "collection");
  // An undated file keeps its relative path below the last part of its source's path, here "Disk
  // A".
  EXPECT_EQ(job.dest(undated), "_NoDate/Disk A/Trips/2003/beach.jpg");
  EXPECT_EQ(job.placed().at(undated).kind, "undated");
  EXPECT_EQ(plan.collections, (std::vector<FolderCount>{{"_Collections/_CON", 1}}));
  EXPECT_EQ(plan.undated, (std::vector<FolderCount>{{"_NoDate/Disk A/Trips/2003", 1}}));
  // A Takeout album is both an album and an event of its own name.
  EXPECT_EQ(plan.albums, (std::vector<AlbumCount>{{"Holiday", "takeout", 1}}));
  ASSERT_EQ(plan.events.size(), 1u);
  EXPECT_EQ(plan.events[0].source, "album");
  EXPECT_EQ(job.dest(takeout), "2019/2019-02-02 Holiday/1.jpg");
}

TEST(OrganizePlanBuild, DatesGpsAndSetAsideFiles) {
  PlanJob job;
  struct Case {
    std::optional<std::string> date;
    // Only the start of the destination is compared, so the file name after it does not matter.
    const char* folder;
  };
  const Case cases[] = {
      {"2019-07-14 10:00:00+02:00", "2019/2019-07"},  // the first 19 bytes
      {"2019-07-14", "2019/2019-07"},                 // midnight
      {"2019-07", "_NoDate/Disk A/m"},                // no date
      {"garbage", "_NoDate/Disk A/m"},
  };
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    ids.push_back(job.photo("m/" + std::to_string(i) + ".jpg", cases[i].date));
  // The effective date wins over the best date; a NULL effective date falls back to it.
  auto fixed = job.photo("m/fixed.jpg", "2001-01-01 00:00:00");
  job.effective(fixed, "2018-03-04 05:06:07");
  auto null_effective = job.photo("m/null.jpg", "2017-02-02 00:00:00");
  job.effective(null_effective, std::nullopt);
  // A Live Photo pair with a set-aside member is planned with its kept file only.
  auto pic = job.photo("m/IMG_1.HEIC", "2016-01-01 00:00:00");
  auto mov = job.photo("m/IMG_1.MOV", "2016-01-01 00:00:00");
  job.asset({pic, mov});
  // The second argument is the file that is kept; the first one leaves the plan.
  job.set_aside(mov, pic);
  auto plan = job.build();
  auto placed = job.placed();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(placed.at(ids[i]).dest.substr(0, std::string(cases[i].folder).size()), cases[i].folder) << i;
  EXPECT_EQ(placed.at(fixed).dest, "2018/2018-03/fixed.jpg");
  EXPECT_EQ(placed.at(null_effective).dest, "2017/2017-02/null.jpg");
  EXPECT_TRUE(placed.contains(pic));
  EXPECT_FALSE(placed.contains(mov));
  // Seven files: the four cases, the two with an effective date row and the kept half of the pair.
  // Undated files count as well.
  EXPECT_EQ(plan.files, placed.size());
}

TEST(OrganizePlanBuild, ClustersBecomeEventsFromThreeAssets) {
  PlanJob job;
  // Three photos in Lisbon, three without a position on another day, two alone.
  std::vector<std::int64_t> lisbon, unnamed, alone;
  for (int i = 0; i < 3; ++i)
    lisbon.push_back(job.file({.rel = "l" + std::to_string(i) + ".jpg",
                               .best_date = "2019-05-01 10:0" + std::to_string(i) + ":00",
                               .gps_lat = 38.72, .gps_lon = -9.14}));
  for (int i = 0; i < 3; ++i)
    unnamed.push_back(job.photo("u" + std::to_string(i) + ".jpg", "2019-06-01 10:0" + std::to_string(i) + ":00"));
  // Two photos are one short of a cluster, so they get a month folder and no event id.
  for (int i = 0; i < 2; ++i)
    alone.push_back(job.file({.rel = "a" + std::to_string(i) + ".jpg",
                              .best_date = "2019-08-01 10:0" + std::to_string(i) + ":00",
                              .gps_lat = 0.0, .gps_lon = 0.0}));  // (0, 0) is no position
  auto plan = job.build();
  // A cluster has no name to build a key from, so its key is "c:" and the id of its first file.
  ASSERT_EQ(keys(plan), (std::vector<std::string>{"c:" + std::to_string(lisbon[0]), "c:" + std::to_string(unnamed[0])}));
  const OrganizeEvent& place = plan.events[0];
  EXPECT_EQ(place.name, "Lisbon");
  EXPECT_EQ(place.place, "Lisbon, PT");
  EXPECT_EQ(place.source, "place");
  EXPECT_EQ(place.folder, "2019/2019-05-01 Lisbon");
  const OrganizeEvent& cluster = plan.events[1];
  EXPECT_EQ(cluster.name, "");
  // With neither a name nor a place there is no folder: the files go to their month but still
  // carry the event's id.
  EXPECT_FALSE(cluster.folder);
  EXPECT_EQ(cluster.source, "cluster");
  auto placed = job.placed();
  EXPECT_EQ(placed.at(lisbon[1]).kind, "event");
  EXPECT_EQ(placed.at(unnamed[0]).kind, "month");
  EXPECT_TRUE(placed.at(unnamed[0]).event_id);
  EXPECT_EQ(placed.at(unnamed[0]).dest, "2019/2019-06/u0.jpg");
  EXPECT_EQ(placed.at(alone[0]).kind, "month");
  EXPECT_FALSE(placed.at(alone[0]).event_id);
  EXPECT_EQ(plan.months, (std::vector<FolderCount>{{"2019/2019-06", 3}, {"2019/2019-08", 2}}));
}

TEST(OrganizePlanBuild, ClashingNamesAndLivePhotoPairs) {
  PlanJob job;
  auto other = job.add_source("/photos/Disk B");
  // Two sources' IMG_0001.JPG in one month: the earlier date gets the plain name.
  auto late = job.file({.rel = "IMG_0001.JPG", .best_date = "2019-07-20 10:00:00"});
  // Inserted after the other one but dated earlier, so numbering by id instead of by date would
  // fail here.
  auto early = job.file({.source = other, .rel = "IMG_0001.JPG", .best_date = "2019-07-02 10:00:00"});
  // A Live Photo pair whose plain names are taken keeps one base for both files.
  auto heic = job.photo("IMG_0001.HEIC", "2019-07-21 10:00:00");
  auto mov = job.photo("IMG_0001.MOV", "2019-07-21 10:00:00");
  job.asset({heic, mov});
  auto taken = job.photo("old/IMG_0001.MOV", "2019-07-01 10:00:00");
  // A path already in the library is fixed, and new files have to give way to it.
  job.copied(taken, "2019/2019-07/IMG_0001.MOV");
  auto plan = job.build();
  EXPECT_EQ(job.dest(early), "2019/2019-07/IMG_0001.JPG");
  EXPECT_EQ(job.dest(late), "2019/2019-07/IMG_0001 (2).JPG");
  EXPECT_EQ(job.dest(taken), "2019/2019-07/IMG_0001.MOV");
  // IMG_0001.HEIC itself is free, but its partner's IMG_0001.MOV is taken, so both move on to
  // "(2)". The JPG of that number does not clash, as its extension differs.
  EXPECT_EQ(job.dest(heic), "2019/2019-07/IMG_0001 (2).HEIC");
  EXPECT_EQ(job.dest(mov), "2019/2019-07/IMG_0001 (2).MOV");
  EXPECT_EQ(plan.months, (std::vector<FolderCount>{{"2019/2019-07", 5}}));
}

TEST(OrganizePlanBuild, AnEmptyJobReplacesTheStoredPlan) {
  PlanJob job;
  auto f = job.photo("x/1.jpg", "2019-01-01 00:00:00", "Trip");
  EXPECT_EQ(job.build().events.size(), 1u);
  // With its only file no longer kept, the job has nothing left to plan.
  job.run("UPDATE ledger SET outcome='duplicate' WHERE file_id=?1", f);
  auto plan = job.build();
  EXPECT_EQ(plan, OrganizePlan{});
  EXPECT_EQ(job.scalar("SELECT count(*) FROM organize_events"), 0);
  EXPECT_EQ(job.scalar("SELECT count(*) FROM organize_files"), 0);
  // The run row stays, and there is still just one after two builds: an empty plan is recorded as
  // built.
  EXPECT_EQ(job.scalar("SELECT count(*) FROM organize_runs"), 1);
}

TEST(OrganizePlanBuild, TheSameDatabaseGivesTheSamePlan) {
  PlanJob job;
  // Files i and i + 10 share their date to the second, so the date alone cannot settle their
  // order.
  for (int i = 0; i < 20; ++i)
    job.file({.rel = "d" + std::to_string(i) + "/IMG_" + std::to_string(i % 4) + ".jpg",
              .best_date = "2019-0" + std::to_string(1 + i % 5) + "-01 10:00:0" + std::to_string(i % 10),
              .gps_lat = 38.7 + i * 0.01, .gps_lon = -9.1,
              .folder_name = i % 3 ? std::optional<std::string>("Folder " + std::to_string(i % 2)) : std::nullopt});
  // Folders that sort differently with and without their trailing "/".
  job.photo("Trips/x.jpg", std::nullopt);
  // A space sorts before "/", so "Trips 2/" comes before "Trips/", while the bare "Trips" comes
  // before "Trips 2".
  job.photo("Trips 2/y.jpg", std::nullopt);
  auto first = job.build();
  EXPECT_EQ(job.load(), first);  // read back, the stored plan answers the same
  // Taken before the second build, which replaces the stored rows.
  auto rows = job.placed();
  auto second = job.build();
  EXPECT_EQ(first, second);
  auto again = job.placed();
  // Equal sizes, together with at() throwing on an unknown id, make the loop prove that both
  // builds placed the same files.
  ASSERT_EQ(rows.size(), again.size());
  for (const auto& [id, p] : rows) EXPECT_EQ(p.dest, again.at(id).dest);
}

}  // namespace
}  // namespace lu::organize
