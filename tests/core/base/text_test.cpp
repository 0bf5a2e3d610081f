/*
 * Pins the text helpers on literal inputs, malformed UTF-8 among them, with every result fixed to
 * the byte. The tests share no state and call the helpers directly, so a failure points at one
 * helper and one input. Escapes stand where the exact bytes matter more than the glyph.
 */
#include "core/base/text.hpp"

#include <gtest/gtest.h>

namespace lu::text {
namespace {

TEST(Text, FullCaseMapping) {
  struct Case { std::string in, lower, upper; };
  const Case cases[] = {
      {"Google Photos", "google photos", "GOOGLE PHOTOS"},
      {"GOOGLE FOTOĞRAFLAR", "google fotoğraflar", "GOOGLE FOTOĞRAFLAR"},
      {"MÉTADONNÉES.JSON", "métadonnées.json", "MÉTADONNÉES.JSON"},
      {"İstanbul", "i\xCC\x87stanbul", "İSTANBUL"},  // dotted capital I keeps its dot
      {"straße", "straße", "STRASSE"},               // one letter becomes two
      {"ФОТО за 2019", "фото за 2019", "ФОТО ЗА 2019"},
      {"Google フォト", "google フォト", "GOOGLE フォト"},
      {"ǅ", "ǆ", "Ǆ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
  EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");  // invalid bytes become U+FFFD
}

TEST(Text, TrimWhiteSpace) {
  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\x83x\xC2\xA0"), "x");  // em space, no-break space
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(trim_white_space("   "), "");
  // NUL is not white space and stays at both ends; the length 3 is given because the literal alone
  // would end at its first NUL.
  EXPECT_EQ(trim_white_space(std::string_view("\0a\0", 3)), std::string_view("\0a\0", 3));
}

TEST(Text, Utf8CountsAndChecks) {
  EXPECT_TRUE(is_valid_utf8("fotoğraf 相册"));
  EXPECT_FALSE(is_valid_utf8("a\xC3"));
  // These bytes would encode U+D800, a surrogate, which UTF-8 does not allow.
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_EQ(scalar_count("a相册\xF0\x9F\x93\xB7"), 4u);
  // Each invalid byte counts as one, so 1 + 1 + 1. The literal is split because the a would
  // otherwise be read as part of the hex escape.
  EXPECT_EQ(scalar_count("\xFF\xFE" "a"), 3u);
  EXPECT_EQ(first_char_len("相"), 3u);
  // A character cut short counts one byte, so a caller can still step past it.
  EXPECT_EQ(first_char_len("\xE7\x9B"), 1u);
  EXPECT_EQ(first_char_len(""), 0u);
}

TEST(Text, PathComponents) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(path_components("Takeout\\Google Photos//Trip/a.jpg/"),
            (V{"Takeout", "Google Photos", "Trip", "a.jpg"}));
  EXPECT_EQ(path_components("/"), V{});
  EXPECT_EQ(path_components(""), V{});
  EXPECT_EQ(last_component("a/b\\c.jpg"), "c.jpg");
  EXPECT_EQ(last_component("a/b/"), "b");
  EXPECT_EQ(last_component("//"), "");
}

TEST(Text, AsciiNumbers) {
  EXPECT_EQ(parse_i32("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_i32("+2147483647"), INT32_MAX);
  EXPECT_EQ(parse_i32("2147483648"), std::nullopt);
  EXPECT_EQ(parse_i32("007"), 7);
  EXPECT_EQ(parse_u32("4294967295"), UINT32_MAX);
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_u32("99999999999"), std::nullopt);
  // \xD9\xA1 is U+0661, a digit in Unicode but not in ASCII.
  for (std::string_view bad : {"", "+", "-", "1 ", " 1", "1a", "\xD9\xA1", "--1", "+-1"}) {
    EXPECT_EQ(parse_i32(bad), std::nullopt) << bad;
  }
  // Unlike parse_i32, the unsigned parser takes no plus sign.
  EXPECT_EQ(parse_u32("+1"), std::nullopt);
}

}  // namespace
}  // namespace lu::text
