/*
 * Pins down how the regex wrapper treats groups, Unicode, broken UTF-8, replacement and compile
 * errors. Patterns are compiled once and then searched, and a single compiled object may be used
 * by several threads at a time.
 */
#include "core/base/regex.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lu::regex {
namespace {

TEST(Regex, GroupsAndOffsets) {
  Regex re("^(\\d{4})-(\\d{2})(?:-(\\d{2}))?(.*)$");
  auto m = re.find("2019-07 Trip");
  ASSERT_TRUE(m);
  // Counts the whole match as group 0 plus the four groups, including the one that did not take
  // part.
  EXPECT_EQ(m->size(), 5u);
  EXPECT_EQ(*m->group(1), "2019");
  EXPECT_EQ(m->group(3), std::nullopt);  // did not take part
  EXPECT_EQ(*m->group(4), " Trip");
  // "2019-07" takes up offsets 0 to 6, so the rest starts at 7.
  EXPECT_EQ(*m->start(4), 7u);
  EXPECT_EQ(m->group(9), std::nullopt);
  EXPECT_FALSE(re.find("Trip 2019"));
}

TEST(Regex, UnicodeClassesCaseAndEnd) {
  // \d, \s and \w are Unicode classes; "(?i)" folds non-ASCII letters.
  EXPECT_TRUE(Regex("^\\d+$").search("\xD9\xA2\xD9\xA0"));             // Arabic-Indic digits
  EXPECT_TRUE(Regex("^a\\sb$").search("a\xE3\x80\x80" "b"));            // ideographic space
  EXPECT_TRUE(Regex("^\\w+$").search("fotoğraflar"));
  EXPECT_TRUE(Regex("(?i)^modifié$").search("MODIFIÉ"));
  EXPECT_TRUE(Regex("^düzenlendi$", Options{.caseless = true}).search("DÜZENLENDI"));
  // "$" is the very end, never before a final newline.
  EXPECT_FALSE(Regex("^\\d{4}$").search("2019\n"));
}

TEST(Regex, InvalidUtf8SubjectsNeverFail) {
  Regex re("^(.*)\\((\\d+)\\)$");
  EXPECT_FALSE(re.search("\xFF\xFE(1"));
  // The digits are found although invalid bytes stand on both sides of them.
  auto m = Regex("(\\d+)").find("\xFF\xC3(12)\xE2\x82");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->group(1), "12");
  // The two spaces become one and the invalid byte is kept as it is.
  EXPECT_EQ(Regex("\\s+").replace_all("a\xFF  b", " "), "a\xFF b");
}

TEST(Regex, ReplaceAll) {
  Regex ws("\\s+");
  // The bytes C2 A0 are a no-break space, which counts as whitespace here.
  EXPECT_EQ(ws.replace_all("  a \t\n b\xC2\xA0" "c  ", " "), " a b c ");
  EXPECT_EQ(ws.replace_all("", " "), "");
  EXPECT_EQ(ws.replace_all("abc", " "), "abc");
  // Empty matches advance by whole characters and keep the text intact.
  EXPECT_EQ(Regex("x*").replace_all("aé", "-"), "-a-é-");
}

TEST(Regex, CompileErrorsAreValues) {
  auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text.find("(unclosed"), std::string::npos);
  EXPECT_TRUE(Regex::compile("ok").has_value());
}

TEST(Regex, SharedAcrossThreads) {
  // One object serves all eight threads, with no lock around `find`.
  static const Regex re("(?i)^img_(\\d+)\\.jpg$");
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const std::string name = "IMG_" + std::to_string(i) + ".JPG";
        auto m = re.find(name);
        if (m && *m->group(1) == std::to_string(i)) ++hits;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hits.load(), 8 * 500);
}

}  // namespace
}  // namespace lu::regex
