#include "core/analysis/analysis_screenshot.hpp"

#include <gtest/gtest.h>

namespace lu::analysis {
namespace {

using media::Media;

// Texts are views: every caller passes literals, which outlive the records.
Media photo(std::string_view rel, std::string_view ext = "jpg") {
  Media m;
  m.kind = "photo";
  m.rel = rel;
  m.ext = ext;
  m.has_exif = true;  // by default nothing but the name can make it a screenshot
  return m;
}

TEST(Screenshot, NamesInSeveralLanguagesAndScripts) {
  const std::pair<const char*, bool> cases[] = {
      {"Screenshot 2021-03-04 at 10.11.12.png", true},
      {"Bildschirmfoto 2020-01-01.png", true},
      {"Ekran Resmi 2019-05-05.png", true},
      {"Capture d'écran (12).png", true},
      {"Capture d\u2019\u00e9cran 2023-01-01.png", true},  // typographic apostrophe
      {"CAPTURE D\u2019\u00c9CRAN.png", true},
      {"EKRAN G\u00d6R\u00dcNT\u00dcS\u00dc (3).png", true},
      {"ekran goruntusu.png", true},
      {"Screen Shot 2018-01-01 at 1.00.00 PM.png", true},
      {"IMG-20190101-WA0003.jpg", true},
      {"img-20190101-wa0003.jpeg", true},
      {"myimg-20190101-wa0003.jpg", false},  // the messenger form must begin the name
      {"IMG-2019010-WA0003.jpg", false},     // seven digits
      {"Screenshots/a.jpg", false},          // a folder's name does not count
      {"holiday/IMG_0001.jpg", false},
      {"dir\\SCREENSHOT_1.jpg", true},
  };
  for (const auto& [rel, want] : cases) EXPECT_EQ(is_screenshot(photo(rel)), want) << rel;
}

TEST(Screenshot, AZipMemberIsTestedOnItsOwnName) {
  Media m = photo("Takeout/archive.zip");
  m.entry = "photos/Screenshot_1.jpg";
  EXPECT_TRUE(is_screenshot(m));
  Media n = photo("Screenshots/archive.zip");
  n.entry = "photos/a.jpg";
  EXPECT_FALSE(is_screenshot(n));
}

TEST(Screenshot, CameraDataAndOtherKindsAreNeverScreenshots) {
  Media m = photo("Screenshot 1.png", "png");
  m.user_comment = "screenshot";
  m.width = 1170;
  m.height = 2532;
  m.has_exif = false;
  EXPECT_TRUE(is_screenshot(m));
  Media with_make = m;
  with_make.make = "Apple";
  EXPECT_FALSE(is_screenshot(with_make));
  Media with_model = m;
  with_model.model = "";  // present, though empty
  EXPECT_FALSE(is_screenshot(with_model));
  Media exposed = m;
  exposed.camera_exposure = true;
  EXPECT_FALSE(is_screenshot(exposed));
  Media not_exposed = m;
  not_exposed.camera_exposure = false;
  EXPECT_TRUE(is_screenshot(not_exposed));
  for (const char* kind : {"video", "sidecar"}) {
    Media k = m;
    k.kind = kind;
    EXPECT_FALSE(is_screenshot(k)) << kind;
  }
}

TEST(Screenshot, TheCommentMustBeTheWordAlone) {
  const std::pair<const char*, bool> cases[] = {
      {" Screenshot ", true}, {"SCREENSHOT", true}, {"\tscreenshot\n", true},
      {"Screenshot 1", false}, {"screenshots", false}, {"", false},
  };
  for (const auto& [comment, want] : cases) {
    Media m = photo("a.jpg");
    m.user_comment = comment;
    EXPECT_EQ(is_screenshot(m), want) << comment;
  }
}

TEST(Screenshot, ScreenSizesNeedAPngOrNoExif) {
  Media png = photo("a.png", "png");
  png.width = 1170;
  png.height = 2532;
  EXPECT_TRUE(is_screenshot(png));
  Media turned = png;
  turned.width = 2532;
  turned.height = 1170;
  EXPECT_TRUE(is_screenshot(turned));
  Media jpeg = png;
  jpeg.ext = "jpg";
  EXPECT_FALSE(is_screenshot(jpeg));  // has EXIF
  jpeg.has_exif = false;
  EXPECT_TRUE(is_screenshot(jpeg));
  Media odd = png;
  odd.width = 1171;
  EXPECT_FALSE(is_screenshot(odd));
  Media unknown = png;
  unknown.height.reset();
  EXPECT_FALSE(is_screenshot(unknown));
  // Every row of the table, in both orders.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {640, 1136},  {750, 1334},  {828, 1792},  {1080, 1920}, {1125, 2436}, {1170, 2532},
      {1179, 2556}, {1242, 2208}, {1242, 2688}, {1284, 2778}, {1290, 2796}, {1206, 2622},
      {1320, 2868}, {720, 1280},  {1080, 2340}, {1080, 2400}, {1440, 2560}, {1440, 3040},
      {1440, 3200}, {1440, 3120}, {1366, 768},  {1920, 1080}, {2560, 1440}, {1440, 900},
      {1280, 800},  {2560, 1600}, {2880, 1800}, {3024, 1964}, {3456, 2234}, {3840, 2160},
      {1536, 2048}, {1668, 2224}, {1668, 2388}, {2048, 2732}, {1640, 2360}, {1488, 2266}};
  for (auto [w, h] : sizes) {
    Media a = png, b = png;
    a.width = w, a.height = h, b.width = h, b.height = w;
    EXPECT_TRUE(is_screenshot(a) && is_screenshot(b)) << w << "x" << h;
  }
}

TEST(Screenshot, AnOlderRecordWithoutTheExifFlagCountsAsNoExifWhenNothingFromExifIsKnown) {
  Media m = photo("DSC.jpg");
  m.has_exif.reset();
  m.width = 1920;
  m.height = 1080;
  EXPECT_TRUE(is_screenshot(m));
  Media dated = m;
  dated.exif_dto = "2020-01-01 10:00:00";
  EXPECT_FALSE(is_screenshot(dated));
  Media oriented = m;
  oriented.orientation = 1;
  EXPECT_FALSE(is_screenshot(oriented));
  Media placed = m;
  placed.gps = GeoPoint{1.0, 2.0, std::nullopt};
  EXPECT_FALSE(is_screenshot(placed));
}

// Beside a camera photo, only a name or a comment says screenshot: a copy of the photo
// without its EXIF at a screen size is no screen capture.
TEST(Screenshot, BesideACameraPhotoOnlyTheNameOrTheCommentCounts) {
  Media resave = photo("IMG_0042.jpg");
  resave.width = 2048;
  resave.height = 1536;
  resave.has_exif = false;
  Media named = photo("Screenshot_20240301.png", "png");
  named.width = 1920;
  named.height = 1080;
  Media commented = photo("a.jpg");
  commented.user_comment = "Screenshot";
  Media camera = named;
  camera.camera_exposure = true;
  const std::tuple<const char*, Media, bool, bool> cases[] = {
      {"re-save at a screen size", resave, true, false},
      {"screenshot name", named, true, true},
      {"screenshot comment", commented, true, true},
      {"camera data", camera, false, false},
  };
  for (const auto& [what, m, alone, beside_camera] : cases) {
    EXPECT_EQ(is_screenshot(m), alone) << what;
    EXPECT_EQ(is_named_screenshot(m), beside_camera) << what;
  }
  EXPECT_TRUE(has_camera_data(camera));
  EXPECT_FALSE(has_camera_data(resave));
}

// The phase over the run's groups: one asset per file here, the file's index is its
// asset's. A copy-group member is never listed; beside a camera photo (keeper or member
// of the same group) a screen size alone does not list a file; elsewhere it does.
TEST(Screenshot, ThePhaseListsNoCopyAndNoSizeAloneBesideACameraPhoto) {
  Media camera = photo("IMG_0001.jpg");
  camera.make = "Canon";
  Media resave = photo("backup/IMG_0001.jpg");
  resave.width = 2048;
  resave.height = 1536;
  resave.has_exif = false;
  Media named = photo("Screenshot 2024-03-01.jpg");
  named.has_exif = false;
  std::vector<Media> media = {camera, resave, resave, resave, resave, named, resave, resave};
  assets::Assets assets;
  for (std::size_t i = 0; i < media.size(); ++i) {
    assets.list.push_back(assets::Asset{{i}, "", assets::AssetKind::single, i});
    assets.asset_of.push_back(i);
  }
  auto member = [](std::size_t i, AnalysisClass c) { return MemberDraft{{}, {}, {}, i, i, c}; };
  GroupMap groups;
  groups[{AnalysisClass::lookalike, 0}] = {member(1, AnalysisClass::lookalike), member(5, AnalysisClass::lookalike)};
  groups[{AnalysisClass::smaller_copy, 2}] = {member(3, AnalysisClass::smaller_copy)};  // no camera: size counts
  groups[{AnalysisClass::burst, 4}] = {member(0, AnalysisClass::burst)};                // the camera photo a member
  std::vector<bool> grouped(media.size(), false);
  grouped[7] = true;  // set aside as an exact copy
  // 1: a look-alike of the camera photo; 2: keeper of a group without camera data; 3: a
  // smaller copy; 4: keeper beside a camera member; 5: named; 6: in no group; 7: set aside.
  EXPECT_EQ(screenshot_assets(media, assets, groups, grouped), (std::vector<std::size_t>{2, 5, 6}));
}

}  // namespace
}  // namespace lu::analysis
