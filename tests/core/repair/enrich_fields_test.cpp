// The field choice and the enrichment plan: which facts a copy must carry given what the
// file says, the XMP date at each precision, when a packet is made, and the plan read
// from date_effective and files rows written by the test.
#include <gtest/gtest.h>

#include <cmath>

#include "core/repair/enrich_plan.hpp"
#include "core/repair/enrich_xmp.hpp"
#include "support/jobdb.hpp"

namespace lu::enrich {
namespace {

using V = std::vector<std::string>;

// Sets nothing but the date, so precision keeps its default and no zone, source or repair is
// given.
EffectiveDate dated(dates::DateTime d) {
  EffectiveDate e;
  e.date = d;
  return e;
}
const dates::DateTime kJuly{2019, 7, 14, 15, 2, 11};

// Each row pairs what is known about a file with what the file already says. Only the names and
// order of the chosen fields are compared here; the values written are tested in
// ValuesXmpDatesAndPackets.
TEST(EnrichFields, ChoiceTable) {
  struct Case {
    const char* name;
    EffectiveDate e;
    FileFacts f;
    V fields;
  };
  // Takes the value by copy and returns the edited copy, so a table row can start from
  // dated(kJuly) without affecting another row.
  auto with = [](EffectiveDate e, auto&& edit) {
    edit(e);
    return e;
  };
  auto facts = [](auto&& edit) {
    FileFacts f;
    edit(f);
    return f;
  };
  auto video_qt = [&](dates::DateTime qt) { return facts([&](FileFacts& f) { f.is_video = true, f.quicktime_date = qt; }); };
  // A photo's date must match to the second, but a video is allowed one. Its QuickTime time is
  // compared in UTC: 17:00:00 at 120 minutes is 15:00:00, so 15:00:01 passes and 15:00:02 is
  // rewritten. Without a zone that comparison is not possible, and the date is written only if a
  // repair moved it; tz_gps does not count as one. A zone needs a date finer than a day and is not
  // written when it came from the file's EXIF.
  const std::vector<Case> cases = {
      {"same date", dated(kJuly), facts([](FileFacts& f) { f.date_time_original = "2019:07:14 15:02:11"; }), {}},
      {"one second later", dated({2019, 7, 14, 15, 2, 12}),
       facts([](FileFacts& f) { f.date_time_original = "2019:07:14 15:02:11"; }), {"date"}},
      {"video one second from QuickTime", with(dated({2019, 7, 14, 17, 0, 0}), [](auto& e) { e.tz_offset_min = 120, e.tz_source = "quicktime"; }),
       video_qt({2019, 7, 14, 15, 0, 1}), {}},
      {"video two seconds from QuickTime", with(dated({2019, 7, 14, 17, 0, 0}), [](auto& e) { e.tz_offset_min = 120, e.tz_source = "quicktime"; }),
       video_qt({2019, 7, 14, 15, 0, 2}), {"date"}},
      {"video without zone, QuickTime date, no repair", dated(kJuly), video_qt(kJuly), {}},
      {"video without zone, only tz_gps", with(dated(kJuly), [](auto& e) { e.fixes = {"tz_gps"}; }), video_qt(kJuly), {}},
      {"video without zone, clock offset", with(dated(kJuly), [](auto& e) { e.fixes = {"clock_offset"}; }), video_qt(kJuly), {"date"}},
      {"video without zone, suggestion", with(dated(kJuly), [](auto& e) { e.fixes = {"suggestion"}; }), video_qt(kJuly), {"date"}},
      {"video without zone, folder date", with(dated(kJuly), [](auto& e) { e.fixes = {"folder_date"}; }), video_qt(kJuly), {"date"}},
      {"video without QuickTime date", dated(kJuly), facts([](FileFacts& f) { f.is_video = true; }), {"date"}},
      {"no date: gps, caption, title only",
       with(EffectiveDate{}, [](auto& e) { e.tz_offset_min = 60, e.gps = GpsPoint{1, 2, {}}, e.caption = "c", e.title = "t"; }),
       {}, {"gps", "caption", "title"}},
      {"zone already stated", with(dated(kJuly), [](auto& e) { e.tz_offset_min = 120, e.tz_source = "gps"; }),
       facts([](FileFacts& f) { f.date_time_original = "2019:07:14 15:02:11", f.offset_time_original = "+02:00"; }), {}},
      {"zone from exif", with(dated(kJuly), [](auto& e) { e.tz_offset_min = 120, e.tz_source = "exif"; }),
       facts([](FileFacts& f) { f.date_time_original = "2019:07:14 15:02:11"; }), {}},
      {"zone at day precision", with(dated(kJuly), [](auto& e) { e.tz_offset_min = 120, e.precision = Precision::day; }),
       facts([](FileFacts& f) { f.date_time_original = "2019:07:14 15:02:11"; }), {}},
      {"zone written", with(dated(kJuly), [](auto& e) { e.tz_offset_min = -330, e.tz_source = "gps"; }),
       facts([](FileFacts& f) { f.date_time_original = "2019:07:14 15:02:11"; }), {"timezone"}},
      {"position of (0,0) is none", with(EffectiveDate{}, [](auto& e) { e.gps_from = "takeout_json"; }), {}, {}},
      {"position from the file's own EXIF never written back",
       with(EffectiveDate{}, [](auto& e) { e.gps = GpsPoint{1, 2, {}}, e.gps_from = "exif"; }), {}, {}},
      {"file has a position", with(EffectiveDate{}, [](auto& e) { e.gps = GpsPoint{1, 2, {}}; }),
       facts([](FileFacts& f) { f.has_gps = true; }), {}},
      {"caption equal after trimming", with(EffectiveDate{}, [](auto& e) { e.caption = " \n words\t"; }),
       facts([](FileFacts& f) { f.image_description = "words"; }), {}},
      {"everything", with(dated(kJuly), [](auto& e) { e.tz_offset_min = 0, e.gps = GpsPoint{1, 2, {}}, e.caption = "c", e.title = "t"; }),
       {}, {"date", "timezone", "gps", "caption", "title"}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_fields(c.e, c.f).fields, c.fields) << c.name;
}

TEST(EnrichFields, ValuesXmpDatesAndPackets) {
  // The corrected time is two hours after both tags in the file. EXIF can hold a full date and its
  // offset, so no XMP packet is needed even though the XMP form is filled in as well.
  EffectiveDate e = dated(kJuly);
  e.tz_offset_min = 120;
  e.fixes = {"takeout_date", "clock_offset"};
  FileFacts f;
  f.date_time_original = "2019:07:14 13:02:11";
  f.date_time_digitized = "2019:07:14 13:02:11";
  auto w = choose_fields(e, f);
  EXPECT_EQ(w.exif.date_time_original, "2019:07:14 15:02:11");
  EXPECT_EQ(w.exif.date_time_digitized, "2019:07:14 15:02:11");  // equal tags both corrected
  EXPECT_EQ(w.exif.offset_time_original, "+02:00");
  EXPECT_EQ(w.xmp.date, "2019-07-14T15:02:11+02:00");
  EXPECT_FALSE(w.exif.xmp_packet);  // EXIF holds all of it
  // One second apart from the original tag, the digitized tag counts as a separate fact and is
  // left alone.
  f.date_time_digitized = "2019:07:14 13:02:12";
  EXPECT_FALSE(choose_fields(e, f).exif.date_time_digitized);

  struct Prec {
    Precision p;
    const char* xmp;
  };
  // Precision shortens only the XMP date. EXIF still gets all six parts, which would look exact on
  // their own, so the packet has to carry the real precision.
  for (auto [p, text] : {Prec{Precision::day, "2019-07-14"}, Prec{Precision::month, "2019-07"}, Prec{Precision::year, "2019"}}) {
    EffectiveDate d = dated(kJuly);
    d.precision = p;
    auto pw = choose_fields(d, {});
    EXPECT_EQ(pw.exif.date_time_original, "2019:07:14 15:02:11");  // EXIF form, stored time of day
    EXPECT_EQ(pw.xmp.date, text);
    ASSERT_TRUE(pw.exif.xmp_packet);  // EXIF cannot hold a partial date
    EXPECT_EQ(*pw.exif.xmp_packet, build_xmp(pw.xmp));
    // A file that already has a packet does not get a second one, even though the partial date
    // then goes unstated.
    FileFacts own;
    own.has_xmp = true;
    EXPECT_FALSE(choose_fields(d, own).exif.xmp_packet);
  }
  // A year below 1000 is padded to four digits in both forms: 987 becomes "0987".
  EffectiveDate early = dated({987, 3, 4, 5, 6, 7});
  early.precision = Precision::month;
  EXPECT_EQ(choose_fields(early, {}).xmp.date, "0987-03");
  EXPECT_EQ(choose_fields(early, {}).exif.date_time_original, "0987:03:04 05:06:07");

  // A title has no place among the EXIF values, so it is enough on its own to call for a packet.
  EffectiveDate titled;
  titled.title = "Beach";
  auto tw = choose_fields(titled, {});
  EXPECT_EQ(tw.fields, V{"title"});
  ASSERT_TRUE(tw.exif.xmp_packet);
  EXPECT_NE(tw.exif.xmp_packet->find("<dc:title>"), std::string::npos);
  EXPECT_FALSE(tw.xmp.date);

  EXPECT_EQ(zone_text(120), "+02:00");
  // -330 minutes is 5 * 60 + 30 behind UTC. The sign is written once in front, and hours and
  // minutes are both taken from the absolute value.
  EXPECT_EQ(zone_text(-330), "-05:30");
  EXPECT_EQ(zone_text(0), "+00:00");
  EXPECT_EQ(fields_json({}), "[]");
  EXPECT_EQ(fields_json({"date", "gps"}), "[\"date\",\"gps\"]");
}

TEST(EnrichPlan, LoadsRowsAsTheFieldChoiceReadsThem) {
  test::JobDb t;
  const auto src = t.add_source("/photos");
  // Null pointers stand for SQL NULL and are turned into empty optionals before binding, because
  // building a std::string from a null pointer is undefined. ?10 appears twice in the statement,
  // so one argument fills both latitude and longitude.
  auto file = [&](std::int64_t id, const char* kind, const char* ext, const char* dto, std::optional<int> tz,
                  const char* qt, std::optional<double> lat) {
    auto st = t.conn.prepare(
        "INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext, exif_dto, exif_tz_min,"
        " qt_date, gps_lat, gps_lon) VALUES (?1,?2,?3,?4,'',1,0,?5,?6,?7,?8,?9,?10,?10)");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(st->bind_all(id, t.job, src, "f" + std::to_string(id), kind, ext, dto ? std::optional<std::string>(dto) : std::nullopt,
                             tz, qt ? std::optional<std::string>(qt) : std::nullopt, lat)
                    .run()
                    .has_value());
  };
  file(1, "photo", "JPG", "2019-07-14 15:02:11", 120, nullptr, 1.0);
  file(2, "video", "mov", "not a date", std::nullopt, "2019-07-14 13:00:00", std::nullopt);
  file(3, "photo", "heic", nullptr, std::nullopt, nullptr, std::nullopt);  // no date_effective row
  // Row 1 has an empty item between two commas in its fixes, which must be dropped. Row 2 has an
  // unreadable date and a (0, 0) position; both have to load as absent without failing the plan.
  t.exec("INSERT INTO date_effective(file_id, job_id, date, tz_offset_min, tz_source, precision, fixes, gps_lat, gps_lon,"
         " gps_alt, gps_from, caption, title, body_key) VALUES"
         " (1, 1, '2019-07-14 15:02:11', 120, 'gps', 'second', 'takeout_date,,clock_offset', 52.5, 4.5, -3.0,"
         "  'takeout_json', 'cap', 'tit', 'body'),"
         " (2, 1, 'garbage', NULL, NULL, 'month', '', 0.0, 0.0, NULL, NULL, NULL, NULL, NULL)");
  auto plan = load_plan(t.conn, t.job);
  ASSERT_TRUE(plan.has_value()) << plan.error().text;
  ASSERT_EQ(plan->dates.size(), 2u);
  // Three files exist but only two have a date_effective row, and the facts are limited to those
  // as well.
  ASSERT_EQ(plan->facts.size(), 2u);
  const auto& e1 = plan->dates.at(1);
  EXPECT_EQ(e1.date, (dates::DateTime{2019, 7, 14, 15, 2, 11}));
  EXPECT_EQ(e1.fixes, (V{"takeout_date", "clock_offset"}));
  ASSERT_TRUE(e1.gps);
  EXPECT_EQ(e1.gps->alt, -3.0);
  EXPECT_EQ(e1.title, "tit");
  EXPECT_EQ(e1.body_key, "body");
  const auto& e2 = plan->dates.at(2);
  EXPECT_FALSE(e2.date);
  EXPECT_FALSE(e2.gps);  // (0, 0) is no position
  EXPECT_EQ(e2.precision, Precision::month);
  EXPECT_TRUE(e2.fixes.empty());

  // The extension is kept as stored, in upper case, so code that compares it has to allow for
  // case.
  const auto& [ext1, f1] = plan->facts.at(1);
  EXPECT_EQ(ext1, "JPG");
  // The row's dashed date is turned into the colon form of EXIF and its 120 minutes into "+02:00",
  // so that choose_fields can compare them with tag values directly.
  EXPECT_EQ(f1.date_time_original, "2019:07:14 15:02:11");
  EXPECT_EQ(f1.offset_time_original, "+02:00");
  EXPECT_TRUE(f1.has_gps);
  EXPECT_FALSE(f1.is_video || f1.has_xmp);
  const auto& f2 = plan->facts.at(2).second;
  EXPECT_TRUE(f2.is_video);
  EXPECT_FALSE(f2.date_time_original);
  EXPECT_EQ(f2.quicktime_date, (dates::DateTime{2019, 7, 14, 13, 0, 0}));

  auto w = fields_for_file(*plan, 1);
  ASSERT_TRUE(w);
  // The file's position (1, 1) differs from the planned (52.5, 4.5) but is not replaced, since
  // having one is enough. The caption is chosen because the facts loaded for this file name none.
  EXPECT_EQ(w->fields, (V{"caption", "title"}));  // date, zone and position already in the file
  // A file without a date_effective row and an id that does not exist give the same empty answer.
  EXPECT_FALSE(fields_for_file(*plan, 3));
  EXPECT_FALSE(fields_for_file(*plan, 99));

  // A job without rows gives an empty plan, not an error.
  EXPECT_TRUE(load_plan(t.conn, t.job + 1)->dates.empty());
}

}  // namespace
}  // namespace lu::enrich
