// The merge plan of a keeper: which copy gives each field, and the rows as stored.
#include "core/analysis/merge.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/jobdb.hpp"

namespace lu::merge {
namespace {

// Expected rows name their source by this id, so each copy in a test needs its own. Copies left at
// the default all share the name a.jpg.
media::Media copy(std::int64_t id, std::string_view rel = "a.jpg") {
  media::Media m;
  m.id = id;
  m.rel = rel;
  return m;
}

// The order of the copies is the order of preference, with the keeper at position 0. The plan
// works on pointers into the caller's vector, so that vector must not grow during the call.
std::vector<MergePlanRow> plan(std::vector<media::Media>& copies, std::vector<XmpText> xmp = {}) {
  std::vector<const media::Media*> ptrs;
  for (auto& c : copies) ptrs.push_back(&c);
  return plan_for_keeper(ptrs, xmp);
}

// "field=value@id/source" per row, for compact expectations.
std::vector<std::string> brief(const std::vector<MergePlanRow>& rows) {
  std::vector<std::string> out;
  // Text is printed bare and any other value through dump(), so a place shows as [1.5,2.5,null]
  // while a caption shows without quotes.
  for (const auto& r : rows)
    out.push_back(r.field + "=" + (r.value.is_string() ? r.value.get<std::string>() : r.value.dump()) + "@" +
                  std::to_string(r.source_file_id) + "/" + r.source);
  return out;
}

// The source decides, not the date itself: in the first case 2001 from exif beats the earlier 2000
// from takeout. Source names are matched by case, so EXIF_ORIGINAL has no rank and gives no row.
TEST(MergePlan, TheBestRankedDateWinsAndTheEarlierCopyOfEqualRanks) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> dates;  // (date_source, best_date) per copy
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases{
      {"exif over takeout",
       {{"exif_original", "2001-01-01 00:00:00"}, {"takeout_json", "2000-01-01 00:00:00"}},
       {"date=2001-01-01 00:00:00@1/exif"}},
      {"file name over folder",
       {{"folder_name", "2001-01-01 00:00:00"}, {"file_name", "2002-02-02 00:00:00"}},
       {"date=2002-02-02 00:00:00@2/filename"}},
      {"equal ranks: the keeper",
       {{"quicktime", "2003-01-01 00:00:00"}, {"quicktime", "2000-01-01 00:00:00"}},
       {"date=2003-01-01 00:00:00@1/quicktime"}},
      {"digitized is exif too", {{"mtime", "2000-01-01 00:00:00"}, {"exif_digitized", "2004-01-01 00:00:00"}},
       {"date=2004-01-01 00:00:00@2/exif"}},
      {"unranked sources offer nothing", {{"mtime", "2000-01-01 00:00:00"}, {"EXIF_ORIGINAL", "2000-01-01 00:00:00"}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<media::Media> copies;
    // Ids are position + 1, so @2 in an expected row means the second copy.
    for (std::size_t i = 0; i < c.dates.size(); ++i) {
      copies.push_back(copy(static_cast<std::int64_t>(i + 1)));
      copies.back().date_source = c.dates[i].first;
      copies.back().best_date = c.dates[i].second;
    }
    EXPECT_EQ(brief(plan(copies)), c.rows) << c.name;
  }
}

TEST(MergePlan, PlaceCaptionTitleAndAlbumsComeFromTheFirstCopyThatHasThem) {
  std::vector<media::Media> copies{copy(1, "Photos/IMG_1234.JPG"), copy(2, "b/img_1234.jpg"), copy(3), copy(4)};
  // Copy 2 comes before copy 3, yet the first plan takes the gps of copy 3: an exif position on
  // any copy goes ahead of a takeout one.
  copies[1].sc_geo = GeoPoint{1.5, 2.5, std::nullopt};
  // JSON has no infinity, so it is written as null, like the absent altitude. The double 10 prints
  // as 10.0.
  copies[2].gps = GeoPoint{10, std::numeric_limits<double>::infinity(), std::nullopt};
  // A blank title counts as none, and so does one that repeats the file name, which leaves Beach
  // from copy 4.
  copies[0].sc_title = "   ";
  copies[1].sc_title = "IMG_1234.JPG";  // only repeats its own name
  copies[3].sc_title = "Beach";
  copies[2].sc_description = "At the sea";
  // Albums are gathered from every copy, but a name that differs only in case is taken once, in
  // its first spelling: holiday and TRIP add no row.
  copies[0].album = "Holiday";
  copies[0].takeout_album = "Holiday";
  copies[1].album = "holiday";
  copies[1].folder_name = "Trip";
  copies[2].collection = "TRIP";
  EXPECT_EQ(brief(plan(copies)), (std::vector<std::string>{"gps=[10.0,null,null]@3/exif", "caption=At the sea@3/takeout_json",
                                                          "title=Beach@4/takeout_json", "album=Holiday@1/takeout_json",
                                                          "album=Trip@2/folder"}));
  copies[2].gps.reset();
  EXPECT_EQ(brief(plan(copies))[0], "gps=[1.5,2.5,null]@2/takeout_json");
}

TEST(MergePlan, KeywordsAreUnescapedTrimmedAndTakenOnceWhateverTheirCase) {
  std::vector<media::Media> copies{copy(1), copy(7, "a.xmp")};
  // An entry outside dc:subject or with only blanks gives no keyword. "A & B" repeats "a & b"
  // after trimming, and sea in the second text repeats Sea from the first, so repeats are dropped
  // across texts too. Both texts belong to copies[1], hence id 7.
  std::vector<XmpText> xmp{
      {"<x><dc:subject><rdf:Bag><rdf:li>a &amp; b</rdf:li>\n<rdf:li xml:lang='x'>  A &amp; B </rdf:li>"
       "<rdf:li> </rdf:li><rdf:li>&amp;lt;</rdf:li></rdf:Bag></dc:subject>"
       "<rdf:li>outside</rdf:li><dc:subject><rdf:li>\nSea\n</rdf:li></dc:subject></x>",
       &copies[1]},
      {"<dc:subject><rdf:li>sea</rdf:li><rdf:li>&quot;q&apos;</rdf:li></dc:subject>", &copies[1]},
  };
  EXPECT_EQ(brief(plan(copies, xmp)), (std::vector<std::string>{"keyword=a & b@7/xmp", "keyword=<@7/xmp",
                                                                "keyword=Sea@7/xmp", "keyword=\"q'@7/xmp"}));
}

TEST(MergePlan, RowsAreStoredInPlanOrderAsCompactJson) {
  test::JobDb t;
  std::vector<MergePlanRow> rows{{"gps", nlohmann::json::array({1.5, nullptr, nullptr}), 3, "exif"},
                                 {"keyword", "a \"b\"", 4, "xmp"}};
  ASSERT_TRUE(write_plan_rows(t.conn, t.job, 9, rows).has_value());
  auto st = t.conn.prepare("SELECT field, value, source_file_id, source FROM merge_plan WHERE keeper_file_id=9 ORDER BY id")
                .value();
  std::vector<std::string> stored;
  while (st.step().value()) stored.push_back(*st.text(0) + " " + *st.text(1) + " " + *st.text(3));
  // The value column holds JSON, so a keyword keeps its outer quotes and has its inner ones
  // escaped.
  EXPECT_EQ(stored, (std::vector<std::string>{"gps [1.5,null,null] exif", "keyword \"a \\\"b\\\"\" xmp"}));
}

}  // namespace
}  // namespace lu::merge
