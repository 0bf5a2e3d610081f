#include "core/store/safe_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lu::safe_name {
namespace {

TEST(SafeName, Sanitize) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", "_"},
      {" . . ", "_"},
      {"...", "_"},
      {".", "_"},
      {"..", "_"},
      {"  a. ", "a"},
      {"a. b", "a. b"},
      {".hidden", ".hidden"},
      {"a/b:c", "a_b_c"},
      {"<>:\"/\\|?*", "_________"},
      {"\t", "_"},
      {std::string("a\0b", 3), "a_b"},
      {"x\x7F" "y", "x_y"},
      {"x\xC2\x85y", "x_y"},                      // U+0085, a C1 control
      {"e\xCC\x81", "\xC3\xA9"},                  // e + combining acute -> é
      {"caf\xC3\xA9 \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xF0\x9F\x93\xB7"},
      // Windows device names, whatever follows the stem.
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Aux .jpg", "_Aux .jpg"},
      {"com1", "_com1"},
      {"LPT9.zip", "_LPT9.zip"},
      {"COM\xC2\xB2", "_COM\xC2\xB2"},
      {"LPT\xC2\xB9", "_LPT\xC2\xB9"},
      {"conin$", "_conin$"},
      {"CONOUT$.log", "_CONOUT$.log"},
      {"COM", "COM"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"NUL1", "NUL1"},
      {"AUX_", "AUX_"},
      {".con", ".con"},                           // empty stem: not checked
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.in), c.want) << c.in;
}

TEST(SafeName, LongNamesAreCutKeepingTheExtension) {
  std::string jpeg = std::string(295, 'a') + ".jpeg";
  std::string cut = sanitize(jpeg);
  EXPECT_EQ(cut.size(), 240u);
  EXPECT_TRUE(cut.ends_with("a.jpeg"));

  // Trailing dots and spaces of the cut stem go, so the answer may be shorter.
  std::string dotted = std::string(234, 'a') + " ..." + std::string(57, 'b') + ".jpeg";
  EXPECT_EQ(sanitize(dotted), std::string(234, 'a') + ".jpeg");

  // An "extension" longer than 16 bytes is part of the stem: cut as a whole.
  std::string long_ext = std::string(279, 'a') + "." + std::string(20, 'x');
  EXPECT_EQ(sanitize(long_ext), std::string(240, 'a'));

  // Multi-byte characters are never split: 121 x "é" (242 bytes) keeps 120 of them.
  std::string accents;
  for (int i = 0; i < 121; ++i) accents += "\xC3\xA9";
  std::string a = sanitize(accents);
  EXPECT_EQ(a.size(), 240u);
  std::string three;  // 3-byte characters: 240 is a boundary, 241 would not be
  for (int i = 0; i < 81; ++i) three += "\xE2\x82\xAC";  // euro signs, 243 bytes
  EXPECT_EQ(sanitize(three).size(), 240u);
  std::string four;
  for (int i = 0; i < 61; ++i) four += "\xF0\x9F\x93\xB7";  // 244 bytes
  EXPECT_EQ(sanitize(four).size(), 240u);
  std::string odd = "x" + four;  // 245 bytes: the cut lands inside a character
  EXPECT_EQ(sanitize(odd).size(), 237u);
}

TEST(SafeName, Truncate) {
  struct Case { std::string in; std::size_t limit; std::string want; };
  const Case cases[] = {
      {"abcdefghij.jpeg", 8, "abc.jpeg"},
      {"abcdefghij.0123456789", 8, "_.0123456789"},  // the extension alone fills the limit
      {"short.jpg", 8, "shor.jpg"},
      {"ab.jpg", 8, "ab.jpg"},
      {"........x", 8, "_.x"},                         // the cut stem was only dots
      {"abcdefghijkl", 8, "abcdefgh"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate(c.in, c.limit), c.want) << c.in << " " << c.limit;
}

TEST(SafeName, ComparisonKey) {
  EXPECT_EQ(nfc("Trip"), nfc("TRIP"));
  EXPECT_EQ(nfc("trip"), "trip");
  EXPECT_EQ(nfc("e\xCC\x81t\xC3\xA9"), nfc("\xC3\xA9T\xC3\x89"));
  EXPECT_EQ(nfc("\xC4\xB0"), "i\xCC\x87");  // İ: full mapping, i + combining dot above
  EXPECT_NE(nfc("Trip"), nfc("Trips"));
}

// Plain ASCII names take a path without ICU; with one accented letter added the same
// name goes through ICU, and both must agree character by character.
TEST(SafeName, AsciiAnswersAsThroughIcu) {
  const std::string e_acute = "\xC3\xA9";
  for (int c = 0; c < 0x80; ++c) {
    const std::string name = "x" + std::string(1, static_cast<char>(c)) + "Y";
    EXPECT_EQ(nfc(name) + e_acute, nfc(name + e_acute)) << c;
    EXPECT_EQ(sanitize(name) + e_acute, sanitize(name + e_acute)) << c;
  }
}

}  // namespace
}  // namespace lu::safe_name
