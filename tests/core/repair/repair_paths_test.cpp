// Scan words in folders, years in texts and the dates of scans read from their paths.
#include "core/repair/repair_paths.hpp"

#include <gtest/gtest.h>

namespace lu::repair {
namespace {

// The refused rows are near misses of accepted ones: "Dia" and "Film 1978" count, "Diana" and
// "Filmore" do not, so a word must end where the letters end. "Photos/scan.jpg" has its word only
// in the file name.
TEST(ScanWords, AreFoundInFoldersOnlyAndNotGluedToLetters) {
  struct Case {
    const char* path;
    bool scan;
  } cases[] = {
      {"Scans/1987/beach.jpg", true},
      {"Photos/Dia/x.jpg", true},
      {"Photos/Diapositive Italia/x.jpg", true},
      {"Negatifler/x.jpg", true},
      {"Family/Old Photos/x.jpg", true},
      {"Film 1978/x.jpg", true},
      {"a/old-film/x.jpg", true},
      {"a\\Slides\\x.jpg", true},  // both separators, whatever the platform
      {"Eski Fotoğraflar/x.jpg", true},
      {"Taranmış/x.jpg", true},
      {"Albüm/x.jpg", true},
      {"Photos/Diana/x.jpg", false},
      {"Photos/Filmore/x.jpg", false},
      {"scans 1987 beach.jpg", false},  // a file name is never tested
      {"Photos/scan.jpg", false},
      {"Photos/Scanning/x.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_scan_words(c.path), c.scan) << c.path;
}

TEST(ScanWords, MakeAPhotoWithoutCameraFactsAScan) {
  // One KeptFile is changed step by step, so the order of the checks matters: a field left over
  // from an earlier step would decide the next answer.
  KeptFile f;
  f.kind = "photo";
  f.rel_path = "Scans/x.jpg";
  EXPECT_TRUE(looks_like_scan(f));
  f.zip_entry = "Holiday/x.jpg";  // a zip member is judged by its path inside the zip
  EXPECT_FALSE(looks_like_scan(f));
  f.zip_entry = "";
  f.kind = "video";
  EXPECT_FALSE(looks_like_scan(f));
  f.kind = "photo";
  // An empty string is still a value, so this model counts as present. It is reset below before
  // the EXIF date is tried alone.
  f.model = "";
  EXPECT_FALSE(looks_like_scan(f));
  f.model.reset();
  f.exif_dto = parse_stamp("2001-01-01 10:00:00");
  EXPECT_FALSE(looks_like_scan(f));
}

// "1799 and 1985" goes on to 1985 because 1799 does not match at all, while 1812 matches, fails
// the range and ends the search.
TEST(YearInText, TakesTheFirstPlausibleYearOnly) {
  // The upper limit moves with the calendar, so its rows are built from the current year: this
  // year passes, five years ahead does not.
  const std::int32_t now = dates::current_year();
  struct Case {
    std::string text;
    std::optional<std::int32_t> year;
  } cases[] = {
      {"1987", 1987},
      {"ABC1987xyz", 1987},
      {"Vacation " + std::to_string(now + 5), std::nullopt},
      {"Summer " + std::to_string(now), now},
      {"Grandpa 1812", std::nullopt},
      {"19871", std::nullopt},
      {"1799 and 1985", 1985},
      {"1812 then 1985", std::nullopt},  // the first match decides
      {"1826", 1826},
      {"１９８７", std::nullopt},  // full-width digits are not read as a year
      {"no year", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(year_in_text(c.text), c.year) << c.text;
}

// The impossible 2003-02-30 is dropped, and then the year in the name, 1990, comes before the
// folder's 2003. Among folders the nearest year wins, 1962 over 1970, and the album is asked
// before the collection.
TEST(DateFromPath, TriesFoldersThenTheNameThenYears) {
  struct Case {
    const char* path;
    std::optional<std::string> album, collection;
    std::optional<std::string> date;
    DatePrecision precision = DatePrecision::year;
  } cases[] = {
      {"Scans/1987/beach.jpg", {}, {}, "1987-01-01 00:00:00", DatePrecision::year},
      {"Scans/scan 1987 beach.jpg", {}, {}, "1987-01-01 00:00:00", DatePrecision::year},
      {"scans 1987 beach.jpg", {}, {}, "1987-01-01 00:00:00", DatePrecision::year},
      {"Scans/2003-02/x.jpg", {}, {}, "2003-02-01 00:00:00", DatePrecision::month},
      {"Scans/2003-02-14/x.jpg", {}, {}, "2003-02-14 00:00:00", DatePrecision::day},
      {"Scans/2003-02-30/x 1990.jpg", {}, {}, "1990-01-01 00:00:00", DatePrecision::year},
      {"Scans/IMG_20190704_000000.jpg", {}, {}, "2019-07-04 00:00:00", DatePrecision::day},
      {"Scans/IMG_20190704_101500.jpg", {}, {}, "2019-07-04 10:15:00", DatePrecision::second},
      {"1970s/Grandma 1962/Box/x.jpg", {}, {}, "1962-01-01 00:00:00", DatePrecision::year},
      {"Scans/x.jpg", "Album 1975", "Collection 1960", "1975-01-01 00:00:00", DatePrecision::year},
      {"Scans/x.jpg", {}, "Collection 1960", "1960-01-01 00:00:00", DatePrecision::year},
      {"Scans/x.1981.jpg", {}, {}, "1981-01-01 00:00:00", DatePrecision::year},  // stem a.b of a.b.c
      {"Scans/x.jpg", {}, {}, {}, DatePrecision::year},
  };
  for (const auto& c : cases) {
    auto got = date_from_path(c.path, c.album, c.collection);
    // This one is an ASSERT because the lines below read both optionals; a mismatch ends the table
    // here.
    ASSERT_EQ(got.has_value(), c.date.has_value()) << c.path;
    if (!got) continue;
    EXPECT_EQ(format_date(got->first), *c.date) << c.path;
    EXPECT_EQ(got->second, c.precision) << c.path;
  }
}

}  // namespace
}  // namespace lu::repair
