/*
 * Checks how media files are paired with their Takeout JSON files, at three levels. The first
 * tests call index_sidecar_names and find_sidecar on plain lists of names; the fixture tests store
 * rows in a job database and run match_sidecars over them; the last test scans real files twice. A
 * pairing has two sides: the link, stored on the media row with its rule, and the claim, stored on
 * the JSON row with its one owner. Several photos can link to the same JSON, so links and claims
 * are checked separately. The pass needs its files stored first and must be run again after files
 * are stored again.
 */
#include "core/scan/takeout_match.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scan/scan_driver.hpp"
#include "core/source/takeout.hpp"
#include "support/jobdb.hpp"
#include "support/media_fixtures.hpp"

namespace lu::takeout {
namespace {

// A 47-byte media name and the JSON name Takeout cuts to 46 bytes plus ".json".
const std::string kLong47 = "Long" + std::string(39, 'n') + ".jpg";
// Dropping the last byte leaves a name ending in ".jp", so the JSON no longer contains the full
// media name and the title has to settle the match.
const std::string kLong47Json = kLong47.substr(0, 46) + ".json";
// A photo whose own name was cut: its JSON's title keeps the full name.
const std::string kFullTitle = "The_very_long_original_name_of_this_picture_from_the_trip.jpg";
// 43 bytes plus ".jpg" make 47, the same length as kLong47.
const std::string kCutMedia = kFullTitle.substr(0, 43) + ".jpg";
// The title alone is 61 bytes, so the cut at 46 falls inside it and nothing of the supplemental
// suffix remains. The result ends in "picture_fr.json" while the media name ends in "picture.jpg",
// so neither name can be derived from the other.
const std::string kCutJson = (kFullTitle + ".supplemental-metadata").substr(0, 46) + ".json";

struct Case {
  const char* what;
  // The JSON files of one album; a match reports its position in this list.
  std::vector<SidecarName> group;
  std::string media;
  std::string json;  // expected JSON name, empty for none
  std::string rule;
};

// The rows fix the order of preference. A full name match, exact or supplemental, comes first, and
// between those two the lower position wins. Then comes a cut supplemental suffix, then a cut name
// proved by the title. An edited copy uses its own JSON if there is one and its original's
// otherwise. An index such as (1) has to be the same on both sides, wherever it stands in the
// name.
TEST(TakeoutMatch, FindSidecarRanksEveryNamingForm) {
  const std::vector<Case> cases = {
      {"exact", {{"IMG_1.jpg.json"}}, "IMG_1.jpg", "IMG_1.jpg.json", "exact"},
      {"case ignored", {{"img_1.jpg.JSON"}}, "IMG_1.JPG", "img_1.jpg.JSON", "exact"},
      {"unicode case", {{"ünïcode.jpg.json"}}, "ÜNÏCODE.JPG", "ünïcode.jpg.json", "exact"},
      {"supplemental", {{"IMG_1.jpg.supplemental-metadata.json"}}, "IMG_1.jpg",
       "IMG_1.jpg.supplemental-metadata.json", "supplemental"},
      {"supplemental cut", {{"IMG_1.jpg.supplemental-me.json"}}, "IMG_1.jpg", "IMG_1.jpg.supplemental-me.json",
       "supplemental_truncated"},
      {"supplemental cut to one byte", {{"IMG_1.jpg.s.json"}}, "IMG_1.jpg", "IMG_1.jpg.s.json",
       "supplemental_truncated"},
      {"not a supplemental word", {{"IMG_1.jpg.sx.json"}}, "IMG_1.jpg", "", ""},
      {"exact and supplemental tie: lower position",
       {{"IMG_1.jpg.supplemental-metadata.json"}, {"IMG_1.jpg.json"}}, "IMG_1.jpg",
       "IMG_1.jpg.supplemental-metadata.json", "supplemental"},
      {"rank beats position", {{"IMG_1.jpg.supplemental-m.json"}, {"IMG_1.jpg.json"}}, "IMG_1.jpg",
       "IMG_1.jpg.json", "exact"},
      {"dup index moved behind the extension", {{"IMG_1.jpg.json"}, {"IMG_1.jpg(1).json"}}, "IMG_1(1).jpg",
       "IMG_1.jpg(1).json", "exact+dup_index"},
      {"dup index on a supplemental name", {{"IMG_1.jpg.supplemental-metadata(2).json"}}, "IMG_1(2).jpg",
       "IMG_1.jpg.supplemental-metadata(2).json", "supplemental+dup_index"},
      {"indexed photo never takes the plain JSON", {{"IMG_1.jpg.json"}}, "IMG_1(1).jpg", "", ""},
      {"plain photo never takes an indexed JSON", {{"IMG_1.jpg(1).json"}}, "IMG_1.jpg", "", ""},
      {"other index", {{"IMG_1.jpg(2).json"}}, "IMG_1(1).jpg", "", ""},
      {"edited copy shares its original's JSON", {{"IMG_1.jpg.json"}}, "IMG_1-edited.jpg", "IMG_1.jpg.json",
       "edited+exact"},
      {"edited in another language", {{"Foto.JPG.supplemental-metadata.json"}}, "Foto-BEARBEITET.JPG",
       "Foto.JPG.supplemental-metadata.json", "edited+supplemental"},
      {"edited copy with an index", {{"IMG_1.jpg(1).json"}}, "IMG_1(1)-edited.jpg", "IMG_1.jpg(1).json",
       "edited+exact+dup_index"},
      {"edited copy with its own JSON", {{"IMG_1.jpg.json"}, {"IMG_1-edited.jpg.json"}}, "IMG_1-edited.jpg",
       "IMG_1-edited.jpg.json", "exact"},
      {"JSON name cut, title proves it", {{kLong47Json, "LONG" + std::string(39, 'N') + ".JPG"}}, kLong47,
       kLong47Json, "truncated_name"},
      {"JSON name cut, no title", {{kLong47Json}}, kLong47, "", ""},
      {"JSON name cut, other title", {{kLong47Json, "something else.jpg"}}, kLong47, "", ""},
      {"cut supplemental beats a title match", {{kLong47Json, kLong47}, {kLong47 + ".su.json"}}, kLong47,
       kLong47 + ".su.json", "supplemental_truncated"},
      {"media name cut, title holds it", {{kCutJson, kFullTitle}}, kCutMedia, kCutJson, "truncated_name"},
      {"media name cut, title of another extension", {{kCutJson, kFullTitle.substr(0, 57) + ".png"}}, kCutMedia,
       "", ""},
      {"short name is not probed by title", {{"x.jpg.json", "IMG_1.jpg"}}, "IMG_1.jpg", "", ""},
      {"album metadata is never a candidate", {{"metadata.json", "metadata"}}, "metadata", "", ""},
      {"not a .json name", {{"IMG_1.jpg.json.bak"}}, "IMG_1.jpg", "", ""},
      {"empty group", {}, "IMG_1.jpg", "", ""},
  };
  for (const Case& c : cases) {
    AlbumIndex index = index_sidecar_names(c.group);
    auto m = find_sidecar(index, c.media);
    if (c.json.empty()) {
      // The message is built when the check fails, which means m holds a match, so reading it
      // there is valid.
      EXPECT_FALSE(m) << c.what << ": matched " << c.group[m->position].json_name << " by " << m->rule;
      continue;
    }
    // Has to stop the test on failure, because the next lines read the match.
    ASSERT_TRUE(m) << c.what;
    EXPECT_EQ(c.group[m->position].json_name, c.json) << c.what;
    EXPECT_EQ(m->rule, c.rule) << c.what;
  }
}

// A key needs 30 characters and is cut to 30. Each "é" takes two bytes: 31 of them are 62 bytes,
// and the key is the first 60. The first 58 bytes hold 29 characters, too few for a key although
// there are more than 30 bytes.
TEST(TakeoutMatch, TitleKeyCountsCharactersNotBytes) {
  EXPECT_FALSE(title_key(std::string(29, 'a')));
  EXPECT_EQ(title_key(std::string(30, 'a')), std::string(30, 'a'));
  EXPECT_EQ(title_key(std::string(31, 'a')), std::string(30, 'a'));
  std::string accents;
  for (int i = 0; i < 31; ++i) accents += "é";
  EXPECT_EQ(title_key(accents), accents.substr(0, 60));
  EXPECT_FALSE(title_key(accents.substr(0, 58)));
  EXPECT_EQ(title_key(std::string(30, '\xFF'))->size(), 30u);  // an invalid byte is one value
}

// Positions 0 and 2 differ in case only and share one folded key without ".json". Positions 1 and
// 3 are album metadata in two languages, and the earlier one supplies the title.
TEST(TakeoutMatch, IndexKeepsEveryPositionOfANameAndTheFirstAlbumTitle) {
  std::vector<SidecarName> rows = {{"IMG.jpg.json"},
                                   {"metadata.json", std::nullopt, "First"},
                                   {"img.JPG.json"},
                                   {"metadaten.json", std::nullopt, "Second"}};
  AlbumIndex index = index_sidecar_names(rows);
  EXPECT_EQ(index.album_title, "First");
  // keys runs parallel to the rows, so an album metadata row keeps its place there but has no key,
  // which is why it can never be matched to a photo.
  EXPECT_FALSE(index.keys[1]);
  auto it = index.by_name.find(NameKey{"img.jpg", std::nullopt});
  ASSERT_NE(it, index.by_name.end());
  // Positions are kept in ascending order, and the lookup below takes the lower one.
  EXPECT_EQ(it->second, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(find_sidecar(index, "Img.jpg")->position, 0u);
}

// ---- the pass over a job ----

class TakeoutMatchDb : public ::testing::Test {
 protected:
  // Returns the id by looking the row up again by source and path. Storing a path a second time
  // gives it a new id, so an id kept from before no longer fits.
  std::int64_t store(const scan::FileRecord& r) {
    auto st = db::store_scanned_files(db.conn, db.job, std::span(&r, 1));
    EXPECT_TRUE(st) << st.error().text;
    return id_of(r.source_id, r.rel_path);
  }
  // Stores a photo row as a scan would, with the album taken from its folder. No file exists on
  // disk.
  std::int64_t media(std::int64_t source, const std::string& rel) {
    scan::FileRecord r;
    r.source_id = source;
    r.rel_path = rel;
    r.kind = "photo";
    r.ext = "jpg";
    auto album = album_of_path(rel);
    EXPECT_TRUE(album) << rel;
    r.album = album_value(album->first);
    r.takeout_album = album->first;
    return store(r);
  }
  // Stores a JSON row with its Takeout part already parsed. Without a title, a cut name cannot be
  // matched; album_title is for the album's own metadata file.
  std::int64_t json(std::int64_t source, const std::string& rel, std::optional<std::string> title = {},
                    std::optional<std::string> album_title = {}) {
    scan::FileRecord r;
    r.source_id = source;
    r.rel_path = rel;
    r.kind = "sidecar";
    r.ext = "json";
    auto album = album_of_path(rel);
    r.takeout = TakeoutSidecar{album->first, album->second, std::move(title), 1'500'000'000, {}, std::move(album_title)};
    return store(r);
  }
  std::int64_t id_of(std::int64_t source, const std::string& rel) {
    auto st = db.conn.prepare("SELECT id FROM files WHERE source_id=?1 AND rel_path=?2");
    st->bind_all(source, rel);
    // Gives -1 if there is no such row, a value no stored file has.
    return st->query_int()->value_or(-1);
  }
  // "<JSON rel_path>|<rule>|<album>" of a media file, NULL shown as "-".
  std::string link(std::int64_t source, const std::string& rel) {
    // The sidecar_id column points to a row in sidecars, not in files, so the JSON's path takes a
    // join through file_id. Without a files row the answer is "missing", which differs from "-|-"
    // for a photo that is there but unlinked.
    auto st = db.conn.prepare(
        "SELECT coalesce((SELECT j.rel_path FROM sidecars s JOIN files j ON j.id=s.file_id WHERE s.id=f.sidecar_id),"
        " '-') || '|' || coalesce(f.sidecar_rule, '-') || '|' || coalesce(f.album, '-')"
        " FROM files f WHERE f.source_id=?1 AND f.rel_path=?2");
    st->bind_all(source, rel);
    return st->query_text()->value_or("missing");
  }
  // "<owner rel_path>|<rule>" of a JSON file.
  std::string claim(std::int64_t source, const std::string& rel) {
    // Starts from the sidecars row, so a JSON stored without its Takeout part also gives
    // "missing", while one that no photo owns gives "-|-".
    auto st = db.conn.prepare(
        "SELECT coalesce((SELECT m.rel_path FROM files m WHERE m.id=s.matched_file_id), '-') || '|' ||"
        " coalesce(s.match_rule, '-') FROM sidecars s JOIN files j ON j.id=s.file_id"
        " WHERE j.source_id=?1 AND j.rel_path=?2");
    st->bind_all(source, rel);
    return st->query_text()->value_or("missing");
  }
  // SQLite counts a row as changed even when an UPDATE writes the value it already had, so an
  // unchanged total proves that no row was rewritten.
  std::int64_t changes() { return sqlite3_total_changes64(db.conn.handle()); }
  // Answers the number of photos that have a link after the run, not the number newly linked.
  std::uint64_t run_pass() {
    auto n = match_sidecars(db.conn, db.job);
    EXPECT_TRUE(n) << n.error().text;
    return n.value_or(0);
  }

  test::JobDb db;
};

TEST_F(TakeoutMatchDb, TakeoutTreeGetsLinksClaimsAndAlbums) {
  const std::string trip = "Takeout/Google Photos/Trip/";
  const std::string root = "Takeout/Google Photos/";
  auto a = db.add_source("/exports/a");
  auto b = db.add_source("/exports/b");  // the same export added a second time

  // The album title differs from the folder name and from this JSON's title, so the expected
  // albums show which of them was used.
  json(a, trip + "metadata.json", "Trip", "Roman Holiday");
  for (const char* name : {"IMG_1.jpg", "IMG_1(1).jpg", "IMG_1-edited.jpg", "IMG_2.jpg", "IMG_9.jpg"})
    media(a, trip + name);
  // IMG_1.jpg gets two JSON files that rank equally. This one is stored first, so it has the lower
  // position and wins.
  json(a, trip + "IMG_1.jpg.json");
  json(a, trip + "IMG_1.jpg.supplemental-metadata.json");
  json(a, trip + "IMG_1.jpg(1).json");
  json(a, trip + "IMG_2.jpg.supplemental-metadata.json");
  // The folder differs from Trip in case only. It has no metadata file of its own, yet its photo
  // is expected to carry Trip's album title.
  media(a, "Takeout/Google Photos/TRIP/IMG_3.jpg");
  json(a, "Takeout/Google Photos/TRIP/IMG_3.jpg.supplemental-me.json");
  media(a, trip + kLong47);
  json(a, trip + kLong47Json, kLong47);
  media(a, trip + kCutMedia);
  json(a, trip + kCutJson, kFullTitle);
  media(a, root + "Photos from 2019/IMG_5.jpg");
  json(a, root + "Photos from 2019/IMG_5.jpg.json");
  media(a, root + "IMG_6.jpg");
  json(a, root + "IMG_6.jpg.json");
  media(a, root + "IMG_7.jpg");  // its JSON lies in an album: no match across folders
  json(a, trip + "IMG_7.jpg.json");
  media(b, trip + "IMG_1.jpg");
  json(b, trip + "IMG_1.jpg.json");

  // Twelve photos are stored, eleven in the first source and one in the second. IMG_9.jpg has no
  // JSON and the JSON for IMG_7.jpg lies in another folder, which leaves 10.
  EXPECT_EQ(run_pass(), 10u);

  EXPECT_EQ(link(a, trip + "IMG_1.jpg"), trip + "IMG_1.jpg.json|exact|Roman Holiday");
  EXPECT_EQ(link(a, trip + "IMG_1(1).jpg"), trip + "IMG_1.jpg(1).json|exact+dup_index|Roman Holiday");
  EXPECT_EQ(link(a, trip + "IMG_1-edited.jpg"), trip + "IMG_1.jpg.json|edited+exact|Roman Holiday");
  EXPECT_EQ(link(a, trip + "IMG_2.jpg"), trip + "IMG_2.jpg.supplemental-metadata.json|supplemental|Roman Holiday");
  EXPECT_EQ(link(a, "Takeout/Google Photos/TRIP/IMG_3.jpg"),
            "Takeout/Google Photos/TRIP/IMG_3.jpg.supplemental-me.json|supplemental_truncated|Roman Holiday");
  EXPECT_EQ(link(a, trip + kLong47), trip + kLong47Json + "|truncated_name|Roman Holiday");
  EXPECT_EQ(link(a, trip + kCutMedia), trip + kCutJson + "|truncated_name|Roman Holiday");
  EXPECT_EQ(link(a, trip + "IMG_9.jpg"), "-|-|Roman Holiday");
  EXPECT_EQ(link(a, root + "Photos from 2019/IMG_5.jpg"), root + "Photos from 2019/IMG_5.jpg.json|exact|-");
  EXPECT_EQ(link(a, root + "IMG_6.jpg"), root + "IMG_6.jpg.json|exact|-");
  EXPECT_EQ(link(a, root + "IMG_7.jpg"), "-|-|-");
  // Both copies of the export take the JSON with the lower position (lower id).
  EXPECT_EQ(link(b, trip + "IMG_1.jpg"), trip + "IMG_1.jpg.json|exact|Roman Holiday");
  // Both sources hold the same relative paths, so link() cannot tell whose JSON was taken. This
  // query can: the copy in source 2 points to the row of source 1.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM files WHERE source_id=2 AND sidecar_id IN"
                      " (SELECT s.id FROM sidecars s JOIN files j ON j.id=s.file_id WHERE j.source_id=1)"),
            1);

  EXPECT_EQ(claim(a, trip + "IMG_1.jpg.json"), trip + "IMG_1.jpg|exact");  // the edited copy never claims
  // It lost the tie for IMG_1.jpg, and a JSON that no photo links to has no owner.
  EXPECT_EQ(claim(a, trip + "IMG_1.jpg.supplemental-metadata.json"), "-|-");
  EXPECT_EQ(claim(a, trip + "IMG_1.jpg(1).json"), trip + "IMG_1(1).jpg|exact+dup_index");
  EXPECT_EQ(claim(a, trip + "metadata.json"), "-|-");
  EXPECT_EQ(claim(a, trip + "IMG_7.jpg.json"), "-|-");
  EXPECT_EQ(claim(b, trip + "IMG_1.jpg.json"), "-|-");  // the first copy in source order owns its twin

  const auto before = changes();
  // The result is 10 again, since links that already stand are counted too.
  EXPECT_EQ(run_pass(), 10u);
  EXPECT_EQ(changes(), before) << "a second run must write nothing";
}

TEST_F(TakeoutMatchDb, StoringFilesAgainMovesLinksAndTheCleanUpUsesAnIndex) {
  const std::string dir = "Takeout/Google Photos/Trip/";
  auto src = db.add_source("/exports/a");
  auto photo = media(src, dir + "IMG_1.jpg");
  run_pass();
  // Without a metadata file in the folder, the album stays the folder's name.
  EXPECT_EQ(link(src, dir + "IMG_1.jpg"), "-|-|Trip");

  // A JSON added since the last scan links the photo.
  auto first_json = json(src, dir + "IMG_1.jpg.json");
  EXPECT_EQ(run_pass(), 1u);
  // The pattern ends in ".jpg", so it does not match the JSON's own path. The job has a single
  // sidecars row at this point, which makes the second query unambiguous.
  EXPECT_EQ(db.scalar("SELECT sidecar_id FROM files WHERE id=(SELECT id FROM files WHERE rel_path LIKE '%IMG_1.jpg')"),
            db.scalar("SELECT id FROM sidecars"));
  EXPECT_EQ(claim(src, dir + "IMG_1.jpg.json"), dir + "IMG_1.jpg|exact");

  // The photo stored again (changed on disk) has a new id; its JSON is claimed by it anew.
  auto again = media(src, dir + "IMG_1.jpg");
  // The old claim named the earlier id, so it could not stay valid for the new row.
  EXPECT_NE(again, photo);
  EXPECT_EQ(claim(src, dir + "IMG_1.jpg.json"), "-|-");  // the store's clean-up cleared the old claim
  run_pass();
  EXPECT_EQ(claim(src, dir + "IMG_1.jpg.json"), dir + "IMG_1.jpg|exact");
  EXPECT_EQ(link(src, dir + "IMG_1.jpg"), dir + "IMG_1.jpg.json|exact|Trip");

  // The JSON stored again without its Takeout part (unreadable now): the photo loses it.
  scan::FileRecord broken;
  broken.source_id = src;
  broken.rel_path = dir + "IMG_1.jpg.json";
  broken.kind = "sidecar";
  broken.ext = "json";
  broken.error = "read failed";
  // takeout is left unset in this record. The new row replaces the one that carried the match, so
  // the next run finds no candidate and has to remove the photo's link.
  EXPECT_NE(store(broken), first_json);
  EXPECT_EQ(run_pass(), 0u);
  EXPECT_EQ(link(src, dir + "IMG_1.jpg"), "-|-|Trip");

  // Clearing the matches of a replaced file looks them up by index, not by reading every JSON row.
  auto plan = db.conn.prepare("EXPLAIN QUERY PLAN UPDATE sidecars SET matched_file_id=NULL WHERE matched_file_id=?1");
  ASSERT_TRUE(plan);
  // EXPLAIN QUERY PLAN describes the statement without running it, so the parameter needs no value
  // and no row changes. Column 3 of its result holds the readable description.
  std::string detail;
  while (plan->step().value_or(false)) detail += plan->text(3).value_or("") + ";";
  // The plan names an index it uses, while a full read of the table would not mention this one.
  EXPECT_NE(detail.find("sidecars_matched"), std::string::npos) << detail;
}

TEST_F(TakeoutMatchDb, ADatabaseErrorKeepsNothingOfTheRun) {
  auto src = db.add_source("/exports/a");
  media(src, "Takeout/Google Photos/Trip/IMG_1.jpg");
  json(src, "Takeout/Google Photos/Trip/IMG_1.jpg.json");
  // Makes the write of the claim fail inside the database. The links are stored in another table
  // that the trigger does not touch, so they show whether the whole run is undone.
  db.exec("CREATE TRIGGER no_claims BEFORE UPDATE OF matched_file_id ON sidecars BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Called directly because run_pass() expects success.
  auto n = match_sidecars(db.conn, db.job);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().text.find("refused"), std::string::npos);
  // The photo and its JSON match by name, so a link left over from a half-finished run would be
  // counted here.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM files WHERE sidecar_id IS NOT NULL"), 0);
  // A transaction left open would keep the failed run pending and get in the way of the next one
  // on this connection.
  EXPECT_FALSE(db.conn.in_transaction());
}


// Through a whole scan: the JSON files' ledger reasons, links, claims, albums and the
// dates the links bring, then a rescan after a JSON was added.
TEST(TakeoutMatch, ScanOfATakeoutFolderLinksEveryNamingForm) {
  test::JobDb db;
  test::TempDir src;
  const std::string trip = "Takeout/Google Photos/Trip/";
  const std::string root = "Takeout/Google Photos/";
  // The timestamp is written as a quoted string, the form the reader has to accept.
  auto json = [](const std::string& title, std::int64_t ts) {
    return R"({"title":")" + title + R"(","photoTakenTime":{"timestamp":")" + std::to_string(ts) + R"("}})";
  };
  int seed = 1;
  // The first size grows with each call, 9, then 10 and so on, so no two photos are the same
  // picture.
  auto photo = [&](const std::string& rel) { test::write_file(src / rel, test::make_jpeg(8 + seed++, 8)); };
  photo(trip + "IMG_1.jpg");
  photo(trip + "IMG_1(1).jpg");
  photo(trip + "IMG_1-edited.jpg");
  photo(trip + "IMG_2.jpg");
  photo(trip + "IMG_3.jpg");
  photo(trip + kLong47);
  photo(trip + "IMG_4.jpg");
  photo(root + "Photos from 2019/IMG_5.jpg");
  photo(root + "IMG_6.jpg");
  test::write_file(src / (trip + "metadata.json"), R"({"title":"Roman Holiday"})");
  test::write_file(src / (trip + "IMG_1.jpg.json"), json("IMG_1.jpg", 1'500'000'000));
  // The title is the same as in the plain JSON, so the index in the file name has to tell the two
  // apart. From here on the timestamps rise by 100 seconds, and a photo's date therefore reveals
  // which JSON it was given.
  test::write_file(src / (trip + "IMG_1.jpg(1).json"), json("IMG_1.jpg", 1'500'000'100));
  test::write_file(src / (trip + "IMG_2.jpg.supplemental-metadata.json"), json("IMG_2.jpg", 1'500'000'200));
  test::write_file(src / (trip + "IMG_3.jpg.supplemental-me.json"), json("IMG_3.jpg", 1'500'000'300));
  test::write_file(src / (trip + kLong47Json), json(kLong47, 1'500'000'400));
  test::write_file(src / (root + "Photos from 2019/IMG_5.jpg.json"), json("IMG_5.jpg", 1'500'000'500));
  test::write_file(src / (root + "IMG_6.jpg.json"), json("IMG_6.jpg", 1'500'000'600));
  db.add_source(src.path().native(), "takeout_folder");

  // Uses a new ScanRun each time but the same job, so the second call is a rescan of files already
  // stored. Returns the number of linked photos, or 0 if the scan failed, which none of the checks
  // below expects.
  auto scan_once = [&] {
    scan::ScanRun run;
    scan::ScanOptions options;
    options.pool_threads = 2;
    auto sources = db::list_sources(db.conn, db.job);
    auto totals = scan::run_scan(db.conn, db.job, *sources, options, run);
    EXPECT_TRUE(totals) << totals.error().text;
    return totals ? totals->takeout_linked : 0;
  };
  // "<rule>|<album>|<best date>|<date source>" of a photo, or "<owner>|<ledger reason>" of a JSON.
  auto photo_state = [&](const std::string& rel) {
    auto st = db.conn.prepare(
        "SELECT coalesce(sidecar_rule,'-') || '|' || coalesce(album,'-') || '|' || coalesce(best_date,'-') || '|' ||"
        " coalesce(date_source,'-') FROM files WHERE rel_path=?1");
    st->bind(1, rel);
    return st->query_text()->value_or("missing");
  };
  // Needs a ledger row as well as a files row, so "missing" also means that the JSON was not
  // accounted for.
  auto json_state = [&](const std::string& rel) {
    auto st = db.conn.prepare(
        "SELECT coalesce((SELECT m.rel_path FROM sidecars s JOIN files m ON m.id=s.matched_file_id"
        " WHERE s.file_id=j.id),'-') || '|' || l.reason FROM files j JOIN ledger l ON l.file_id=j.id"
        " WHERE j.rel_path=?1");
    st->bind(1, rel);
    return st->query_text()->value_or("missing");
  };

  // Nine photos are written and IMG_4.jpg has no JSON yet.
  EXPECT_EQ(scan_once(), 8u);
  EXPECT_EQ(photo_state(trip + "IMG_1.jpg"), "exact|Roman Holiday|2017-07-14 02:40:00|takeout_json");
  // 1,500,000,000 is 02:40:00 UTC on that day, and the 100 seconds added for this JSON make it
  // 02:41:40.
  EXPECT_EQ(photo_state(trip + "IMG_1(1).jpg"), "exact+dup_index|Roman Holiday|2017-07-14 02:41:40|takeout_json");
  EXPECT_EQ(photo_state(trip + "IMG_1-edited.jpg"), "edited+exact|Roman Holiday|2017-07-14 02:40:00|takeout_json");
  EXPECT_EQ(photo_state(trip + "IMG_2.jpg"), "supplemental|Roman Holiday|2017-07-14 02:43:20|takeout_json");
  EXPECT_EQ(photo_state(trip + "IMG_3.jpg"), "supplemental_truncated|Roman Holiday|2017-07-14 02:45:00|takeout_json");
  EXPECT_EQ(photo_state(trip + kLong47), "truncated_name|Roman Holiday|2017-07-14 02:46:40|takeout_json");
  // The album's metadata file gives the title even to a photo without a JSON of its own, but it
  // brings no date.
  EXPECT_EQ(photo_state(trip + "IMG_4.jpg"), "-|Roman Holiday|-|-");
  EXPECT_EQ(photo_state(root + "Photos from 2019/IMG_5.jpg"), "exact|-|2017-07-14 02:48:20|takeout_json");
  EXPECT_EQ(photo_state(root + "IMG_6.jpg"), "exact|-|2017-07-14 02:50:00|takeout_json");

  const std::string merged = "takeout sidecar, merged as metadata";
  // Album metadata has a ledger reason of its own and belongs to no single photo.
  EXPECT_EQ(json_state(trip + "metadata.json"), "-|takeout album metadata, merged as metadata");
  // The edited copy links to this JSON as well, but the original stays its owner.
  EXPECT_EQ(json_state(trip + "IMG_1.jpg.json"), trip + "IMG_1.jpg|" + merged);
  EXPECT_EQ(json_state(trip + "IMG_1.jpg(1).json"), trip + "IMG_1(1).jpg|" + merged);
  EXPECT_EQ(json_state(trip + "IMG_3.jpg.supplemental-me.json"), trip + "IMG_3.jpg|" + merged);

  // A JSON that appears later links its photo at the next scan, and dates it.
  test::write_file(src / (trip + "IMG_4.jpg.json"), json("IMG_4.jpg", 1'600'000'000));
  // The eight earlier links are counted again along with the new one.
  EXPECT_EQ(scan_once(), 9u);
  EXPECT_EQ(photo_state(trip + "IMG_4.jpg"), "exact|Roman Holiday|2020-09-13 12:26:40|takeout_json");
  EXPECT_EQ(json_state(trip + "IMG_4.jpg.json"), trip + "IMG_4.jpg|" + merged);
}

}  // namespace
}  // namespace lu::takeout
