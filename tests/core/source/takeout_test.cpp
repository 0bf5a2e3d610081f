/*
 * Checks string helpers that read meaning from the folder and file names in a Takeout export:
 * which album a path belongs to, which folders only stand for a year, and which suffixes mark an
 * edited or repeated file. The tests work on literal strings alone and touch no disk. Most are
 * tables of input and expected result, looped over with the input printed on failure, so one run
 * reports each bad row. An empty optional stands for "no match", except in the duplicate-index
 * splitters, which hand back the name itself without an index.
 */
#include "core/source/takeout.hpp"

#include <gtest/gtest.h>

namespace lu::takeout {
namespace {

using Album = std::optional<std::pair<std::string, std::string>>;

// An empty first part means the file lies directly in the photos root; that is a match, unlike
// nullopt, where no root was found.
Album album(std::string a, std::string name) { return std::make_pair(a, name); }

// The album is the first folder below the root and the name is the last component, so in "Trip/day
// 2/a.jpg" the middle folder is lost. Letter case is ignored beyond ASCII too (Ğ matches ğ), but
// the root's words and spacing must match exactly.
TEST(Takeout, AlbumOfPath) {
  struct Case { std::string path; Album want; };
  // In a new row, a hex escape takes in every hex digit that follows it, so split the literal if
  // the next character is 0-9 or a-f.
  const Case cases[] = {
      {"Takeout/Google Photos/Trip/a.jpg", album("Trip", "a.jpg")},
      {"Takeout/Google Photos/a.jpg", album("", "a.jpg")},
      {"Takeout/Google Photos", std::nullopt},
      {"Takeout/Google Photos/", std::nullopt},
      {"takeout/GOOGLE FOTOS/x/y.jpg", album("x", "y.jpg")},
      {"TAKEOUT/Google Foto/x/y.jpg", album("x", "y.jpg")},
      {"Takeout/Google Fotoğraflar/Tatil/y.jpg", album("Tatil", "y.jpg")},
      {"Takeout/GOOGLE FOTOĞRAFLAR/Tatil/y.jpg", album("Tatil", "y.jpg")},
      {"Takeout/Google 相册/旅行/y.jpg", album("旅行", "y.jpg")},
      {"Takeout/Google フォト/旅行/y.jpg", album("旅行", "y.jpg")},
      {"Takeout/Google Fotoğraf/Tatil/y.jpg", std::nullopt},  // not a root name
      {"Takeout/Other/Google Photos/a.jpg", std::nullopt},     // root must follow at once
      {"backup/Takeout/Google Photos/a/b.jpg", album("a", "b.jpg")},
      {"Takeout\\Google Photos\\Trip\\a.jpg", album("Trip", "a.jpg")},
      {"Takeout//Google Photos/Trip/a.jpg", album("Trip", "a.jpg")},
      {"/Takeout/Google Photos/Trip/a.jpg", album("Trip", "a.jpg")},
      {"Takeout/Google Photos/Trip/day 2/a.jpg", album("Trip", "a.jpg")},  // first folder only
      {"Takeout/Google Photos/ Trip /a.jpg", album(" Trip ", "a.jpg")},     // kept as found
      {"Takeout/Google Photos/Trip/", album("", "Trip")},  // a trailing separator is dropped
      {"Google Photos/Trip/a.jpg", std::nullopt},
      {"Takeouts/Google Photos/Trip/a.jpg", std::nullopt},
      {"Takeout/Google  Photos/Trip/a.jpg", std::nullopt},
      {"Take\xC3\xB6ut/Google Photos/Trip/a.jpg", std::nullopt},
      {"Takeout/Google Photos/\xFF\xFE/a.jpg", album("\xFF\xFE", "a.jpg")},  // bytes kept
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(album_of_path(c.path), c.want) << c.path;
}

TEST(Takeout, AlbumMetadataNames) {
  // The number in brackets may be empty, and case folding covers accented letters.
  const std::string yes[] = {
      "metadata.json",    "Metadata.JSON",     "metadati.json",       "Metadaten.json",
      "metadatos.json",   "meta veriler.json", "métadonnées.json",    "MÉTADONNÉES.JSON",
      "meta-gegevens.json", "metadata(3).json", "metadata(12).JSON",  "metadata().json",
  };
  for (const auto& n : yes) EXPECT_TRUE(is_album_metadata_name(n)) << n;
  // The whole name must match: text before the word, an unclosed bracket or a trailing space rules
  // it out.
  const std::string no[] = {
      "metadata.json.bak", "IMG_1.jpg.json", "metadata(.json", "my metadata.json",
      "metadata.jsn",      "",               "metadata(1).json ", "\xFFmetadata.json",
  };
  for (const auto& n : no) EXPECT_FALSE(is_album_metadata_name(n)) << n;
}

TEST(Takeout, YearFoldersAndAlbumValue) {
  // Outer whitespace, tabs included, is ignored, and the space before the year may be missing.
  const std::string years[] = {
      "Photos from 2019", "photos from2019", "  2019 ", "2019",          "Fotos von 2020",
      "PHOTOS DE 2018",   "Fotos de 2017",   "Foto del 2016", "Foto's uit 2015", "Fotoğraflar 2014",
      "Zdjęcia z 2013",   "ФОТО ЗА 2012",    "Photos from 2019\t",
  };
  for (const auto& y : years) EXPECT_TRUE(is_year_folder(y)) << y;
  // The last row shows that a line break does not end the match early.
  const std::string not_years[] = {
      "Photos from 19", "Summer 2019", "2019-07", "20190", "Photos from 2019 x", "", "photos of 2019",
      "2019\nx",
  };
  for (const auto& y : not_years) EXPECT_FALSE(is_year_folder(y)) << y;

  // Empty names and year folders give no album. Spaces are ignored only for the year check: " 2019
  // " is dropped, while " Trip " comes back with its spaces.
  EXPECT_EQ(album_value(""), std::nullopt);
  EXPECT_EQ(album_value("Photos from 2019"), std::nullopt);
  EXPECT_EQ(album_value(" 2019 "), std::nullopt);
  EXPECT_EQ(album_value(" Trip "), " Trip ");
}

TEST(Takeout, UneditedName) {
  struct Case { std::string in; std::optional<std::string> out; };
  // Only the last edit suffix is removed, and it must stand right before the single extension or
  // the end of the name. The extension keeps its case, and the remaining stem may be empty.
  const Case cases[] = {
      {"IMG_1234-edited.jpg", "IMG_1234.jpg"},
      {"Foto-BEARBEITET.JPG", "Foto.JPG"},
      {"note-edited", "note"},
      {"a-edited-edited.jpg", "a-edited.jpg"},  // the name part is greedy
      {"photo-modifié.jpg", "photo.jpg"},
      {"photo-MODIFIÉ.jpg", "photo.jpg"},
      {"photo-modifie.heic", "photo.heic"},
      {"foto-modificato.jpg", "foto.jpg"},
      {"foto-editado.jpg", "foto.jpg"},
      {"foto-editada.jpg", "foto.jpg"},
      {"foto-bewerkt.jpg", "foto.jpg"},
      {"resim-düzenlendi.jpg", "resim.jpg"},
      {"resim-DÜZENLENMİŞ.jpg", std::nullopt},  // İ does not fold to i
      {"resim-düzenlenmiş.jpg", "resim.jpg"},
      {"billede-redigeret.jpg", "billede.jpg"},
      {"bild-redigerad.jpg", "bild.jpg"},
      {"bilde-redigert.jpg", "bilde.jpg"},
      {"kuva-muokattu.jpg", "kuva.jpg"},
      {"zdjecie-edytowane.jpg", "zdjecie.jpg"},
      {"foto-upraveno.jpg", "foto.jpg"},
      {"kep-szerkesztett.jpg", "kep.jpg"},
      {"照片-编辑.jpg", "照片.jpg"},
      {"写真-編集済み.jpg", "写真.jpg"},
      {"-edited.jpg", ".jpg"},
      {"IMG_1234-edited.tar.gz", std::nullopt},  // two extensions
      {"IMG_1234_edited.jpg", std::nullopt},
      {"IMG_1234-edit.jpg", std::nullopt},
      {"IMG_1234.jpg", std::nullopt},
      {"IMG-edited(1).jpg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unedited_name(c.in), c.out) << c.in;
}

TEST(Takeout, DuplicateIndexes) {
  // Despite its name, the second field holds the expected result for both tables below.
  struct Case { std::string in; DupIndex media; };
  // The number sits between stem and extension. 4294967295 is the largest index that fits in 32
  // bits; one more gives no index, yet the brackets are still cut from the name. An empty index
  // therefore does not prove that the name is unchanged.
  const Case media[] = {
      {"IMG_1234(1).jpg", {"IMG_1234.jpg", 1}},
      {"IMG(2)", {"IMG(2)", std::nullopt}},  // no extension: no match
      {"IMG(99999999999).jpg", {"IMG.jpg", std::nullopt}},  // too large: name part still used
      {"IMG(4294967295).jpg", {"IMG.jpg", 4294967295u}},
      {"IMG(4294967296).jpg", {"IMG.jpg", std::nullopt}},
      {"IMG(\xD9\xA3).jpg", {"IMG.jpg", std::nullopt}},  // Arabic-Indic digit: no index
      {"IMG(1)(2).jpg", {"IMG(1).jpg", 2}},
      {"IMG(1).tar.gz", {"IMG(1).tar.gz", std::nullopt}},
      {"IMG_1234.jpg", {"IMG_1234.jpg", std::nullopt}},
      {"(7).png", {".png", 7}},
  };
  for (const auto& c : media) EXPECT_EQ(split_dup_index(c.in), c.media) << c.in;

  // Here the number must end the whole name, after the extension, so "img(1).jpg" stays as it is.
  // Empty brackets do not match, unlike in album metadata names.
  const Case json[] = {
      {"img_1234.jpg(1)", {"img_1234.jpg", 1}},
      {"img_1234.jpg.supplemental-metadata(3)", {"img_1234.jpg.supplemental-metadata", 3}},
      {"img_1234.jpg", {"img_1234.jpg", std::nullopt}},
      {"img(1).jpg", {"img(1).jpg", std::nullopt}},
      {"img.jpg(12345678901)", {"img.jpg", std::nullopt}},
      {"img.jpg()", {"img.jpg()", std::nullopt}},
  };
  for (const auto& c : json) EXPECT_EQ(split_json_dup_index(c.in), c.media) << c.in;
}


TEST(Takeout, LongHostileNames) {
  // Long runs of one character can make a backtracking matcher very slow or exhaust the stack. No
  // time limit is set here, so a slowdown shows only in the run time.
  const std::string dashes(100000, '-');
  // The last dash belongs to the suffix, which leaves 99,999 of the 100,000.
  EXPECT_EQ(unedited_name(dashes + "edited.jpg"), dashes.substr(1) + ".jpg");
  EXPECT_EQ(unedited_name(dashes + ".jpg"), std::nullopt);
  EXPECT_EQ(split_dup_index(std::string(100000, '(') + "1).jpg").index, 1u);
  EXPECT_EQ(split_json_dup_index(std::string(100000, '(')).index, std::nullopt);
  std::string deep;
  // Each "takeout" is a possible start of the root, but what follows is another "takeout" or the
  // file, so all 20,000 fail.
  for (int i = 0; i < 20000; ++i) deep += "takeout/";
  EXPECT_EQ(album_of_path(deep + "a.jpg"), std::nullopt);
}

}  // namespace
}  // namespace lu::takeout
