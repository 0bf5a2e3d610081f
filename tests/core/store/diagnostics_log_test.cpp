/*
 * These tests drive the diagnostics log through one sink for the whole process: a test sets the
 * sink to a temporary folder, logs, then reads lumbra.log back and compares what follows the
 * timestamp. The fixture clears the sink around each test, since a sink that is already set
 * refuses another. Rotation, concurrent writers and an unwritable folder are checked on the same
 * path. The plain tests further down need no sink: they call the scrubbing, extension, time, home,
 * tail and report functions directly with tables of inputs and expected outputs.
 */
#include "core/store/diagnostics_log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "support/tempdir.hpp"

namespace lu::diagnostics {
namespace {

namespace fs = std::filesystem;
using lu::test::read_file;
using lu::test::TempDir;
using lu::test::write_file;

// The level field is five characters wide, which is why INFO carries a trailing space here. The
// time before it is 20 characters, so the tests cut it off with substr(20) and compare the rest
// exactly.
const std::regex kLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (INFO |ERROR|PANIC) .*$)");

// getline drops the line break and gives no empty last line for text that ends in one, so the size
// equals the number of line breaks in a complete log. A blank line in the middle would still be
// counted.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class DiagnosticsLog : public ::testing::Test {
 protected:
  // Without the reset, a sink left by an earlier test would make set_sink answer false here and
  // send the lines to that test's folder.
  void SetUp() override { testing::reset_sink(); }
  void TearDown() override { testing::reset_sink(); }
  fs::path log_file() const { return tmp / "lumbra.log"; }
  TempDir tmp;
};

TEST_F(DiagnosticsLog, NothingIsWrittenBeforeTheSinkIsSet) {
  log("INFO", "early");
  EXPECT_FALSE(sink_is_set());
  EXPECT_STREQ(log_path_for_signals(), "");
  ASSERT_TRUE(set_sink(tmp.path(), std::nullopt));
  EXPECT_FALSE(fs::exists(log_file())) << "the file is made at the first line, and the early line is not kept";
  log("INFO", "now");
  EXPECT_EQ(lines_of(read_file(log_file())).size(), 1u);
  // The path for signals is empty until a sink is set, then names the current log file in full.
  EXPECT_EQ(log_path_for_signals(), log_file().string());
}

TEST_F(DiagnosticsLog, LinesHaveTimeLevelPaddedToFiveAndTheMessage) {
  ASSERT_TRUE(set_sink(tmp.path(), std::nullopt));
  EXPECT_FALSE(set_sink(tmp / "other", std::nullopt)) << "a second sink is ignored";
  log("INFO", "Lumbra 0.9.1 started");
  log("ERROR", "scan: failed");
  log("PANIC", "thread 'main' panicked");
  log("VERBOSE", "long level");
  std::string text = read_file(log_file());
  ASSERT_EQ(text.back(), '\n');
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 4u);
  // The loop stops before the fourth line because kLine knows just three levels. VERBOSE is longer
  // than the five columns and is written whole, not cut.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::regex_match(lines[i], kLine)) << lines[i];
  EXPECT_EQ(lines[0].substr(20), " INFO  Lumbra 0.9.1 started");
  EXPECT_EQ(lines[1].substr(20), " ERROR scan: failed");
  EXPECT_EQ(lines[2].substr(20), " PANIC thread 'main' panicked");
  EXPECT_EQ(lines[3].substr(20), " VERBOSE long level");
  EXPECT_FALSE(fs::exists(tmp / "other" / "lumbra.log"));
}

TEST_F(DiagnosticsLog, MessagesAreScrubbedWithTheSinksHome) {
  ASSERT_TRUE(set_sink(tmp.path(), std::string("/home/ann")));
  // The path is taken through its spaces up to the colon, so "failed" disappears with it. The last
  // name then ends in "HEIC failed", which is no extension, and none is kept.
  log("ERROR", "copy /home/ann/Pictures/Trip 2019/IMG_0001.HEIC failed: disk full");
  EXPECT_EQ(read_file(log_file()).substr(20), " ERROR copy ~/\u2026: disk full\n");
}

// A message must not be able to forge a second log entry or hide one with a carriage return.
TEST_F(DiagnosticsLog, ControlCharactersAreEscapedSoAnEntryStaysOneLine) {
  ASSERT_TRUE(set_sink(tmp.path(), std::nullopt));
  // The input mixes a bare line feed, a CR LF pair, a lone carriage return, a tab, an escape
  // sequence, DEL, U+0085 and U+2028. The space after \x7f ends the hex escape, which would
  // otherwise swallow the f.
  log("INFO", "a\nb\r\nc\rd\te\x1b[31m\x7f f\xC2\x85g\xE2\x80\xA8h");
  std::string text = read_file(log_file());
  ASSERT_EQ(lines_of(text).size(), 1u) << text;
  // CR LF comes out as one \n while the lone carriage return stays visible as \r. The two Unicode
  // line separators are escaped as well, since some viewers break lines at them.
  EXPECT_EQ(text.substr(20), " INFO  a\\nb\\nc\\rd\\te\\x1b[31m\\x7f f\\u0085g\\u2028h\n");
  // The message ends in a line break of its own. Written raw, it would add an empty line and make
  // the count 3.
  log("ERROR", "2024-01-01T00:00:00Z PANIC fake\n");
  EXPECT_EQ(lines_of(read_file(log_file())).size(), 2u);
}

TEST_F(DiagnosticsLog, MultiLineEntriesCarryTimeAndLevelOnlyOnTheFirstLine) {
  ASSERT_TRUE(set_sink(tmp.path(), std::string("/home/ann")));
  const std::vector<std::string> entry = {"thread 'scan' panicked at core/scan.cpp:1:2:", "bad /home/ann/x.jpg",
                                          "   0: frame\nforged"};
  // Each element is scrubbed and escaped by itself: three elements give three lines, even though
  // the last one contains a line break.
  log_lines("PANIC", entry);
  auto lines = lines_of(read_file(log_file()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], kLine));
  EXPECT_EQ(lines[0].substr(20), " PANIC thread 'scan' panicked at core/scan.cpp:1:2:");
  EXPECT_EQ(lines[1], "bad ~/\u2026/*.jpg");
  EXPECT_EQ(lines[2], "   0: frame\\nforged");
}

TEST_F(DiagnosticsLog, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  const std::string msg = "rotation probe";
  // Time, space, padded level, space, message and line break: 20 + 1 + 5 + 1 + 14 + 1 = 42 bytes.
  const size_t line_len = 20 + 1 + 5 + 1 + msg.size() + 1;
  write_file(tmp / "lumbra.1.log", "older generation");
  // The file starts 42 bytes short of the limit, so the first line fills it exactly and the second
  // would pass it by 42 bytes.
  write_file(log_file(), std::string(kLogLimit - line_len, 'x'));
  ASSERT_TRUE(set_sink(tmp.path(), std::nullopt, kLogLimit));
  log("INFO", msg);
  EXPECT_EQ(fs::file_size(log_file()), kLogLimit) << "equal to the limit is still allowed";
  EXPECT_EQ(read_file(tmp / "lumbra.1.log"), "older generation");
  log("INFO", msg);
  EXPECT_EQ(fs::file_size(tmp / "lumbra.1.log"), kLogLimit) << "the full file moved, replacing the older one";
  EXPECT_EQ(fs::file_size(log_file()), line_len);
  EXPECT_NE(read_file(log_file()).find(msg), std::string::npos);
}

TEST_F(DiagnosticsLog, ConcurrentLinesNeverInterleave) {
  // The 1600 lines are 43 to 45 bytes long, 71,120 bytes together, which is more than 65,536. A
  // rotation therefore happens while the threads are writing, and both generations exist to be
  // read below.
  ASSERT_TRUE(set_sink(tmp.path(), std::nullopt, 64 * 1024));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log(i % 2 ? "INFO" : "ERROR", "worker " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  size_t count = 0;
  for (auto name : {"lumbra.1.log", "lumbra.log"})
    for (const auto& l : lines_of(read_file(tmp / name))) {
      EXPECT_TRUE(std::regex_match(l, kLine)) << l;
      ++count;
    }
  // Guards against the loop above passing because there was nothing to match.
  EXPECT_GT(count, 0u);
  EXPECT_LE(fs::file_size(log_file()), 64u * 1024);
}

TEST_F(DiagnosticsLog, AnUnwritableFolderDropsLinesQuietly) {
  // Setting the sink succeeds even though the folder is missing, and logging does not create it.
  // The line is lost instead.
  ASSERT_TRUE(set_sink(tmp / "missing" / "logs", std::nullopt));
  log("ERROR", "lost");  // must neither throw nor crash
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(Diagnostics, ScrubRule) {
  const std::optional<std::string> home = "/Users/ann";
  struct Case { std::string in, out; };
  // A home prefix becomes ~ when it ends at a whole name, so /Users/annabel is treated as a
  // foreign path. Other absolute paths shrink to their root, an ellipsis and the lower-case
  // extension if there is one. Web and mail addresses, version numbers and the source locations
  // listed stay as they are.
  const Case cases[] = {
      {"copy /Users/ann/Pictures/Trip 2019/IMG_0001.HEIC failed: disk full", "copy ~/\u2026: disk full"},
      {"/Users/annabel", "/\u2026"},
      {"at /Users/ann", "at ~"},
      {"home '/Users/ann', ok", "home '~', ok"},
      {"\"/Volumes/Card/DCIM/IMG_1.JPG\"", "\"/\u2026/*.jpg\""},
      {"open /Volumes/Card/DCIM", "open /\u2026"},
      {"read C:\\Users\\bob\\notes.txt", "read C:\\\u2026/*.txt"},
      {"share \\\\server\\photos\\a.png)", "share \\\\\u2026/*.png)"},
      {"see https://example.com/a/b.html and ann@example.com", "see https://example.com/a/b.html and ann@example.com"},
      {"saved holiday.MOV, and 'beach.jpg'", "saved *.mov, and '*.jpg'"},
      {"3.jpg beta1.2 lib.rs readme. .profile a..jpg", "3.jpg beta1.2 lib.rs readme. .profile a..jpg"},
      {"at /build/src/lib.rs", "at /build/src/lib.rs"},
      {"panicked at src/guard.rs:10:5:", "panicked at src/guard.rs:10:5:"},
      {"two  spaces  IMG.JPG", "two  spaces  *.jpg"},
      {"ends\r\n", "ends\n"},
      {"a\r\nb\rc\n", "a\nb\rc\n"},
      {"x=/tmp/a.json;", "x=/\u2026/*.json;"},
      {"(~/Pictures/x.heic)", "(~/\u2026/*.heic)"},
      {"a//b /", "a//b /"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub(c.in, home), c.out) << c.in;
  // With no home known, the same path is masked from its root and no ~ appears.
  EXPECT_EQ(scrub("/Users/ann/x", std::nullopt), "/\u2026");
  // A byte that is not valid UTF-8 is hidden with the rest of the name.
  EXPECT_EQ(scrub("bad \xFF.jpg", std::nullopt), "bad *.jpg");
}

TEST(Diagnostics, FileExtensions) {
  struct Case { std::string name; std::optional<std::string> ext; };
  // The extension is answered in lower case. A leading dot alone, a trailing dot, a lone digit, a
  // hyphen or seven letters give none, while 3gp shows that a digit may come first.
  const Case cases[] = {
      {"photo.JPEG", "jpeg"}, {"movie.mp4", "mp4"},   {".profile", std::nullopt},
      {"archive.tar.gz-part", std::nullopt},           {"beta1.2", std::nullopt},
      {"readme.", std::nullopt}, {"a.toolong", std::nullopt}, {"x.3gp", "3gp"}, {"noext", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.name), c.ext) << c.name;
}

TEST(Diagnostics, TimeTextAndHome) {
  EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00Z");
  // Times before the epoch are clamped to it.
  EXPECT_EQ(utc_text(-5), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_text(1700000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(utc_timestamp().size(), 20u);

  const char* saved = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer serves just to tell whether HOME was set at all.
  std::string keep = saved ? saved : "";
  struct Case { const char* value; std::optional<std::string> home; };
  // Trailing separators of either kind are stripped. "/" has nothing left after that and counts as
  // no home.
  const Case cases[] = {{"/home/ann///", "/home/ann"}, {"/", std::nullopt}, {"/a", "/a"}, {"C:\\Users\\b\\", "C:\\Users\\b"}};
  for (const auto& c : cases) {
    ::setenv("HOME", c.value, 1);
    EXPECT_EQ(home_dir(), c.home) << c.value;
  }
  ::unsetenv("HOME");
  EXPECT_EQ(home_dir(), std::nullopt);
  if (saved) ::setenv("HOME", keep.c_str(), 1);
}

TEST(Diagnostics, LogTailJoinsTheGenerationsWithinTheBudget) {
  TempDir tmp;
  EXPECT_EQ(read_log_tail(tmp.path()), "");
  std::string older;
  for (int i = 0; older.size() < 1024 * 1024; ++i) older += "older line " + std::to_string(i) + "\n";
  // The loop overshoots 1 MiB by part of a line. Cutting to the exact size can split the last
  // line, so its final byte is made a line break to keep the next file's text apart.
  older.resize(1024 * 1024);
  older.back() = '\n';
  write_file(tmp / "lumbra.1.log", older);
  const std::string newer(99, 'n');
  write_file(tmp / "lumbra.log", newer + "\n");
  std::string tail = read_log_tail(tmp.path());
  // The newer file takes 100 bytes of the budget and the older one gets the rest. This needs
  // kTailBudget - 100 to be no more than 1 MiB, or the start would wrap around.
  std::string expect_old = older.substr(older.size() - (kTailBudget - 100));
  // The cut can fall inside a line, so everything through the first line break is dropped.
  expect_old.erase(0, expect_old.find('\n') + 1);
  EXPECT_EQ(tail, expect_old + newer + "\n");

  write_file(tmp / "one", std::string(50, 'z'));
  EXPECT_EQ(*read_file_tail(tmp / "one", 10), std::string(10, 'z')) << "no line break: kept whole";
  EXPECT_FALSE(read_file_tail(tmp / "none", 10));
}

TEST(Diagnostics, ReportFileIsWrittenOnceThroughTheGuard) {
  TempDir tmp;
  auto ok = write_report_file(tmp / "report.txt", "report");
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(*ok, tmp / "report.txt");
  EXPECT_EQ(read_file(tmp / "report.txt"), "report");
  struct Case { fs::path path; ErrorKind kind; std::string text; };
  // The three refusals are a bare name, a missing folder and a file already there. Texts are
  // compared whole, which also shows that they do not contain the path.
  const Case cases[] = {
      {"report.txt", ErrorKind::invalid_input, "no folder in the path"},
      {tmp / "nofolder" / "r.txt", ErrorKind::not_found, "no such folder"},
      {tmp / "report.txt", ErrorKind::already_exists, "already exists"},
  };
  for (const auto& c : cases) {
    auto r = write_report_file(c.path, "other");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
  }
  EXPECT_EQ(read_file(tmp / "report.txt"), "report");
}

}  // namespace
}  // namespace lu::diagnostics
