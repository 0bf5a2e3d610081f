/*
 * Checks how separate media rows are joined into assets such as a Live Photo pair, a RAW beside
 * its JPEG or a photo with its sidecars, and when they must stay apart. Table cases send their
 * rows through `join`, which fills a fresh job database, loads it back, runs `join_assets` and
 * hands the result to `describe`. That turns it into sorted text lines, so one comparison covers
 * kind, rule and member order together. While building the text, `describe` also checks that the
 * result's two directions, asset to members and file to asset, agree. Tests needing two sources or
 * direct access to the result build the database themselves.
 */
#include "core/analysis/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/media_rows.hpp"

namespace lu {
namespace {

using test::MediaRow;

// Each asset as "<kind> | <rule> | <member names in member order>", sorted, so a case
// reads as the list of assets a person would expect.
std::vector<std::string> describe(const media::MediaList& list, const assets::Assets& a) {
  std::vector<std::string> out;
  for (const auto& asset : a.list) {
    std::string s = std::string(assets::asset_kind_word(asset.kind)) + " | " + std::string(asset.rule) + " |";
    // Members are indexes into the media list, not copies of the records, so `list` must be the
    // same one that was given to `join_assets`.
    for (std::size_t f : asset.members) {
      // A file inside a zip is shown by its entry name alone. Two entries from different zips
      // therefore look alike in the expected text, and only the number of lines shows whether they
      // joined.
      s += " " + std::string(list[f].entry.empty() ? list[f].rel : list[f].entry);
      // The asset's own index is its distance from the start of the vector, which works only
      // because the loop variable is a reference to the element. A copy would have an unrelated
      // address.
      EXPECT_EQ(a.asset_of[f], static_cast<std::size_t>(&asset - a.list.data()));
    }
    // The primary is also the first member, so the first name in an expected line tells which file
    // leads the asset.
    EXPECT_EQ(asset.members.front(), asset.primary);
    out.push_back(s);
  }
  // Sorting the finished text frees the cases from the order in which assets are built. P.AVI is
  // expected before P.JPG although its row is added second.
  std::sort(out.begin(), out.end());
  return out;
}

// A case that leaves `source` at 0 gets the one source made here, so its rows can join. The rows
// are added in the order given and then read back through the database.
std::vector<std::string> join(const std::vector<MediaRow>& rows) {
  test::JobDb db;
  auto src = db.add_source("/p");
  // The row is taken by value because its source is filled in below, while the case table stays
  // const.
  for (auto r : rows) {
    if (r.source == 0) r.source = src;
    test::add_media(db, r);
  }
  auto list = test::load(db);
  return describe(list, assets::join_assets(list.records()));
}

using V = std::vector<std::string>;

TEST(AssetJoin, LivePhotos) {
  // The time cases turn on how far the difference is from a multiple of 900 s. 12:00:00 against
  // 10:00:05 is 7195 s, 5 s short of eight quarter hours, and pairs; against 10:00:20 it is 7180
  // s, 20 s short, and does not. The 14 h 15 min case is exactly 57 quarter hours, so only the
  // upper limit can reject it. Conflicting identifiers also block the fallback to names, whereas a
  // missing or unreadable date merely changes the rule to `same_name`.
  struct Case {
    const char* name;
    std::vector<MediaRow> rows;
    V assets;
  } cases[] = {
      {"content identifier, any letter case",
       {{.rel = "IMG_0001.HEIC", .live_id = "ABC"}, {.rel = "IMG_0001.MOV", .live_id = "abc"}},
       {"live_photo | live photo (content_id) | IMG_0001.HEIC IMG_0001.MOV"}},
      {"content identifier across names",
       {{.rel = "A.JPG", .live_id = "x1"}, {.rel = "B.MOV", .live_id = "X1"}},
       {"live_photo | live photo (content_id) | A.JPG B.MOV"}},
      {"different identifiers never pair by name",
       {{.rel = "IMG_0001.HEIC", .live_id = "ABC"}, {.rel = "IMG_0001.MOV", .live_id = "DEF"}},
       {"single | single file | IMG_0001.HEIC", "single | single file | IMG_0001.MOV"}},
      {"time zones apart by whole quarter hours (d = 7195 s)",
       {{.rel = "P.JPG", .best_date = "2021-05-01 12:00:00"}, {.rel = "P.MOV", .best_date = "2021-05-01 10:00:05"}},
       {"live_photo | live photo (same_name+time) | P.JPG P.MOV"}},
      {"20 s off a quarter hour",
       {{.rel = "P.JPG", .best_date = "2021-05-01 12:00:00"}, {.rel = "P.MOV", .best_date = "2021-05-01 10:00:20"}},
       {"single | single file | P.JPG", "single | single file | P.MOV"}},
      {"more than 14 h 1 min apart",
       {{.rel = "P.JPG", .best_date = "2021-05-02 02:15:00"}, {.rel = "P.MOV", .best_date = "2021-05-01 12:00:00"}},
       {"single | single file | P.JPG", "single | single file | P.MOV"}},
      {"a date missing pairs by name",
       {{.rel = "P.JPG", .best_date = "2021-05-01 12:00:00"}, {.rel = "P.MOV"}},
       {"live_photo | live photo (same_name) | P.JPG P.MOV"}},
      {"an unparseable date pairs by name",
       {{.rel = "P.JPG", .best_date = "2021:05:01 12:00:00"}, {.rel = "P.MOV", .best_date = "2021-05-01 12:00:00"}},
       {"live_photo | live photo (same_name) | P.JPG P.MOV"}},
      {"avi never joins", {{.rel = "P.JPG"}, {.rel = "P.AVI"}},
       {"single | single file | P.AVI", "single | single file | P.JPG"}},
      {"only one video joins a photo",
       {{.rel = "P.JPG"}, {.rel = "P.MOV"}, {.rel = "P.MP4"}},
       {"live_photo | live photo (same_name) | P.JPG P.MOV", "single | single file | P.MP4"}},
      {"pair plus RAW and XMP",
       {{.rel = "IMG_7.HEIC", .live_id = "L"}, {.rel = "IMG_7.MOV", .live_id = "l"}, {.rel = "IMG_7.DNG"},
        {.rel = "IMG_7.XMP"}},
       {"live_photo | live photo (content_id) + more | IMG_7.HEIC IMG_7.MOV IMG_7.DNG IMG_7.XMP"}},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the streamed name tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(join(c.rows), c.assets) << c.name;
}

TEST(AssetJoin, RawAndSidecars) {
  // A RAW joins a same-named JPEG when the capture times are missing or close: 2 s apart joins, 5
  // s does not. In the XMP and AAE case the 30 s gap keeps V.MOV and V.JPG from pairing, which
  // leaves two possible owners for the sidecars and shows that the photo gets them. A sidecar may
  // carry the bare stem (V.AAE) or the full file name (V.JPG.xmp).
  struct Case {
    const char* name;
    std::vector<MediaRow> rows;
    V assets;
  } cases[] = {
      {"RAW+JPEG", {{.rel = "IMG_0002.JPG"}, {.rel = "IMG_0002.CR2"}},
       {"raw_jpeg | raw+jpeg (same name) | IMG_0002.JPG IMG_0002.CR2"}},
      {"within 3 s",
       {{.rel = "I.JPG", .exif_dto = "2020-01-01 10:00:00"}, {.rel = "I.CR2", .exif_dto = "2020-01-01 10:00:02"}},
       {"raw_jpeg | raw+jpeg (same name) | I.JPG I.CR2"}},
      {"5 s apart",
       {{.rel = "I.JPG", .exif_dto = "2020-01-01 10:00:00"}, {.rel = "I.CR2", .exif_dto = "2020-01-01 10:00:05"}},
       {"single | single file | I.CR2", "single | single file | I.JPG"}},
      {"second RAW stands alone", {{.rel = "I.JPG"}, {.rel = "I.CR2"}, {.rel = "I.DNG"}},
       {"raw_jpeg | raw+jpeg (same name) | I.JPG I.CR2", "single | single file | I.DNG"}},
      {"RAW with its XMP", {{.rel = "R.CR2"}, {.rel = "R.xmp"}},
       {"with_sidecars | sidecar (same name) | R.CR2 R.xmp"}},
      {"XMP and AAE go to the photo, not the video",
       {{.rel = "V.MOV", .best_date = "2021-01-01 00:00:00"}, {.rel = "V.JPG", .best_date = "2021-01-01 00:00:30"},
        {.rel = "V.JPG.xmp"}, {.rel = "V.AAE"}},
       {"single | single file | V.MOV", "with_sidecars | sidecar (same name) | V.JPG V.AAE V.JPG.xmp"}},
      {"Takeout JSON beside its photo", {{.rel = "Trip/IMG_1.jpg"}, {.rel = "Trip/IMG_1.jpg.json"}},
       {"with_sidecars | sidecar (same name) | Trip/IMG_1.jpg Trip/IMG_1.jpg.json"}},
      {"a lone sidecar", {{.rel = "orphan.xmp"}, {.rel = "other.jpg"}},
       {"single | single file | orphan.xmp", "single | single file | other.jpg"}},
      {"folders differing in case are one folder", {{.rel = "Trip/A.JPG"}, {.rel = "trip/A.CR2"}},
       {"raw_jpeg | raw+jpeg (same name) | Trip/A.JPG trip/A.CR2"}},
      {"zip root and zip subfolder never join",
       {{.rel = "x.zip", .entry = "A.JPG"}, {.rel = "x.zip", .entry = "sub/A.CR2"}},
       {"single | single file | A.JPG", "single | single file | sub/A.CR2"}},
      {"same folder in two zips never joins",
       {{.rel = "x.zip", .entry = "A.JPG"}, {.rel = "y.zip", .entry = "A.CR2"}},
       {"single | single file | A.CR2", "single | single file | A.JPG"}},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.rows), c.assets) << c.name;
}

TEST(AssetJoin, SameFolderInTwoSourcesNeverJoins) {
  test::JobDb db;
  auto a = db.add_source("/a");
  auto b = db.add_source("/b");
  // Folder and stem are equal and only the source differs, so a join here would mean the source
  // was left out of the comparison.
  test::add_media(db, {.source = a, .rel = "D/A.JPG"});
  test::add_media(db, {.source = b, .rel = "D/A.CR2"});
  auto list = test::load(db);
  EXPECT_EQ(describe(list, assets::join_assets(list.records())),
            (V{"single | single file | D/A.CR2", "single | single file | D/A.JPG"}));
}

TEST(AssetJoin, OddFilesStillGetAnAsset) {
  // A name that is not UTF-8, no dates at all and a vanished file: the join never reads
  // a file and never drops one.
  test::JobDb db;
  auto src = db.add_source("/gone");
  test::add_media(db, {.source = src, .rel = std::string("\xfe\xff.JPG")});
  test::add_media(db, {.source = src, .rel = std::string("\xfe\xff.MOV")});
  test::add_media(db, {.source = src, .rel = "nodate.jpg"});
  auto list = test::load(db);
  auto joined = assets::join_assets(list.records());
  // This must stop the test on failure, since the lookups below index `asset_of` by file.
  ASSERT_EQ(joined.asset_of.size(), 3u);
  // Three files make two assets: the undecodable names still match as a pair, and nodate.jpg
  // stands alone.
  EXPECT_EQ(joined.list.size(), 2u);
  EXPECT_EQ(joined.list[joined.asset_of[test::index_of(list, "\xfe\xff.JPG")]].rule, "live photo (same_name)");
  EXPECT_EQ(joined.list[joined.asset_of[test::index_of(list, "nodate.jpg")]].rule, "single file");
}

// Extensions are expected in lower case and without a dot. "DNG" is refused, so a caller has to
// fold the case first.
TEST(AssetJoin, RawExtensions) {
  for (auto e : {"dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "srw", "pef"}) EXPECT_TRUE(assets::is_raw_ext(e));
  for (auto e : {"DNG", "jpg", "heic", "raw", ""}) EXPECT_FALSE(assets::is_raw_ext(e)) << e;
}

}  // namespace
}  // namespace lu
