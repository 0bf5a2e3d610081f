// The stored summary: written in record order, read back strictly (the object and the
// array form, unknown keys skipped, everything else refused).
#include "core/analysis/analysis_summary.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lu::analysis {
namespace {

// Uses values that would expose a lossy round trip: the largest 64-bit count breaks if it passes
// through a double, while 1.25 is exact in binary and can be compared for equality.
AnalysisSummary sample() {
  AnalysisSummary s;
  s.files = 7;
  s.assets = 5;
  s.duplicates = 2;
  s.auto_bytes = std::numeric_limits<std::uint64_t>::max();
  // Starts from the full list of seven classes with zero totals, so the one changed count below
  // shows up in the first entry only.
  s.classes = summary_classes(class_totals());
  s.classes[0].groups = 1;
  s.resumed_clusters = 3;
  s.ledger_complete = true;
  s.elapsed_secs = 1.25;
  s.decisions_kept = 4;
  s.decisions_reopened = 1;
  return s;
}

TEST(AnalysisSummary, WrittenInRecordOrderAndReadBackTheSame) {
  AnalysisSummary s = sample();
  auto j = summary_json(s);
  // Collects the keys in the order the object yields them; a JSON type that sorts its keys would
  // put assets before files and fail.
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  ASSERT_EQ(keys.size(), 30u);
  EXPECT_EQ(keys.front(), "files");
  EXPECT_EQ(keys[9], "classes");
  EXPECT_EQ(keys[26], "ledger_complete");
  EXPECT_EQ(keys[27], "elapsed_secs");
  EXPECT_EQ(keys.back(), "decisions_reopened");
  EXPECT_EQ(j["classes"][0].dump(), R"({"class":"duplicate","groups":1,"files":0,"bytes":0})");
  EXPECT_EQ(j["classes"].size(), 7u);
  auto back = parse_summary(j.dump());
  ASSERT_TRUE(back.has_value()) << back.error().text;
  EXPECT_EQ(*back, s);

  // JSON has no way to write infinity, so the writer has to put null in its place.
  s.elapsed_secs = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(summary_json(s)["elapsed_secs"].is_null());
}

TEST(AnalysisSummary, ReaderAcceptsWhatTheFormAllows) {
  // Holds the expected values per text; a field that the text does not set must come back as zero
  // or empty.
  struct Case {
    const char* text;
    std::uint64_t files;
    double elapsed;
    std::size_t classes;
  } cases[] = {
      {"{}", 0, 0.0, 0},
      {" {\"files\": 3}\n\t ", 3, 0.0, 0},
      {R"({"Files": -1, "extra": {"deep": [1, {"x": null}]}, "files": 4})", 4, 0.0, 0},  // unknown keys skipped
      {R"({"elapsed_secs": 12})", 0, 12.0, 0},
      {R"({"files": 18446744073709551615})", 18446744073709551615ull, 0.0, 0},
      {R"([5, 1])", 5, 0.0, 0},
      {R"({"classes": [["burst", 1, 2, 3], {"class": "odd", "groups": 0, "files": 0, "bytes": 9, "x": 1}]})", 0, 0.0,
       2},
  };
  // In the third text, "Files" differs from "files" by case and so counts as unknown; otherwise
  // its -1 would be refused.
  for (const auto& c : cases) {
    auto s = parse_summary(c.text);
    ASSERT_TRUE(s.has_value()) << c.text << ": " << s.error().text;
    EXPECT_EQ(s->files, c.files) << c.text;
    EXPECT_EQ(s->elapsed_secs, c.elapsed) << c.text;
    EXPECT_EQ(s->classes.size(), c.classes) << c.text;
    EXPECT_FALSE(s->ledger_complete) << c.text;
  }
  // Index 6 is the text with both class forms, so a case added above it shifts this number.
  auto odd = parse_summary(cases[6].text);
  EXPECT_EQ(odd->classes[1], (SummaryClass{"odd", 0, 0, 9}));  // an unknown class name passes unchanged
}

TEST(AnalysisSummary, ReaderRefusesEverythingElse) {
  // Several texts sit right beside an accepted one: 18446744073709551615 is read, one more is
  // refused.
  const char* bad[] = {
      "",
      "{",
      R"({"files": 1, "files": 2})",           // a key twice
      R"({"files": -1})",                      // negative
      R"({"files": 1.0})",                     // fraction
      R"({"files": 1e3})",                     // exponent
      R"({"files": 18446744073709551616})",    // beyond 64 bits
      R"({"files": "1"})",
      R"({"files": null})",
      R"({"ledger_complete": 1})",
      R"({"elapsed_secs": "1"})",
      R"({"classes": [{"class": "burst", "groups": 1, "files": 2}]})",  // no bytes
      R"({"classes": [{"class": 4, "groups": 1, "files": 2, "bytes": 3}]})",
      R"({"classes": [["burst", 1, 2]]})",
      R"({"classes": {}})",
      R"({} {})",                               // a second value
      R"({} x)",
      "7",
      "[0,0,0,0,0,0,0,0,0,[],0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,false,0,1]",  // 29 values
  };
  for (const char* text : bad) EXPECT_FALSE(parse_summary(text).has_value()) << text;
}

}  // namespace
}  // namespace lu::analysis
