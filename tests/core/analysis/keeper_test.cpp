/*
 * Checks which of several copies is kept and how that choice is explained to the user. Rows go
 * through a job database and come back as media records, from which `keeper_key` and
 * `lookalike_keys` build ordering keys; the smaller key belongs to the copy that stays. Most
 * ordering cases load the expected loser first, giving it the lower row id, so a win cannot come
 * from that last tie-break. `keeper_reason` is tested on its own: it is told which record is the
 * keeper and returns the text that sets it against the others.
 */
#include "core/analysis/keeper.hpp"

#include <gtest/gtest.h>

#include "support/media_rows.hpp"

namespace lu {
namespace {

using test::MediaRow;

// A job database holding the given rows (each in the source its `source` names, by
// position in `sources`, 0 being the first), loaded back.
struct Loaded {
  // `load` returns this struct behind a pointer, so records reached through `at` stay in place
  // while the pointer is passed on. They must not be used after the `Loaded` is gone.
  test::JobDb db;
  media::MediaList list;
  // Looks up by relative path without the source, so the rows of one test need distinct paths even
  // across sources.
  const media::Media& at(std::string_view rel) const { return list[test::index_of(list, rel)]; }
};

// Sources are pairs of path and kind. Rows are added in the given order, and tests rely on this to
// decide which copy gets the lower row id.
std::unique_ptr<Loaded> load(const std::vector<std::pair<std::string, std::string>>& sources,
                             std::vector<MediaRow> rows) {
  auto l = std::make_unique<Loaded>();
  std::vector<std::int64_t> ids;
  for (const auto& [path, kind] : sources) ids.push_back(l->db.add_source(path, kind));
  for (auto& r : rows) {
    // Replaces the position in `sources` with the database id. `at` throws on a position outside
    // the list, so a mistyped case fails here and not later as a row with a wrong source.
    r.source = ids.at(static_cast<std::size_t>(r.source));
    test::add_media(l->db, r);
  }
  l->list = test::load(l->db);
  return l;
}

TEST(KeeperKey, EveryFieldBreaksATie) {
  // The expected keeper is always inserted second (larger row id) and, unless the case
  // is about the path, has the longer path, so only the field named decides.
  struct Case {
    // Cases follow the fields of the key, and a new field needs a row whose two files tie on
    // everything ranked before it. In "characters, not bytes", é/b.jpg has 7 characters and
    // a/bb.jpg has 8, but é takes two bytes in UTF-8, so both are 8 bytes long; counting bytes
    // would tie them. In "no height", 5000 by nothing counts as area 0 and loses to 1 by 1.
    const char* field;
    MediaRow keeper, other;
    // Asset sizes are passed separately from the records because they belong to the whole asset.
    // Both default to 1, a tie, and only the "asset size" case sets them apart (2 against 1).
    std::uint64_t keeper_size = 1, other_size = 1;
  } cases[] = {
      {"damaged: decode failed", {.rel = "keeper.jpg"}, {.rel = "o.jpg", .decode_ok = 0}},
      {"damaged: end marker missing, decode not known", {.rel = "keeper.jpg"}, {.rel = "o.jpg", .ends_with_eoi = 0}},
      {"damaged: end marker missing, decode good", {.rel = "keeper.jpg", .decode_ok = 1},
       {.rel = "o.jpg", .decode_ok = 1, .ends_with_eoi = 0}},
      {"payload", {.rel = "keeper.jpg", .payload = "mpf"}, {.rel = "o.jpg"}},
      {"payload: empty text is none", {.rel = "keeper.jpg", .payload = "mpf"}, {.rel = "o.jpg", .payload = ""}},
      {"asset size", {.rel = "keeper.jpg"}, {.rel = "o.jpg"}, 2, 1},
      {"area", {.rel = "keeper.jpg", .width = 20, .height = 10}, {.rel = "o.jpg", .width = 10, .height = 10}},
      {"area: no height is area 0", {.rel = "keeper.jpg", .width = 1, .height = 1}, {.rel = "o.jpg", .width = 5000}},
      {"trusted date", {.rel = "keeper.jpg", .date_source = "takeout_json"}, {.rel = "o.jpg", .date_source = "file_name"}},
      {"place from the Takeout JSON only", {.rel = "keeper.jpg", .sc_lat = 1, .sc_lon = 2}, {.rel = "o.jpg"}},
      {"edited copy", {.rel = "IMG_1234-original.jpg"}, {.rel = "IMG_1234-edited.jpg"}},
      {"album", {.rel = "keeper.jpg", .album = "Trip"}, {.rel = "o.jpg"}},
      {"event folder", {.rel = "keeper.jpg", .folder_name = "Wedding"}, {.rel = "o.jpg"}},
      {"collection", {.rel = "keeper.jpg", .collection = "Scans"}, {.rel = "o.jpg"}},
      {"fewer characters", {.rel = "a/b.jpg"}, {.rel = "a/bb.jpg"}},
      {"characters, not bytes", {.rel = "é/b.jpg"}, {.rel = "a/bb.jpg"}},
      {"bytes when the counts are equal", {.rel = "a/b.jpg"}, {.rel = "a/c.jpg"}},
  };
  for (const auto& c : cases) {
    // The loser goes in first so that the row id, if it were reached, would favour the wrong file.
    auto l = load({{"/s", "folder"}}, {c.other, c.keeper});
    auto k = keeper::keeper_key(l->at(c.keeper.rel), c.keeper_size);
    auto o = keeper::keeper_key(l->at(c.other.rel), c.other_size);
    EXPECT_TRUE(k < o) << c.field;
    // The reverse check catches a comparison that answers true both ways, which would break any
    // sort using these keys.
    EXPECT_FALSE(o < k) << c.field;
  }
}

TEST(KeeperKey, RowIdDecidesLast) {
  // Two sources whose paths make one display text: the earlier row stays.
  auto l = load({{"/a", "folder"}, {"/a/x", "folder"}}, {{.source = 1, .rel = "b.jpg"}, {.source = 0, .rel = "x/b.jpg"}});
  const auto& first = l->at("b.jpg");
  const auto& second = l->at("x/b.jpg");
  // If the texts differed, the path would settle the order and the row id would go untested, hence
  // the hard stop.
  ASSERT_EQ(first.display, second.display);
  EXPECT_TRUE(keeper::keeper_key(first, 1) < keeper::keeper_key(second, 1));
  // A key is not smaller than itself, as a strict ordering requires.
  EXPECT_FALSE(keeper::keeper_key(second, 1) < keeper::keeper_key(second, 1));
}

TEST(KeeperKey, EditedCopiesAndTrustedDates) {
  // The marker counts in several languages and in any letter case, and more text may follow it, as
  // in "-EDITED copy". It needs something before it: plain edited.jpg is an ordinary name. A
  // marker in the folder part does not count.
  struct Name {
    const char* name;
    bool edited;
  } names[] = {
      {"IMG_1234-edited.jpg", true},  {"Foto-BEARBEITET.JPG", true}, {"holiday-EDITED copy.jpg", true},
      {"IMG_9-modifié.jpg", true},    {"x-編集済み.jpg", true},       {"edited.jpg", false},
      {"IMG_1234.jpg", false},        {"dir-edited/a.jpg", false},
  };
  for (const auto& n : names) {
    // No database is needed here; a default record with only the name filled in is enough for this
    // check.
    media::Media m;
    m.rel = n.name;
    EXPECT_EQ(keeper::is_edited_copy(m), n.edited) << n.name;
  }
  // The zip itself carries the marker while the entry does not, so the result shows which of the
  // two names is examined.
  media::Media member;
  member.rel = "a-edited.zip";
  member.entry = "Takeout/Photos/b.jpg";
  EXPECT_FALSE(keeper::is_edited_copy(member));  // the member's own name counts

  for (auto s : {"exif_original", "exif_digitized", "quicktime", "takeout_json"}) {
    media::Media m;
    m.date_source = s;
    EXPECT_TRUE(keeper::trusted_date(m)) << s;
  }
  // Dates taken from names are not trusted, and source words must match exactly: the upper-case
  // spelling is refused.
  for (auto s : {"file_name", "folder_name", "EXIF_ORIGINAL", ""}) {
    media::Media m;
    m.date_source = s;
    EXPECT_FALSE(keeper::trusted_date(m)) << s;
  }
  // A record whose date source was never set is handled like an unknown one.
  EXPECT_FALSE(keeper::trusted_date(media::Media{}));
}

// Look-alikes of equal size: the camera's own file, then the one with more bytes in the
// same format, come before the date and place score and before the path.
TEST(LookalikeKey, PrefersTheCopyAPersonWouldKeep) {
  const std::vector<std::pair<std::string, std::string>> sources = {{"/disk", "folder"}, {"/takeout", "takeout_folder"}};
  // Adds the camera data to a row given by value and returns the changed copy. A case without this
  // wrapper describes a file that lacks make, model and capture time.
  auto camera = [](MediaRow r) {
    r.make = "Canon", r.model = "EOS 5D", r.exif_dto = "2021-06-01 10:00:00";
    return r;
  };
  // Frame area comes before camera data: 80 by 60 is 4800 pixels and beats 1200 although only the
  // smaller file has EXIF. Camera data comes before bytes, so the 3000-byte JPEG beats the
  // 9000-byte PNG. In the last case neither file has camera data and the formats differ, so the
  // 9000 bytes are ignored and the original date decides for the 1000-byte file.
  struct Case {
    const char* name;
    MediaRow keeper, other;
  } cases[] = {
      {"a quality-70 re-save with a shorter path",
       camera({.rel = "camera/2021/IMG_0001.jpg", .size = 5000, .width = 40, .height = 30}),
       camera({.rel = "a.jpg", .size = 2000, .width = 40, .height = 30})},
      {"a Takeout quality-80 re-save whose JSON gives it a date and a place",
       camera({.rel = "camera/2021/IMG_0002.jpg", .size = 5000, .width = 40, .height = 30}),
       camera({.source = 1, .rel = "b.jpg", .size = 3500, .width = 40, .height = 30, .date_source = "takeout_json",
               .sc_lat = 1, .sc_lon = 2})},
      {"a PNG conversion without EXIF, more bytes and a date",
       camera({.rel = "camera/2021/IMG_0003.jpg", .size = 3000, .width = 40, .height = 30}),
       {.source = 1, .rel = "c.png", .size = 9000, .width = 40, .height = 30, .date_source = "takeout_json"}},
      {"a larger frame still comes first", {.rel = "camera/2021/big.jpg", .size = 1000, .width = 80, .height = 60},
       camera({.rel = "d.jpg", .size = 9000, .width = 40, .height = 30})},
      {"bytes count only within one format",
       {.rel = "camera/2021/e.jpg", .size = 1000, .width = 40, .height = 30, .date_source = "exif_original"},
       {.rel = "e.png", .size = 9000, .width = 40, .height = 30}},
  };
  for (const auto& c : cases) {
    auto l = load(sources, {c.other, c.keeper});
    // Equal asset sizes of 1 keep that field out of the decision. The loser is at index 0 and the
    // keeper at index 1.
    const keeper::Candidate members[] = {{&l->at(c.other.rel), 1}, {&l->at(c.keeper.rel), 1}};
    // The keys are made in one call for the whole group and come back in the order of `members`,
    // which the index comparisons below depend on.
    auto keys = keeper::lookalike_keys(members);
    EXPECT_TRUE(keys[1] < keys[0]) << c.name;
    EXPECT_FALSE(keys[0] < keys[1]) << c.name;
  }
  // Exact copies keep the plain key: the shorter path wins whatever the bytes say.
  auto l = load(sources, {{.rel = "long/path/f.jpg", .size = 5000}, {.rel = "f.jpg", .size = 5000}});
  EXPECT_TRUE(keeper::keeper_key(l->at("f.jpg"), 1) < keeper::keeper_key(l->at("long/path/f.jpg"), 1));
}

TEST(KeeperReason, Texts) {
  // Cases name a source by its position here. Different kinds can share one wording: "folder" and
  // "disk" both read as disk, and the Takeout folder and zip both read as Google Takeout.
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"/disk", "folder"}, {"/takeout", "takeout_folder"}, {"/amazon", "amazon"}, {"/icloud", "icloud"},
      {"/tz.zip", "takeout_zip"}, {"/vol", "disk"}};
  // The texts report only what the keeper has and some other copy lacks: when both carry "mpf",
  // the payload goes unmentioned. "original" needs an edited copy among the others and an unedited
  // keeper. "shortest path" closes a text that found no advantage to name. In the last case the
  // reasons come from different files: a-edited.jpg makes the keeper the original, b.jpg is
  // damaged and smaller (area 1 against 81), and c.jpg has GPS but lacks the payload, date and
  // collection.
  struct Case {
    const char* name;
    MediaRow keeper;
    std::vector<MediaRow> others;
    std::uint64_t keeper_size;
    // Runs parallel to `others` and needs one entry for each of them, since the loop below indexes
    // it without a check.
    std::vector<std::uint64_t> other_sizes;
    const char* reason;
  } cases[] = {
      {"identical copies on one disk", {.source = 0, .rel = "k.jpg", .blake3 = test::key("a")},
       {{.source = 0, .rel = "other/k.jpg", .blake3 = test::key("a")}}, 1, {1},
       "Kept: from disk, identical copies, shortest path"},
      {"look-alikes differ in content", {.source = 5, .rel = "k.jpg", .blake3 = test::key("a")},
       {{.source = 0, .rel = "o.jpg", .blake3 = test::key("b")}}, 1, {1}, "Kept: from disk, shortest path"},
      {"the example of a Takeout keeper",
       {.source = 1, .rel = "k.jpg", .width = 20, .height = 20, .gps_lat = 1, .gps_lon = 2},
       {{.source = 0, .rel = "o.jpg", .width = 10, .height = 10}}, 1, {1}, "Kept: from Google Takeout, larger, has GPS"},
      {"original beside an edited copy", {.source = 2, .rel = "k.jpg", .blake3 = test::key("a")},
       {{.source = 0, .rel = "k-edited.jpg", .blake3 = test::key("a")}}, 1, {1},
       "Kept: original from Amazon Photos, identical copies, shortest path"},
      {"an edited keeper is never the original", {.source = 3, .rel = "k-edited.jpg", .blake3 = test::key("a")},
       {{.source = 0, .rel = "o.jpg", .blake3 = test::key("a")}}, 1, {1},
       "Kept: from iCloud, identical copies, shortest path"},
      {"zip export", {.source = 4, .rel = "tz.zip", .entry = "k.jpg"}, {{.source = 0, .rel = "o.jpg", .decode_ok = 0}},
       1, {1}, "Kept: from Google Takeout, decodes cleanly (the other copy is cut off or damaged)"},
      {"damaged keeper claims nothing", {.source = 0, .rel = "k.jpg", .ends_with_eoi = 0},
       {{.source = 0, .rel = "o.jpg", .decode_ok = 0}}, 1, {1}, "Kept: from disk, shortest path"},
      {"Motion Photo", {.source = 0, .rel = "k.jpg", .payload = "mpf,motion_photo:123"},
       {{.source = 0, .rel = "o.jpg", .payload = ""}}, 1, {1}, "Kept: from disk, has the Motion Photo video"},
      {"gain map", {.source = 0, .rel = "k.jpg", .payload = "mpf:2"}, {{.source = 0, .rel = "o.jpg"}}, 1, {1},
       "Kept: from disk, has the HDR gain map / extra frames"},
      {"other payload", {.source = 0, .rel = "k.jpg", .payload = "xyz"}, {{.source = 0, .rel = "o.jpg"}}, 1, {1},
       "Kept: from disk, has extra embedded data"},
      {"payload both have", {.source = 0, .rel = "k.jpg", .payload = "mpf"},
       {{.source = 0, .rel = "o.jpg", .payload = "mpf"}}, 1, {1}, "Kept: from disk, shortest path"},
      {"complete asset", {.source = 0, .rel = "k.heic"}, {{.source = 0, .rel = "o.heic"}}, 2, {1},
       "Kept: from disk, complete asset (Live Photo video, RAW or sidecars)"},
      {"a re-save at a lower quality", {.source = 0, .rel = "long/path/k.jpg", .size = 5000, .width = 10, .height = 10},
       {{.source = 0, .rel = "o.jpg", .size = 2000, .width = 10, .height = 10}}, 1, {1},
       "Kept: from disk, more detail (the other copy was saved again at a lower quality)"},
      {"a conversion without camera data",
       {.source = 0, .rel = "k.jpg", .width = 10, .height = 10, .make = "Canon", .model = "EOS", .exif_dto = "2021-06-01 10:00:00"},
       {{.source = 0, .rel = "o.png", .size = 9000, .width = 10, .height = 10}}, 1, {1},
       "Kept: from disk, the camera's own file (the other copy lost its camera data)"},
      {"date and album", {.source = 0, .rel = "k.jpg", .date_source = "exif_original", .album = "Trip"},
       {{.source = 0, .rel = "o.jpg", .date_source = "file_name"}}, 1, {1},
       "Kept: from disk, has the original date, in an album or event folder"},
      {"each reason needs only one other copy that lacks it",
       {.source = 1, .rel = "k.jpg", .width = 9, .height = 9, .payload = "motion_photo", .date_source = "quicktime",
        .sc_lat = 1, .sc_lon = 1, .collection = "Scans"},
       {{.source = 0, .rel = "a-edited.jpg", .width = 9, .height = 9, .payload = "motion_photo",
         .date_source = "quicktime", .collection = "Scans"},
        {.source = 0, .rel = "b.jpg", .width = 1, .height = 1, .decode_ok = 0, .date_source = "file_name"},
        {.source = 0, .rel = "c.jpg", .width = 9, .height = 9, .gps_lat = 1, .gps_lon = 1}},
       2, {2, 1, 2},
       "Kept: original from Google Takeout, decodes cleanly (the other copy is cut off or damaged), has the Motion "
       "Photo video, complete asset (Live Photo video, RAW or sidecars), larger, has GPS, has the original date, in an "
       "album or event folder"},
  };
  for (const auto& c : cases) {
    // The case is const, so its rows are copied before the keeper is appended behind the others.
    std::vector<MediaRow> rows = c.others;
    rows.push_back(c.keeper);
    auto l = load(sources, rows);
    std::vector<keeper::OtherCopy> others;
    for (std::size_t i = 0; i < c.others.size(); ++i) {
      // Holds a pointer into the loaded list, so `l` has to outlive `others`. Entry and path are
      // both used because a zip member is not identified by the zip's path alone.
      others.push_back({&l->list[test::index_of(l->list, c.others[i].rel, c.others[i].entry)], c.other_sizes[i]});
    }
    const auto& k = l->list[test::index_of(l->list, c.keeper.rel, c.keeper.entry)];
    // The keeper is passed apart from the others and is not among them; otherwise it would be
    // compared with itself.
    EXPECT_EQ(keeper::keeper_reason(k, c.keeper_size, others), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace lu
