// The page's support commands: the first-run flag, page lines in the log, web addresses
// for the browser, and showing a file in the file manager, with fake programs on PATH.
#include "src/commands/support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

#include "app/app_fixture.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/guard_reveal.hpp"
#include "core/store/settings.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using commands::checked_https;
using commands::path_within;
using commands::ui_log_message;
using test::Answered;
using test::AppFixture;
using test::read_file;
using test::write_file;

// Fake helper programs in a folder of their own, which becomes the whole PATH. Each one
// writes its arguments, one per line, to "<name>.args" and ends with the given code.
class FakePrograms {
 public:
  // Members are initialised in declaration order, so the folder exists and the old PATH is copied
  // before setenv replaces it. getenv answers null when PATH is unset, which a std::string can't
  // be built from; the destructor then leaves PATH empty instead of unset. A program that isn't
  // added can't be found by name, which is how the tests act out a missing helper.
  FakePrograms() : old_path_(getenv("PATH") ? getenv("PATH") : "") { setenv("PATH", dir_.path().c_str(), 1); }
  ~FakePrograms() { setenv("PATH", old_path_.c_str(), 1); }
  void add(const std::string& name, int code) {
    fs::path p = dir_ / name;
    // The script writes to a temporary name and renames it at the end, so args() never reads a
    // half-written list. mv is called by its full path because PATH holds nothing but the fakes.
    // The arguments are recorded before the exit, so a program told to fail still leaves its
    // trace.
    write_file(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir_ / name).native() +
                      ".args.tmp'\n/bin/mv '" + p.native() + ".args.tmp' '" + p.native() + ".args'\nexit " +
                      std::to_string(code) + "\n");
    // Sets the execute bit; without it the program couldn't be started and would look like a
    // missing one.
    fs::permissions(p, fs::perms::owner_all);
  }
  // The arguments the program was started with, waiting up to 10 s; none when it never ran.
  std::optional<std::string> args(const std::string& name, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    // A steady clock keeps the wait the same length when the system time is changed.
    auto until = std::chrono::steady_clock::now() + wait;
    fs::path p = dir_ / (name + ".args");
    // The file is looked for before the deadline is tested, so even a wait of zero looks once. A
    // check that a program did not run costs the full wait, hence the short ones passed for those.
    while (!fs::exists(p)) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Each argument ends with a line break, so a single argument x reads as "x\n".
    return read_file(p);
  }

 private:
  test::TempDir dir_;
  std::string old_path_;
};

// A log sink in a folder of its own for the test's lifetime.
struct LogCapture {
  // Made before the constructor body points the sink at it, and destroyed after the destructor
  // body has reset the sink, so the log never points into a removed folder.
  test::TempDir dir;
  LogCapture() {
    // The sink is shared by the whole process; starting from a reset one keeps an earlier test's
    // setting out of this capture.
    diagnostics::testing::reset_sink();
    diagnostics::set_sink(dir.path(), std::nullopt);
  }
  ~LogCapture() { diagnostics::testing::reset_sink(); }
  // Reads as empty until the log file exists, so a search in it fails as a plain mismatch.
  std::string text() { return fs::exists(dir / "lumbra.log") ? read_file(dir / "lumbra.log") : ""; }
};

// The flag is stored under id 0 and not under the job's id, so it holds for each job in the
// database.
TEST(Support, OnboardedFlagIsAppWideAndOnlyOneMeansDone) {
  AppFixture f;
  EXPECT_EQ(f("app_prefs").value, Json({{"onboarded", false}, {"earlier_work", false}}));
  ASSERT_TRUE(f("set_onboarded", Json{{"done", true}}).ok());
  EXPECT_EQ(f("app_prefs").value, Json({{"onboarded", true}, {"earlier_work", false}}));
  {
    // The connection's lock is held to the end of this block and must be released before the next
    // command reads the settings.
    auto conn = lock_db(*f.state);
    EXPECT_EQ(settings::get(**conn, 0, "onboarded").value(), std::optional<std::string>("1"));
    EXPECT_FALSE(settings::get(**conn, f.state->job_id, "onboarded").value().has_value());
    ASSERT_TRUE(settings::set(**conn, 0, "onboarded", "true"));  // only "1" means done
  }
  EXPECT_EQ(f("app_prefs").value, Json({{"onboarded", false}, {"earlier_work", false}}));
  // Stores a done flag first, so the call with false has something to undo; straight after the
  // "true" above, the check would pass even if that call wrote nothing.
  ASSERT_TRUE(f("set_onboarded", Json{{"done", true}}).ok());
  ASSERT_TRUE(f("set_onboarded", Json{{"done", false}}).ok());
  EXPECT_EQ(f("app_prefs").value, Json({{"onboarded", false}, {"earlier_work", false}}));
  EXPECT_EQ(f("set_onboarded").error(), "invalid args `done` for command `set_onboarded`: command set_onboarded missing required key done");
  // A string is refused, not converted to a boolean.
  EXPECT_EQ(f("set_onboarded", Json{{"done", "yes"}}).ok(), false);
}

TEST(Support, PageLinesReachTheLogAtTheirLevelCutByCharacters) {
  AppFixture f;
  LogCapture log;
  struct Case {
    const char* level;
    const char* level_word;
  };
  // The level is compared without regard to case, but whole and untrimmed: "errors" and " error"
  // both fall to INFO, as do an empty level and "warn". The level words are padded to five
  // characters, so an INFO line reads "INFO  ui: " with two blanks.
  std::vector<Case> cases{{"error", "ERROR"}, {"ERROR", "ERROR"}, {"Error", "ERROR"}, {"warn", "INFO "},
                          {"", "INFO "},      {"errors", "INFO "}, {" error", "INFO "}};
  // The index makes each message unique, so a search can't be satisfied by the line of an earlier
  // case.
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string message = "line " + std::to_string(i) + " from the page";
    ASSERT_TRUE(f("log_ui", Json{{"level", cases[i].level}, {"message", message}}).ok());
    EXPECT_NE(log.text().find(std::string(cases[i].level_word) + " ui: " + message + "\n"), std::string::npos)
        << cases[i].level;
  }
  // A line break inside stays one escaped line.
  ASSERT_TRUE(f("log_ui", Json{{"level", "info"}, {"message", "two\nlines"}}).ok());
  // The expected text has a backslash and an n between the words, then the real line break that
  // ends the entry.
  EXPECT_NE(log.text().find("ui: two\\nlines\n"), std::string::npos);
  EXPECT_FALSE(f("log_ui", Json{{"level", "info"}}).ok());

  // The "ui: " prefix doesn't count towards the limit of 2000.
  EXPECT_EQ(ui_log_message(std::string(5000, 'a')), "ui: " + std::string(2000, 'a'));
  // The snowman takes three bytes in UTF-8. Of 2001 of them 2000 stay, which is 6000 bytes; a cut
  // at 2000 bytes would leave 666 whole characters and a broken one.
  std::string snowmen;
  for (int i = 0; i < 2001; ++i) snowmen += "\u2603";
  EXPECT_EQ(ui_log_message(snowmen), "ui: " + snowmen.substr(0, 2000 * 3));
  EXPECT_EQ(ui_log_message("x\u2603", 1), "ui: x");
}

TEST(Support, OnlyPlainHttpsAddressesAreOpened) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Blanks at the ends are trimmed, including the Unicode ones U+3000 and U+00A0, but a blank or
  // control character inside refuses the address. The scheme must be lower case and something must
  // follow it.
  std::vector<Case> cases{
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"  https://example.org \t\n", "https://example.org"},
      {"\u3000https://example.org\u00a0", "https://example.org"},
      {"https://", std::nullopt},
      {"http://example.org", std::nullopt},
      {"HTTPS://example.org", std::nullopt},
      {"https://exa mple.org", std::nullopt},
      {"https://example.org/\tx", std::nullopt},
      {"https://example.org/\nx", std::nullopt},
      {"https://example.org/\u0085x", std::nullopt},
      {"https://example.org/\u2028x", std::nullopt},
      {"https://example.org/\x7f", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(checked_https(c.in), c.out) << c.in;
}

TEST(Support, OpenUrlHandsTheTrimmedAddressToTheOpenerOrLogsItsFailure) {
  AppFixture f;
  LogCapture log;
  {
    FakePrograms fakes;
    fakes.add("xdg-open", 0);
    ASSERT_TRUE(f("open_url", Json{{"url", "  https://example.org/help  "}}).ok());
    // The address arrives trimmed and as one argument. args() waits because the opener is a
    // separate process that may still be writing.
    EXPECT_EQ(fakes.args("xdg-open"), "https://example.org/help\n");
  }
  {
    FakePrograms fakes;  // no opener at all
    // The answer is not_https although no opener exists, so the address is checked before a
    // program is started.
    EXPECT_EQ(f("open_url", Json{{"url", "http://example.org"}}).error(), "not_https");
    auto failed = f("open_url", Json{{"url", "https://example.org"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("Cannot start xdg-open"), std::string::npos) << failed.error();
    // The failure goes to the page and to the log; this checks the log's half.
    EXPECT_NE(log.text().find(" ERROR Cannot start xdg-open"), std::string::npos) << log.text();
  }
}

// A plain prefix test would take "/a/bc" to be inside "/a/b". Comparing whole components prevents
// that, and makes a trailing slash on the folder irrelevant.
TEST(Support, PathsAreComparedComponentByComponent) {
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b/"));
  EXPECT_TRUE(path_within("/a", "/"));
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_within("/a", "/a/b"));
  EXPECT_FALSE(path_within("/Volumes/Photos2/x", "/Volumes/Photos"));
}

// A source "Photos" with a file and a link to it, a neighbour "Photos2" that only starts
// with the source's name, and the fake programs.
struct RevealFixture : AppFixture {
  // These paths build on dir of the base class, which is complete before they are initialised.
  fs::path photos = dir / "Photos";
  fs::path neighbour = dir / "Photos2";
  fs::path link = dir / "link-to-photos";
  RevealFixture() {
    write_file(photos / "a b.jpg", "jpeg");
    write_file(neighbour / "c.jpg", "jpeg");
    fs::create_directory_symlink(photos, link);
    // EXPECT is used because the ASSERT macros return from the function, which a constructor
    // doesn't allow. The folder already exists here, made by write_file along with the photo.
    EXPECT_TRUE((*this)("add_source", Json{{"path", photos.string()}}).ok());
  }
  Answered reveal(const std::string& path) { return (*this)("reveal_in_finder", Json{{"path", path}}); }
};

TEST(Support, RevealRefusesWhatIsNotAnAllowedExistingPath) {
  RevealFixture f;
  FakePrograms fakes;
  fakes.add("gdbus", 0);
  // A path of blanks counts as empty, and "~" is not expanded to a home folder.
  for (const char* bad : {"", "   ", "Photos/a b.jpg", "~/Photos"}) EXPECT_EQ(f.reveal(bad).error(), "not_absolute") << bad;
  EXPECT_EQ(f.reveal((f.photos / "missing.jpg").string()).error(), "not_found");
  // Relies on this file existing on the machine, so that it is refused for its place and not for
  // its absence.
  EXPECT_EQ(f.reveal("/etc/hostname").error(), "not_allowed");
  EXPECT_EQ(f.reveal((f.neighbour / "c.jpg").string()).error(), "not_allowed");
  // As text this path starts with the source folder, but ".." leads to the neighbour; the test
  // must be made on the resolved path.
  EXPECT_EQ(f.reveal((f.photos / ".." / "Photos2" / "c.jpg").string()).error(), "not_allowed");
  // One check at the end covers all the refusals above, since any start of gdbus would have left
  // its file.
  EXPECT_FALSE(fakes.args("gdbus", std::chrono::milliseconds(300)).has_value()) << "nothing was shown";
}

TEST(Support, RevealShowsTheCanonicalPathThroughTheFileManager) {
  RevealFixture f;
  FakePrograms fakes;
  fakes.add("gdbus", 0);
  fakes.add("xdg-open", 0);
  // Reached through a link, with blanks around: allowed, and the canonical path is shown.
  ASSERT_TRUE(f.reveal("  " + (f.link / "a b.jpg").string() + " ").ok());
  // Resolved here too, as the temporary folder may itself be reached through a link.
  fs::path canonical = fs::canonical(f.photos / "a b.jpg");
  auto args = fakes.args("gdbus");
  ASSERT_TRUE(args.has_value());
  // The line break between the method and the list shows that they are two separate arguments.
  EXPECT_NE(args->find("org.freedesktop.FileManager1.ShowItems\n['" + guard::file_uri(canonical) + "']\n"),
            std::string::npos)
      << *args;
  EXPECT_NE(guard::file_uri(canonical).find("/a%20b.jpg"), std::string::npos);
  // xdg-open is installed as well, so a needless fallback would leave a trace.
  EXPECT_FALSE(fakes.args("xdg-open", std::chrono::milliseconds(300)).has_value()) << "the file manager answered";
}

TEST(Support, RevealFallsBackToOpeningTheFolder) {
  {
    RevealFixture f;
    FakePrograms fakes;
    fakes.add("gdbus", 1);  // no file manager answers on the bus
    fakes.add("xdg-open", 0);
    ASSERT_TRUE(f.reveal((f.photos / "a b.jpg").string()).ok());
    // For a file, the folder that holds it is opened.
    EXPECT_EQ(fakes.args("xdg-open"), fs::canonical(f.photos).string() + "\n");
  }
  {
    RevealFixture f;
    // A gdbus that can't be started leads to the same fallback as one that ends with an error.
    FakePrograms fakes;  // no gdbus at all
    fakes.add("xdg-open", 0);
    ASSERT_TRUE(f.reveal(f.photos.string()).ok());
    // For a folder too, its parent is opened and not the folder itself.
    EXPECT_EQ(fakes.args("xdg-open"), fs::canonical(f.dir.path()).string() + "\n");
  }
  {
    RevealFixture f;
    FakePrograms fakes;  // neither program
    auto failed = f.reveal(f.photos.string());
    ASSERT_FALSE(failed.ok());
    // The error names xdg-open, the last program tried, not gdbus.
    EXPECT_NE(failed.error().find("Cannot start xdg-open"), std::string::npos) << failed.error();
  }
}

TEST(Support, RevealAllowsTheLibraryAndExactlyTheSavedCards) {
  RevealFixture f;
  FakePrograms fakes;
  fakes.add("gdbus", 0);
  fs::path library = f.dir / "Library";
  fs::create_directories(library / "2024");
  {
    auto conn = lock_db(*f.state);
    ASSERT_TRUE(settings::set(**conn, f.state->job_id, "library", library.string()));
  }
  EXPECT_TRUE(f.reveal((library / "2024").string()).ok());
  fs::path cards = f.dir / "Saved";
  write_file(cards / "card.png", "png");
  write_file(cards / "other.png", "png");
  // The file exists, but it is refused until its path is in the list of saved cards.
  EXPECT_EQ(f.reveal((cards / "card.png").string()).error(), "not_allowed");
  // The guard is a temporary that ends with this statement, so the list is unlocked again before
  // the next reveal.
  f.state->saved_cards.lock()->push_back(cards / "card.png");
  EXPECT_TRUE(f.reveal((cards / "card.png").string()).ok());
  // An entry allows that one file: neither its neighbour nor the folder around both.
  EXPECT_EQ(f.reveal((cards / "other.png").string()).error(), "not_allowed");
  EXPECT_EQ(f.reveal(cards.string()).error(), "not_allowed");
  // A source removed from the job is no longer allowed.
  {
    // It is the library setting that changes here. The folder shown a moment ago is refused next,
    // so the allowed places are looked up on each call.
    auto conn = lock_db(*f.state);
    ASSERT_TRUE(settings::set(**conn, f.state->job_id, "library", ""));
  }
  EXPECT_EQ(f.reveal((library / "2024").string()).error(), "not_allowed");
}

TEST(Support, RevealOfAMissingEntryIsNotFound) {
  test::TempDir dir;
  // Called without the command in front, the error carries a kind and a text naming the path,
  // where the command answers the short code not_found.
  auto shown = guard::reveal_path(dir / "gone.jpg");
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().kind, ErrorKind::not_found);
  EXPECT_EQ(shown.error().text, (dir / "gone.jpg").string() + " does not exist");
}

}  // namespace
}  // namespace lu::app
