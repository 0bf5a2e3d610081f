/*
 * Checks share cards through their finished text. The first tests cover the helpers that format
 * numbers, escape text and parse words; the rest fill a CardData, pass it to build_svg and search
 * the returned SVG for exact element strings, so coordinates and attribute order are pinned down
 * too. A fixture supplies photo files and baseline card data. The last test compares whole
 * documents with stored copies, which can be rewritten by setting an environment variable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "core/cards/sharecard.hpp"
#include <fmt/format.h>
#include "support/tempdir.hpp"

namespace lu::sharecard {
namespace {

namespace fs = std::filesystem;

TEST(CardTexts, NumberTexts) {
  // Units step by 1000. Below ten a value keeps one decimal unless that is zero, and from ten on
  // it is whole: 25.4 GB gives "25 GB", while 9.96 MB rounds to 10.0 and prints as "10 MB". TB is
  // the last unit, hence "5000 TB".
  struct Bytes {
    std::uint64_t n;
    const char* text;
  } bytes[] = {{0, "0 bytes"},          {1, "1 bytes"},          {999, "999 bytes"},       {1000, "1 KB"},
               {1500, "1.5 KB"},        {999'499, "999 KB"},     {1'500'000'000, "1.5 GB"}, {2'000'000'000, "2 GB"},
               {25'400'000'000, "25 GB"}, {9'960'000, "10 MB"}, {5'000'000'000'000'000, "5000 TB"}};
  for (const auto& c : bytes) EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
  struct Digits {
    std::uint64_t n;
    const char* text;
  } digits[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {12'345'678, "12,345,678"}, {100'000, "100,000"}};
  for (const auto& c : digits) EXPECT_EQ(group_digits(c.n), c.text) << c.n;
  // The amount is rounded before the cents are judged: 99.995 must print as "$100", not "$100.00".
  // A negative amount reads "$0".
  struct Dollars {
    double usd;
    const char* text;
  } dollars[] = {{120, "$120"}, {119.88, "$119.88"}, {1234.05, "$1,234.05"}, {99.995, "$100"}, {-5, "$0"}, {0.5, "$0.50"}};
  for (const auto& c : dollars) EXPECT_EQ(format_dollars(c.usd), c.text) << c.usd;
}

TEST(CardTexts, EscapesMarkupAndDropsControlCharacters) {
  EXPECT_EQ(escape_text("Tom & Jerry <3 \"quoted\" 'single' >"),
            "Tom &amp; Jerry &lt;3 &quot;quoted&quot; &apos;single&apos; &gt;");
  EXPECT_EQ(escape_text("two\nlines\r\x01 and\ta tab, caf\xC3\xA9"), "twolines and\ta tab, caf\xC3\xA9");
  // A byte that cannot occur in UTF-8 becomes U+FFFD, written EF BF BD, because one stray byte
  // would make the whole XML document malformed.
  EXPECT_EQ(escape_text("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

TEST(CardTexts, KindAndSizeWords) {
  EXPECT_EQ(card_kind_of("life_map"), CardKind::life_map);
  EXPECT_EQ(card_kind_of("Receipt"), std::nullopt);
  EXPECT_EQ(card_size_of("wide"), CardSize::wide);
  EXPECT_EQ(card_size_of("square"), std::nullopt);
}

// The attributes of every element named `tag`, in document order, as written.
std::vector<std::string> elements(const std::string& svg, const std::string& tag) {
  std::vector<std::string> out;
  // The space after the tag name keeps out longer names with the same beginning, and also skips
  // elements without attributes. An element is cut at the first '>', so this relies on no raw '>'
  // inside an attribute value.
  for (std::size_t at = svg.find("<" + tag + " "); at != std::string::npos; at = svg.find("<" + tag + " ", at + 1))
    out.push_back(svg.substr(at, svg.find('>', at) - at + 1));
  return out;
}

struct CardSvg : ::testing::Test {
  test::TempDir dir;
  std::vector<fs::path> photos(int n) {
    std::vector<fs::path> out;
    for (int i = 0; i < n; ++i) {
      fs::path p = dir.path() / ("p" + std::to_string(i) + ".jpg");
      // The bytes open with the JPEG signature FF D8 FF, and the index at the end makes the files
      // differ. The temporary stream closes with the statement, so the file is complete before its
      // path is used.
      std::ofstream(p, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0 photo ", 10) << i;
      out.push_back(p);
    }
    return out;
  }
  // Baseline with nothing lost, no savings and no photos. The life_map data is filled for its own
  // kind alone, since that card refuses to build without it.
  static CardData data(CardKind kind, bool wide) {
    CardData c;
    c.kind = kind;
    c.wide = wide;
    c.duplicates = 1234;
    c.bytes_back = 1'500'000'000;
    c.files_accounted = 98765;
    c.lost = 0;
    c.sources = 3;
    if (kind == CardKind::life_map) c.life_map = lifemap::LifeMap{};
    return c;
  }
  static BuiltSvg build(const CardData& c) {
    auto built = build_svg(c);
    // The error is read only if the check fails, as the streamed message is evaluated then. The
    // test goes on after a failure, so an empty BuiltSvg is returned instead of dereferencing a
    // missing value.
    EXPECT_TRUE(built) << built.error().text;
    return built ? *built : BuiltSvg{};
  }
};

TEST_F(CardSvg, PortraitReceiptWithFourPhotos) {
  CardData c = data(CardKind::receipt, false);
  c.collage = photos(4);
  auto b = build(c);
  EXPECT_EQ(b.width, 1080u);
  EXPECT_EQ(b.height, 1350u);
  EXPECT_EQ(b.collage_drawn, 4u);
  auto images = elements(b.svg, "image");
  ASSERT_EQ(images.size(), 4u);
  // Four tiles of 190 with gaps of 28 take 844, so centring them on 1080 puts the first at (1080 -
  // 844) / 2 = 118 and the next at 118 + 218 = 336.
  const char* xs[] = {"118.0", "336.0", "554.0", "772.0"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(images[i].starts_with(std::string("<image x=\"") + xs[i] + "\" y=\"1050.0\" width=\"190.0\" height=\"190.0\""))
        << images[i];
    // Clip path ids count from 1 while the loop counts from 0. "/9j/" is Base64 for FF D8 FF, the
    // first bytes of the test photos.
    EXPECT_NE(images[i].find("clip-path=\"url(#tile" + std::to_string(i + 1) + ")\" href=\"data:image/jpeg;base64,/9j/"),
              std::string::npos);
  }
  // The panel: 80, 440, 920 wide, ending at y 1020.
  auto rects = elements(b.svg, "rect");
  EXPECT_NE(std::find(rects.begin(), rects.end(),
                      R"(<rect x="80.0" y="440.0" width="920.0" height="580.0" rx="28" fill="#ffffff" stroke="#e6e0d8" stroke-width="2"/>)"),
            rects.end());
}

TEST_F(CardSvg, WideCertificateWithThreePhotos) {
  CardData c = data(CardKind::certificate, true);
  c.collage = photos(3);
  auto b = build(c);
  EXPECT_EQ(b.collage_drawn, 3u);
  auto images = elements(b.svg, "image");
  ASSERT_EQ(images.size(), 3u);
  // Two columns 184 apart: the third photo wraps back to x 820 and moves down from 203 to 387.
  EXPECT_TRUE(images[0].starts_with(R"(<image x="820.0" y="203.0")"));
  EXPECT_TRUE(images[1].starts_with(R"(<image x="1004.0" y="203.0")"));
  EXPECT_TRUE(images[2].starts_with(R"(<image x="820.0" y="387.0")"));
  EXPECT_NE(b.svg.find(R"(<rect x="56.0" y="180.0" width="730.0" height="364.0" rx="18")"), std::string::npos);
  EXPECT_NE(b.svg.find(R"(<circle cx="762.0" cy="186.0" r="34.0" fill="#e8a13a" stroke="#ffffff" stroke-width="4"/>)"),
            std::string::npos);
  // The frames, plain and with one decimal as the template says.
  EXPECT_NE(b.svg.find(R"(<rect x="14" y="14" width="1172.0" height="602.0" rx="14" fill="none" stroke="#e8a13a" stroke-width="4"/>)"),
            std::string::npos);
  // The inner frame sits at 1.7 times the outer inset: 14 * 1.7 = 23.8, which leaves 1200 - 2 *
  // 23.8 = 1152.4 for its width. Portrait keeps the same ratio with 22 and 37.4.
  EXPECT_NE(b.svg.find(R"(<rect x="23.8" y="23.8" width="1152.4" height="582.4" rx="14" fill="none" stroke="#e8a13a" stroke-width="2" opacity="0.6"/>)"),
            std::string::npos);
}

TEST_F(CardSvg, PortraitCertificateFrames) {
  auto b = build(data(CardKind::certificate, false));
  EXPECT_NE(b.svg.find(R"(<rect x="22" y="22" width="1036.0" height="1306.0" rx="22" fill="none" stroke="#e8a13a" stroke-width="6"/>)"),
            std::string::npos);
  EXPECT_NE(b.svg.find(R"(<rect x="37.4" y="37.4" width="1005.2" height="1275.2" rx="22")"), std::string::npos);
  EXPECT_NE(b.svg.find(">Every file checked, one by one<"), std::string::npos);
  EXPECT_NE(b.svg.find(">0 lost<"), std::string::npos);
  EXPECT_NE(b.svg.find(">Every photo and video accounted for<"), std::string::npos);
}

TEST_F(CardSvg, WideLifeMapDrawsTwoPhotosAndOnlyThePhotoStatistic) {
  CardData c = data(CardKind::life_map, true);
  c.life_map->countries = 1;
  c.life_map->cities = 2;
  c.life_map->photos_with_place = 5;
  c.collage = photos(4);
  auto b = build(c);
  // Four photos are offered but this layout draws two, so collage_drawn reports the tiles drawn,
  // not the photos given.
  EXPECT_EQ(b.collage_drawn, 2u);
  auto images = elements(b.svg, "image");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_TRUE(images[0].starts_with(R"(<image x="820.0" y="330.0" width="150.0")"));
  EXPECT_TRUE(images[1].starts_with(R"(<image x="994.0" y="330.0" width="150.0")"));
  // The search includes the surrounding '>' and '<' and so matches a whole text node; the sentence
  // with "1 country" checked below does not count as a separate statistic.
  EXPECT_EQ(b.svg.find(">country<"), std::string::npos);
  EXPECT_NE(b.svg.find(R"(font-size="22.0" font-weight="400" fill="#c9ced8" text-anchor="start">photos on the map<)"),
            std::string::npos);
  EXPECT_NE(b.svg.find(">1 country \xC2\xB7 2 cities<"), std::string::npos);
  // The map is 730 wide for 360 units, and 730 / 360 prints as 2.0278. The raw string needs its
  // own delimiter because the text itself contains )".
  EXPECT_NE(b.svg.find(R"svg(<g transform="translate(56.0 190.0) scale(2.0278)"><path d="M)svg"), std::string::npos);
}

TEST_F(CardSvg, LifeMapTitleAndItsMissingData) {
  CardData c = data(CardKind::life_map, false);
  c.life_map->year = 2019;
  EXPECT_NE(build(c).svg.find(">My 2019 on a map<"), std::string::npos);
  c.life_map->year.reset();
  auto b = build(c);
  EXPECT_NE(b.svg.find(">My life map<"), std::string::npos);
  EXPECT_NE(b.svg.find(R"svg(<g transform="translate(40.0 470.0) scale(2.7778)">)svg"), std::string::npos);
  c.life_map.reset();
  // The kind is still life_map while its data is gone. build_svg is called directly, as the
  // fixture's build would record the expected error as a test failure.
  auto missing = build_svg(c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::invalid_input);
  EXPECT_EQ(missing.error().text, "a life map card needs the map data");
}

TEST_F(CardSvg, MapDotsSitOnTheFrameAndGrowWithTheCount) {
  CardData c = data(CardKind::life_map, false);
  // Portrait: map at (40, 470), 1000 wide, k = 1000/360; base radius 6.
  c.life_map->points = {{89, 0, 1}, {-80, 0, 0}, {10, 10, 220}, {10, 20, 219}, {0, 190, 2}};
  std::string svg = build(c).svg;
  // After the map's outline (the mascot above it has circles of its own): each point's
  // halo, then its dot; the footer's dot comes last.
  auto dots = elements(svg.substr(svg.find("<g transform=")), "circle");
  // Five points give a halo and a dot each and the footer adds one: 5 * 2 + 1 = 11. Point i,
  // counted from 0, has its halo at 2i and its dot at 2i + 1.
  ASSERT_EQ(dots.size(), 11u);
  double k = 1000.0 / 360;
  auto cy_text = [&](double v) { return fmt::format("{:.1f}", 470 + v * k); };
  EXPECT_NE(dots[1].find("cy=\"470.0\" r=\"6.0\""), std::string::npos) << dots[1];                   // top edge
  EXPECT_NE(dots[3].find("cy=\"" + cy_text(141) + "\" r=\"6.0\""), std::string::npos) << dots[3];    // bottom edge
  EXPECT_NE(dots[5].find("r=\"27.0\""), std::string::npos) << dots[5];                               // 4.5 a
  // The radius is 6 * (1 + 0.45 * log2(count)), limited to 4.5 * 6 = 27. The formula gives about
  // 26.99 for 219 and 27.01 for 220, so the limit sets in between these two counts.
  double r219 = (0.45 * std::log2(219.0) + 1) * 6;
  EXPECT_LT(r219, 27);
  EXPECT_NE(dots[7].find(fmt::format("r=\"{:.1f}\"", r219)), std::string::npos) << dots[7];
  EXPECT_NE(dots[9].find(fmt::format("cx=\"{:.1f}\"", 40 + 360 * k)), std::string::npos) << dots[9];  // right edge
  EXPECT_NE(dots[0].find(R"(opacity="0.22")"), std::string::npos);
  EXPECT_NE(dots[1].find(R"(stroke="#2b2f38" stroke-width="1")"), std::string::npos);
}

TEST_F(CardSvg, ReceiptBottomBlockFollowsSavingsAndLosses) {
  // Savings above zero win the block even when files were lost. Otherwise nothing lost gives "0
  // lost", and a loss leaves the block out. NaN is not above zero, so it counts as no savings.
  // Plan names are trimmed, and blank or absent ones become "cloud storage".
  struct Case {
    std::optional<CardSavings> savings;
    std::uint64_t lost;
    const char* headline;  // nullptr: no bottom block
    const char* caption;
  } cases[] = {
      {CardSavings{119.88, " Google One 2 TB + Amazon Photos 1 TB "}, 0, "$119.88/yr",
       "Google One 2 TB + Amazon Photos 1 TB you can cancel"},
      {CardSavings{99.995, std::nullopt}, 3, "$100/yr", "cloud storage you can cancel"},
      {CardSavings{10, "  "}, 0, "$10/yr", "cloud storage you can cancel"},
      {CardSavings{0, "x"}, 0, "0 lost", "Everything accounted for"},
      {CardSavings{-1, "x"}, 2, nullptr, nullptr},
      {CardSavings{std::nan(""), "x"}, 0, "0 lost", "Everything accounted for"},
      {std::nullopt, 0, "0 lost", "Everything accounted for"},
      {std::nullopt, 7, nullptr, nullptr},
  };
  for (const auto& cs : cases) {
    CardData c = data(CardKind::receipt, false);
    c.savings = cs.savings;
    c.lost = cs.lost;
    auto svg = build(c).svg;
    bool divider = svg.find(R"(stroke-dasharray="14 10")") != std::string::npos;
    EXPECT_EQ(divider, cs.headline != nullptr) << cs.lost;
    // Must come before the checks below, which would build a std::string from a null pointer.
    if (!cs.headline) continue;
    EXPECT_NE(svg.find(std::string("fill=\"#b45309\" text-anchor=\"middle\">") + cs.headline + "<"), std::string::npos)
        << cs.headline;
    EXPECT_NE(svg.find(std::string(">") + cs.caption + "<"), std::string::npos) << cs.caption;
  }
  // The "Lost" value is green at zero only.
  CardData zero = data(CardKind::receipt, false);
  EXPECT_NE(build(zero).svg.find(R"(font-weight="800" fill="#15803d" text-anchor="end">0<)"), std::string::npos);
}

TEST_F(CardSvg, NamesAreEscapedInTheDocument) {
  CardData c = data(CardKind::receipt, true);
  // The line break is dropped, not turned into a space, so "<Plan>" and "Two" meet in the caption.
  c.savings = CardSavings{12, "A & B <Plan>\nTwo"};
  EXPECT_NE(build(c).svg.find(">A &amp; B &lt;Plan&gt;Two you can cancel<"), std::string::npos);
}

TEST_F(CardSvg, CollageTakesTheFirstFourUsablePhotos) {
  auto good = photos(5);
  fs::path png = dir.path() / "x.png";
  std::ofstream(png, std::ios::binary) << std::string("\x89PNG\r\n\x1A\n rest", 13);
  fs::path text = dir.path() / "notes.txt";
  std::ofstream(text) << "hello";
  fs::path big = dir.path() / "big.jpg";
  {
    // The inner block closes the stream, so the whole file is on disk before it is examined. At 3
    // bytes above 8 MiB it is turned down despite its JPEG start.
    std::ofstream out(big, std::ios::binary);
    out << std::string("\xFF\xD8\xFF", 3) << std::string(8 * 1024 * 1024, 'x');
  }
  fs::path short_jpeg = dir.path() / "short.jpg";
  std::ofstream(short_jpeg, std::ios::binary) << std::string("\xFF\xD8", 2);
  // Unusable entries, a directory and a missing file among them, are passed over without using up
  // a place: the result is good[0], the PNG, good[1] and good[2].
  auto images = accept_collage({good[0], dir.path() / "missing.jpg", text, big, dir.path(), short_jpeg, png, good[1],
                                good[2], good[3], good[4]});
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[0].mime, "image/jpeg");
  EXPECT_EQ(images[1].mime, "image/png");
  EXPECT_EQ(images[1].base64, "iVBORw0KGgogcmVzdA==");
  // With no usable photo the card has no tiles and the taller panel.
  CardData c = data(CardKind::receipt, false);
  c.collage = {text};
  auto b = build(c);
  EXPECT_EQ(b.collage_drawn, 0u);
  EXPECT_NE(b.svg.find(R"(<rect x="80.0" y="440.0" width="920.0" height="780.0")"), std::string::npos);
}

// The whole document of each kind and size for one fixed input, against a stored copy.
// The world outline and the mascot's drawing (embedded data of their own) stand as
// OUTLINE and MASCOT in the stored copies.
TEST_F(CardSvg, EachTemplateAndSizeMatchesItsStoredDocument) {
  const char* dir_env = std::getenv("LU_SOURCE_DIR");
  ASSERT_NE(dir_env, nullptr);
  fs::path golden = fs::path(dir_env) / "tests/core/cards/golden";
  std::string outline(lifemap::world_outline());
  std::string_view doc = embedded_mascot();
  // Takes what lies between the end of the first tag and the last closing svg tag, as the card is
  // expected to embed the drawing without its outer element.
  std::string mascot_inner(doc.substr(doc.find('>') + 1, doc.rfind("</svg>") - doc.find('>') - 1));
  struct Case {
    CardKind kind;
    bool wide;
    const char* file;
  } cases[] = {
      {CardKind::receipt, false, "receipt-portrait.svg"},     {CardKind::receipt, true, "receipt-wide.svg"},
      {CardKind::certificate, false, "certificate-portrait.svg"}, {CardKind::certificate, true, "certificate-wide.svg"},
      {CardKind::life_map, false, "life_map-portrait.svg"},   {CardKind::life_map, true, "life_map-wide.svg"},
  };
  for (const auto& cs : cases) {
    CardData c = data(cs.kind, cs.wide);
    c.savings = CardSavings{119.88, "Google One 2 TB"};
    c.issued = "December 15, 2026";
    c.lost = 2;
    if (c.life_map) {
      c.life_map->countries = 2;
      c.life_map->cities = 1;
      c.life_map->photos_with_place = 1;
      c.life_map->points = {{48.75, 2.25, 3}, {-33.75, 151.25, 1}};
    }
    std::string svg = build(c).svg;
    // The search resumes after the inserted word, so replaced text is not searched again. Both
    // texts must be non-empty, since an empty one matches everywhere and the loop would not end.
    for (auto [from, to] : {std::pair{outline, std::string("OUTLINE")}, std::pair{mascot_inner, std::string("MASCOT")}}) {
      for (std::size_t at = svg.find(from); at != std::string::npos; at = svg.find(from, at + to.size()))
        svg.replace(at, from.size(), to);
    }
    std::ifstream in(golden / cs.file, std::ios::binary);
    std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!want.empty() && want.back() == '\n') want.pop_back();
    // The stored copy was read before this write, so a run that changes it still compares with the
    // old text and fails; the next run sees the new one. The added newline is stripped on reading.
    if (std::getenv("LU_WRITE_GOLDEN")) std::ofstream(golden / cs.file, std::ios::binary) << svg << "\n";
    EXPECT_EQ(svg, want) << cs.file;
  }
}

}  // namespace
}  // namespace lu::sharecard
