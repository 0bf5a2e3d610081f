/*
 * Tests the path from card data to a finished PNG: building the SVG, drawing it, naming and saving
 * the file, and pruning the cards folder. Rendered PNGs are decoded back to RGBA, so the checks
 * look at sizes and pixels rather than at compressed bytes. Tests that touch the disk use a
 * fixture that points TMPDIR at a folder of its own, since the cards folder is created below it.
 * The reference picture test also needs LU_SOURCE_DIR in the environment to find the stored file.
 */
#include "core/cards/sharecard_render.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/cards/sharecard_dir.hpp"
#include "core/cards/sharecard_opacity.hpp"
#include "support/tempdir.hpp"

namespace lu::sharecard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The header fields are taken from the PNG's own bytes, while rgba holds the converted pixels,
// four bytes each. An empty rgba means that decoding failed.
struct Pixels {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG held in memory to 8-bit RGBA with libpng's simplified reader.
Pixels decode(const std::string& png) {
  // The size, bit depth and colour type are read by hand because the simplified reader converts to
  // the format it is asked for, which would hide how the file was really stored.
  Pixels p;
  // 33 bytes cover the 8-byte signature and the whole IHDR chunk: 4 for its length, 4 for its
  // type, 13 of data and 4 of checksum. The data therefore starts at 16, with the width at 16, the
  // height at 20, the bit depth at 24 and the colour type at 25.
  if (png.size() >= 33) {
    auto be32 = [&](std::size_t at) {
      // Each char goes through uint8_t first, because a signed char above 0x7F would spread its
      // sign bits over the higher bytes. The bytes 00 00 04 B0 give 1200.
      return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
             (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
    };
    p.width = be32(16);
    p.height = be32(20);
    p.bit_depth = std::uint8_t(png[24]);
    p.colour_type = std::uint8_t(png[25]);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return p;
  // The format must be set before PNG_IMAGE_SIZE is used, since the buffer size is worked out from
  // it.
  image.format = PNG_FORMAT_RGBA;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) p.rgba.clear();
  png_image_free(&image);
  return p;
}

// A file that cannot be opened gives an empty string, which decode then turns into empty pixels.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Cards go to a temporary folder of the test's own.
struct CardFiles : ::testing::Test {
  test::TempDir tmp;
  // These initialisers run when the fixture is constructed, before SetUp changes the variable, so
  // they hold the value from outside the test.
  std::string saved_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  // Kept apart from the text because an unset TMPDIR and an empty one both leave saved_tmpdir
  // empty, yet must be restored differently.
  bool had_tmpdir = std::getenv("TMPDIR") != nullptr;
  void SetUp() override { setenv("TMPDIR", tmp.path().c_str(), 1); }
  void TearDown() override {
    if (had_tmpdir) setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // The stored reference picture is compared with the wide form of this card, so changing a value
  // here that the card shows calls for a new reference.
  static CardData receipt(bool wide) {
    CardData c;
    c.kind = CardKind::receipt;
    c.wide = wide;
    c.duplicates = 1234;
    c.bytes_back = 1'500'000'000;
    c.files_accounted = 98765;
    c.sources = 3;
    c.savings = CardSavings{119.88, "Google One 2 TB"};
    return c;
  }
};

TEST_F(CardFiles, EveryKindAndSizeRendersAnRgbaPngOfItsSize) {
  for (auto kind : {CardKind::receipt, CardKind::certificate, CardKind::life_map}) {
    for (bool wide : {false, true}) {
      CardData c = receipt(wide);
      c.kind = kind;
      // One point, at the centre of a half-degree cell, with three photos.
      if (kind == CardKind::life_map) c.life_map = lifemap::LifeMap{.points = {{48.75, 2.25, 3}}};
      auto card = render_to_file(c);
      ASSERT_TRUE(card) << card.error().text;
      EXPECT_EQ(card->width, wide ? 1200u : 1080u);
      EXPECT_EQ(card->height, wide ? 630u : 1350u);
      // The temporary folder may itself be reached through a link, so the expected side is
      // resolved before comparing.
      EXPECT_EQ(card->path.parent_path(), fs::canonical(tmp.path() / "lumbra-cards"));
      EXPECT_TRUE(is_card_name(card->path.filename().native())) << card->path;
      std::string prefix = "card-" + std::to_string(getpid()) + "-";
      EXPECT_TRUE(card->path.filename().native().starts_with(prefix));
      Pixels px = decode(read_all(card->path));
      EXPECT_EQ(px.width, card->width);
      EXPECT_EQ(px.height, card->height);
      EXPECT_EQ(px.bit_depth, 8);
      EXPECT_EQ(px.colour_type, 6);  // RGBA
      EXPECT_FALSE(px.rgba.empty());
    }
  }
}

TEST_F(CardFiles, SequenceNumbersFollowEachOtherAcrossRenders) {
  // Takes the digits between the last dash and the 4 characters of ".png":
  // card-42-1700000000123456789-0.png gives 0.
  auto seq = [](const fs::path& p) {
    std::string name = p.filename().native();
    std::string digits = name.substr(name.rfind('-') + 1);
    return std::stoull(digits.substr(0, digits.size() - 4));
  };
  auto a = render_to_file(receipt(true));
  auto b = render_to_file(receipt(true));
  ASSERT_TRUE(a && b);
  // Exactly one apart, so this holds as long as nothing else in the process renders a card to a
  // file between the two calls.
  EXPECT_EQ(seq(b->path), seq(a->path) + 1);
  EXPECT_NE(a->path, b->path);
}

// librsvg, cairo and Pango shape and smooth text slightly differently from one version to
// the next (Debian 12 has librsvg 2.54), so the picture is compared within a tolerance
// rather than byte for byte.
TEST_F(CardFiles, ARenderedCardLooksLikeItsStoredReferencePicture) {
  const char* src = std::getenv("LU_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  fs::path reference = fs::path(src) / "tests/core/cards/golden/receipt-wide.png";
  auto png = render_png(receipt(true));
  ASSERT_TRUE(png) << png.error().text;
  // With LU_WRITE_GOLDEN set, the new picture replaces the reference before it is read back, so
  // the comparison is then with itself. The temporary stream closes at the end of the statement,
  // so the read below sees the whole file.
  if (std::getenv("LU_WRITE_GOLDEN")) std::ofstream(reference, std::ios::binary) << png->png;
  Pixels want = decode(read_all(reference)), got = decode(png->png);
  ASSERT_EQ(want.rgba.size(), got.rgba.size());
  // Two failed decodes would have equal sizes of zero, and the averages below would divide by
  // zero.
  ASSERT_FALSE(got.rgba.empty());
  std::size_t off = 0;
  double total = 0;
  for (std::size_t i = 0; i < got.rgba.size(); ++i) {
    int d = std::abs(int(got.rgba[i]) - int(want.rgba[i]));
    total += d;
    // Counts single channel values, not pixels. A wide card has 1200 x 630 x 4 = 3,024,000 of
    // them, so fewer than 15,120 may differ by more than 48, and the mean difference must stay
    // below one level.
    if (d > 48) ++off;
  }
  EXPECT_LT(total / double(got.rgba.size()), 1.0);
  EXPECT_LT(double(off) / double(got.rgba.size()), 0.005);
}

// The renderer draws a shape's opacity through a layer of its own; the card moves it
// onto the shape's one paint instead. Either way the card must look the same: the map's
// halo dots (fill) and the certificate's inner frame (stroke).
TEST(CardRender, MovingOpacityOntoThePaintLeavesTheCardAsItLooks) {
  lifemap::LifeMap map;
  // Spreads 60 points from -40, -150 to 60.3, 150.9, with counts growing from 1 to 3482, so that
  // the halos come in different sizes.
  for (int i = 0; i < 60; ++i) map.points.push_back({-40.0 + i * 1.7, -150.0 + i * 5.1, std::uint64_t(1 + i * i)});
  for (auto [kind, wide] : {std::pair{CardKind::life_map, false}, std::pair{CardKind::life_map, true},
                            std::pair{CardKind::certificate, true}}) {
    CardData c;
    c.kind = kind;
    c.wide = wide;
    c.life_map = map;
    auto built = build_svg(c);
    ASSERT_TRUE(built);
    // The leading space keeps fill-opacity and stroke-opacity from matching. Finding one here
    // proves that the card has an opacity to move, so the comparison is not empty.
    ASSERT_NE(built->svg.find(R"( opacity=")"), std::string::npos);
    ASSERT_EQ(fold_opacity(built->svg).find(R"( opacity=")"), std::string::npos);
    // Draws the SVG as it was built, with its opacity attributes still in place, to compare with
    // the card from render_png.
    auto layered = svg_to_png(built->svg, built->width, built->height);
    auto direct = render_png(c);
    ASSERT_TRUE(layered && direct);
    Pixels a = decode(*layered), b = decode(direct->png);
    ASSERT_EQ(a.rgba.size(), b.rgba.size());
    ASSERT_FALSE(a.rgba.empty());
    // The layer rounds each blend to 8 bits once more; where many halos overlap that adds
    // up to a few levels. A lost or doubled opacity differs by far more.
    int worst = 0;
    double total = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
      int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
      worst = std::max(worst, d);
      total += d;
    }
    EXPECT_LE(worst, 8) << (wide ? "wide " : "portrait ") << int(kind);
    EXPECT_LT(total / double(a.rgba.size()), 0.25) << (wide ? "wide " : "portrait ") << int(kind);
  }
}

// Only the embedded Nunito is there: a text that asks for a system font is drawn with
// Nunito all the same, pixel for pixel.
TEST(CardRender, TextUsesTheEmbeddedFontWhateverFamilyItNames) {
  // The documents differ in nothing but the family name, so a difference in pixels could come from
  // the font alone.
  auto doc = [](const char* family) {
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="80" viewBox="0 0 300 80">)") +
           R"(<rect width="300" height="80" fill="#ffffff"/><text x="10" y="50" font-family=")" + family +
           R"(" font-size="40" font-weight="800" fill="#000000">Lumbra</text></svg>)";
  };
  auto nunito = svg_to_png(doc("Nunito"), 300, 80);
  auto dejavu = svg_to_png(doc("DejaVu Sans"), 300, 80);
  auto serif = svg_to_png(doc("serif"), 300, 80);
  ASSERT_TRUE(nunito && dejavu && serif);
  EXPECT_EQ(decode(*nunito).rgba, decode(*dejavu).rgba);
  EXPECT_EQ(decode(*nunito).rgba, decode(*serif).rgba);
  // And the text is drawn at all: some pixels are dark.
  auto px = decode(*nunito).rgba;
  std::size_t dark = 0;
  // Red alone is enough to tell dark from light, as the text is black on white.
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) dark += px[i] < 64;
  EXPECT_GT(dark, 200u);
  // Weights 400 and 800 are different faces.
  std::string regular = doc("Nunito");
  // The first "800" in the document is the font weight; neither the sizes nor the view box contain
  // it.
  regular.replace(regular.find("800"), 3, "400");
  auto thin = svg_to_png(regular, 300, 80);
  ASSERT_TRUE(thin);
  EXPECT_NE(decode(*thin).rgba, decode(*nunito).rgba);
}

TEST(CardRender, RefusesBadTemplatesAndSizes) {
  auto bad = svg_to_png("<svg", 10, 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::invalid_data);
  EXPECT_TRUE(bad.error().text.starts_with("card template: ")) << bad.error().text;
  std::string ok = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";
  // Zero in either direction and one past the widest allowed. The document itself is valid, so the
  // size is what gets refused.
  for (auto [w, h] : {std::pair{0u, 10u}, std::pair{10u, 0u}, std::pair{kMaxWidth + 1, 10u}}) {
    auto r = svg_to_png(ok, w, h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "card size");
  }
  // The document is scaled to the asked size.
  auto scaled = svg_to_png(ok, 40, 20);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(decode(*scaled).width, 40u);
}

// Between "card-" and ".png" there must be at least one character, and digits and dashes are
// accepted. The longest name is 5 + 119 + 4 = 128 bytes.
TEST(CardNames, WhichNamesTheCardAddressServes) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"card-123-456-7.png", true}, {"card-1.png", true},   {"card--.png", true},  {"card-.png", false},
      {"card-12a.png", false},      {"card-1.PNG", false},  {"x-1.png", false},    {"card-1.png/..", false},
      {"card-1/2.png", false},      {"", false},
      {"card-" + std::string(119, '1') + ".png", true},  // 128 bytes
      {"card-" + std::string(120, '1') + ".png", false},  // 129 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(is_card_name(c.name), c.ok) << c.name;
  EXPECT_EQ(card_name(42, 1700000000123456789, 0), "card-42-1700000000123456789-0.png");
}

TEST_F(CardFiles, SavingWritesANewFileOnlyWhereItMay) {
  auto png = render_png(receipt(true));
  ASSERT_TRUE(png);
  fs::path folder = tmp.path() / "out";
  fs::create_directories(folder);
  std::ofstream(folder / "taken.png") << "keep me";
  // A link to nothing looks absent to a check that follows links, so this case shows that the link
  // itself counts as taken.
  fs::create_symlink(folder / "nowhere", folder / "dangling.png");
  struct Case {
    fs::path target;
    std::string bytes;
    std::string error;  // empty: saved
  } cases[] = {
      {folder / "card.png", png->png, ""},
      {folder / "taken.png", png->png, "already exists: " + (folder / "taken.png").string()},
      {folder / "dangling.png", png->png, "already exists: " + (folder / "dangling.png").string()},
      {folder / "missing" / "card.png", png->png, "no such folder: " + (folder / "missing").string()},
      {"card.png", png->png, "no folder in the path"},
      {"/", png->png, "no folder in the path"},
      {folder / "text.png", "not a png at all", "not a PNG"},
      {"/card-at-the-root.png", png->png, "a volume root cannot be writable: /"},
  };
  for (const auto& c : cases) {
    auto saved = save_png(c.bytes, c.target);
    if (c.error.empty()) {
      EXPECT_TRUE(saved) << c.target << ": " << saved.error().text;
      EXPECT_EQ(read_all(c.target), c.bytes);
    } else {
      ASSERT_FALSE(saved) << c.target;
      EXPECT_EQ(saved.error().text, c.error);
    }
  }
  // After the refusals, the old file still has its text and the link has not been replaced.
  EXPECT_EQ(read_all(folder / "taken.png"), "keep me");
  EXPECT_TRUE(fs::is_symlink(folder / "dangling.png"));
  EXPECT_FALSE(fs::exists("/card-at-the-root.png"));
}

TEST_F(CardFiles, PruningDropsOldCardsAndKeepsTheNewestFifty) {
  fs::path folder = tmp.path() / "lumbra-cards";
  fs::create_directories(folder);
  // Taken once and handed to prune_cards as well, so the ages set here are exactly the ages it
  // sees.
  auto now = std::chrono::system_clock::now();
  auto stamp = [&](const fs::path& p, std::chrono::seconds age) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(now - age));
  };
  // The oldest of these is 59 minutes old, well within the 24 hours, so they can go only by the
  // limit of fifty.
  for (int i = 0; i < 60; ++i) {  // card-1-...-<i>: i minutes old
    fs::path p = folder / card_name(1, 1000 + i, i);
    std::ofstream(p) << "png";
    stamp(p, std::chrono::minutes(i));
  }
  fs::path old_card = folder / card_name(2, 5, 0);
  std::ofstream(old_card) << "png";
  // Over the age limit by an hour.
  stamp(old_card, 25h);
  fs::path other = folder / "notes.txt";
  std::ofstream(other) << "not a card";
  stamp(other, 48h);
  fs::path outside = tmp.path() / "outside.png";
  std::ofstream(outside) << "x";
  // A link with a card's name is neither removed nor counted: if it took one of the fifty places,
  // the card that is 49 minutes old would go too.
  fs::create_symlink(outside, folder / card_name(3, 3, 3));
  auto removed = prune_cards(folder, now, 24h, 50);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, 11u);  // the day-old card and the ten oldest of the sixty
  EXPECT_FALSE(fs::exists(old_card));
  for (int i = 0; i < 60; ++i) EXPECT_EQ(fs::exists(folder / card_name(1, 1000 + i, i)), i < 50) << i;
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(folder / card_name(3, 3, 3)));
  EXPECT_TRUE(fs::exists(outside));
  // A folder that does not exist is no error; there is simply nothing to prune.
  auto nothing = prune_cards(tmp.path() / "absent", now, 24h, 50);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0u);
}

// The temporary folder is shared: a cards folder planted by someone else (a link to a
// folder of theirs, or a folder anyone may write to) is neither written, pruned nor read.
TEST_F(CardFiles, ACardsFolderThatIsNotTheUsersAloneIsRefused) {
  fs::path folder = tmp.path() / "lumbra-cards";
  fs::path theirs = tmp.path() / "theirs";
  fs::create_directories(theirs);
  fs::path planted = theirs / card_name(9, 9, 9);
  std::ofstream(planted) << "png";
  // Older than the 24 hours given to prune_cards below, so pruning through the link would delete
  // it.
  fs::last_write_time(planted, fs::file_time_type::clock::now() - std::chrono::hours(48));
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a link to another folder", [&] { fs::create_directory_symlink(theirs, folder); }},
      {"a folder anyone may write to", [&] {
         // The permissions are set in a separate step because the umask would take bits away from
         // a newly created folder.
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::all);
         fs::copy_file(planted, folder / planted.filename());
       }},
  };
  for (const auto& c : cases) {
    // Removes the link itself and not the folder it points to, so the planted card is still there
    // for the second case to copy.
    fs::remove_all(folder);
    c.make();
    auto card = render_to_file(receipt(false));
    ASSERT_FALSE(card) << c.what;
    EXPECT_EQ(card.error().kind, ErrorKind::permission_denied) << c.what;
    EXPECT_EQ(card.error().text, "the cards folder " + folder.string() + " is not yours alone") << c.what;
    EXPECT_FALSE(prune_cards(folder, std::chrono::system_clock::now(), 24h, 50)) << c.what;
    EXPECT_TRUE(fs::exists(folder / planted.filename())) << c.what;
    // Exactly one entry, the planted card: nothing was written beside it and nothing was pruned.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.what;
  }
  fs::remove_all(folder);
  fs::create_directory(folder);
  // The same path with access for its owner alone is accepted, so the refusals above come from the
  // state of the folder and not from its place.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_TRUE(render_to_file(receipt(false)));
}

}  // namespace
}  // namespace lu::sharecard
