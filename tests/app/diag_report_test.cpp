// The diagnostics report: where it may go, what it shows and what it hides.
#include "src/diag_report.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "app/app_fixture.hpp"
#include "core/analysis/analysis_state.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/settings.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;

// Tests the report in two layers. The first tests call the path, hiding and text functions
// directly with values made by hand, so no database is needed. The later ones run the
// export_diagnostics command on a prepared database and folder tree, then read the written file
// back. Together they follow a request from the path the user typed, through the checks on the
// target folder, to the text on disk.
TEST(Diag, ReportPathAddsTxtUnlessTheNameHasIt) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Spaces around the path are trimmed and the ending is compared without regard to case. A name
  // that is just ".txt" counts as a name without an ending and gets one, and a path that ends in a
  // slash has an empty name, so the result is "/tmp/x/.txt".
  for (auto c : std::vector<Case>{{"/tmp/report", "/tmp/report.txt"},
                                  {"  /tmp/report  ", "/tmp/report.txt"},
                                  {"/tmp/report.log", "/tmp/report.log.txt"},
                                  {"/tmp/Report.TXT", "/tmp/Report.TXT"},
                                  {"/tmp/.txt", "/tmp/.txt.txt"},
                                  {"/tmp/x/", "/tmp/x/.txt"}}) {
    EXPECT_EQ(diag::report_path(c.in).value(), c.out) << c.in;
  }
  // The tilde is not expanded, so "~/report" counts as relative, and a text of spaces is empty
  // once trimmed.
  for (const char* bad : {"", "   ", "report.txt", "~/report"}) {
    EXPECT_EQ(diag::report_path(bad).error(), "not_absolute") << bad;
  }
}

TEST(Diag, SecretLookingSettingsAreHidden) {
  // The names mix cases and job prefixes, so the match has to ignore case and look inside the
  // name.
  for (const char* name : {"api_key", "job1.Token", "secretThing", "PASSWORD", "job2.deviceName", "email"}) {
    EXPECT_TRUE(diag::setting_hidden(name)) << name;
  }
  // "ai_names.enabled" stays visible although it contains "name", so hiding "deviceName" must rest
  // on more than that word.
  for (const char* name : {"onboarded", "job1.layout", "ai_names.enabled"}) {
    EXPECT_FALSE(diag::setting_hidden(name)) << name;
  }
}

TEST(Diag, ReportTextHasItsSectionsInOrder) {
  diag::ReportFacts facts{"1.2.3", "linux 12", "x86_64", {{"onboarded", "1"}, {"job1.api_key", "s3cret"}},
                          {{"sources", "0"}, {"scan running", "false"}}};
  std::string text = diag::report_text(facts, "line one\n/home/ann/Pictures/a.jpg", std::string("/home/ann"));
  // rfind with position 0 can match only at the very start, which makes it a starts-with test.
  EXPECT_EQ(text.rfind("Lumbra diagnostics\n", 0), 0u);
  // One unbroken fragment fixes the order of the sections and also shows that the hidden setting
  // leaves no line or gap behind.
  EXPECT_NE(text.find("\nApp version: 1.2.3\nSystem: linux 12 (x86_64)\n\n[settings]\nonboarded = 1\n\n[counts]\n"
                      "sources = 0\nscan running = false\n\n[recent log]\nline one\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  // The path below the home folder has to go as well, not just the home folder itself.
  EXPECT_EQ(text.find("Pictures"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // With an empty log and no known home folder, the heading of the log section is still written.
  EXPECT_NE(diag::report_text(facts, "", std::nullopt).find("[recent log]\n"), std::string::npos);
}

TEST(Diag, ExportWritesOnceAndNeverReplaces) {
  AppFixture f;
  {
    auto conn = lock_db(*f.state);
    ASSERT_TRUE(settings::set(**conn, 0, "onboarded", "1"));
    // Longer than the report shows: the check below expects exactly 200 of the 500 letters before
    // the line break, so long values are cut.
    ASSERT_TRUE(settings::set(**conn, f.state->job_id, "layout", std::string(500, 'm')));
    ASSERT_TRUE(settings::set(**conn, f.state->job_id, "DeviceToken", "hide-me"));
    ASSERT_TRUE(analysis::set_job_state(**conn, f.state->job_id, analysis::JobState::cancelled));
  }
  auto target = f.dir / "out";
  fs::create_directory(target);
  // The spaces around the path and the absent ending take the path rule through the whole command.
  auto written = f("export_diagnostics", shell::Json{{"outPath", " " + (target / "report").string() + " "}});
  ASSERT_TRUE(written.ok()) << written.error();
  // The answer is the real path, so the expected value is made canonical too; otherwise a
  // temporary folder reached through a link would fail the test.
  EXPECT_EQ(written.value, shell::Json((fs::canonical(target) / "report.txt").string()));
  std::string text = test::read_file(target / "report.txt");
  std::string job = "job" + std::to_string(f.state->job_id);
  EXPECT_NE(text.find("onboarded = 1\n"), std::string::npos);
  EXPECT_NE(text.find(job + ".layout = " + std::string(200, 'm') + "\n"), std::string::npos) << text;
  // The analysis's state, kept in a table of its own, is shown where it stood as a setting.
  EXPECT_NE(text.find(job + ".analysis_state = cancelled\n" + job + ".layout = "), std::string::npos) << text;
  EXPECT_EQ(text.find("hide-me"), std::string::npos);
  EXPECT_NE(text.find("sources = 0\n"), std::string::npos);
  EXPECT_NE(text.find("scan running = false\n"), std::string::npos);
  // Without its ending the path still leads to report.txt, so the clash is found on the final name
  // and not on the one given.
  auto again = f("export_diagnostics", shell::Json{{"outPath", (target / "report").string()}});
  EXPECT_EQ(again.error(), "exists");
  EXPECT_EQ(test::read_file(target / "report.txt"), text);
}

// The answer names the file as written: through a link in the path, the real folder.
// The system line carries the architecture the program was built for.
TEST(Diag, ExportAnswersTheWrittenPathAndTheBuildsArchitecture) {
  AppFixture f;
  fs::create_directories(f.dir / "real" / "reports");
  fs::create_directory_symlink(f.dir / "real", f.dir / "via");
  auto written = f("export_diagnostics", shell::Json{{"outPath", (f.dir / "via" / "reports" / "r").string()}});
  ASSERT_TRUE(written.ok()) << written.error();
  // The folder is resolved first and the file name added after, as the answer must show "real"
  // where the request said "via".
  const fs::path real = fs::canonical(f.dir / "real" / "reports") / "r.txt";
  EXPECT_EQ(written.value, shell::Json(real.string()));
  std::string text = test::read_file(real);
  const std::string arch(::lu::diag::build_architecture());
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(arch, u.machine) << "a native build runs on the machine it was built for";
  EXPECT_NE(text.find(" (" + arch + ")\n"), std::string::npos) << text;
  // The startup line in the log names the same architecture in the same form as the report.
  EXPECT_NE(::lu::diag::startup_line("0.9.1", "12").find(" (" + arch + ")"), std::string::npos);
}

TEST(Diag, CountsCarryTheScanTotalsByKindInWordOrder) {
  AppFixture f;
  {
    auto conn = lock_db(*f.state);
    auto& c = **conn;
    ASSERT_TRUE(c.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'takeout_zip', '/t.zip')")
                    ->bind(1, f.state->job_id)
                    .run());
    std::int64_t source = c.last_insert_rowid();
    // One prepared statement serves the three inserts, with new values bound for each.
    auto st = c.prepare("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext) VALUES (?1, ?2, ?3, ?4, 0, ?5, 'x')");
    // The video goes in first, so photo before video in the report shows an order by word and not
    // by insertion. The sizes 10, 5 and 1 give the 16 bytes expected below.
    ASSERT_TRUE(st->bind_all(f.state->job_id, source, "a", 10, "video").run());
    ASSERT_TRUE(st->bind_all(f.state->job_id, source, "b", 5, "photo").run());
    ASSERT_TRUE(st->bind_all(f.state->job_id, source, "c", 1, "photo").run());
  }
  ASSERT_TRUE(f("export_diagnostics", shell::Json{{"outPath", (f.dir / "r").string()}}).ok());
  std::string text = test::read_file(f.dir / "r.txt");
  EXPECT_NE(text.find("[counts]\nsources = 1\nsource 1 kind = takeout_zip\nfiles scanned = 3\nbytes scanned = 16\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kind photo = 2\nkind video = 1\nscan running = false\n"), std::string::npos) << text;
}

TEST(Diag, ExportRefusesMissingFoldersAndSourceFolders) {
  AppFixture f;
  auto photos = f.dir / "Photos";
  fs::create_directories(photos / "sub");
  // Photos2 begins with the name of the source folder, so a plain comparison of path text would
  // wrongly take it for a place inside Photos.
  fs::create_directories(f.dir / "Photos2");
  // The link lies outside the source but leads into it, so its own path gives no hint of that.
  fs::create_directory_symlink(photos / "sub", f.dir / "link");
  {
    auto conn = lock_db(*f.state);
    // The source is stored under its real path, to match the real path of the target even if the
    // temporary folder is itself reached through a link.
    ASSERT_TRUE((*conn)->prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', ?2)")
                    ->bind_all(f.state->job_id, fs::canonical(photos).string())
                    .run());
  }
  auto out = [&](const fs::path& p) { return f("export_diagnostics", shell::Json{{"outPath", p.string()}}); };
  EXPECT_EQ(out(f.dir / "missing/report").error(), "no_folder");
  EXPECT_EQ(out(photos / "report").error(), "inside_source");
  EXPECT_EQ(out(photos / "sub/report").error(), "inside_source");
  EXPECT_EQ(out(f.dir / "link/report").error(), "inside_source");  // compared as real paths
  EXPECT_TRUE(out(f.dir / "Photos2/report").ok());                  // a neighbour, not inside
  std::string text = test::read_file(f.dir / "Photos2/report.txt");
  EXPECT_NE(text.find("sources = 1\n"), std::string::npos);
  EXPECT_NE(text.find("kind = folder\n"), std::string::npos);
  EXPECT_NE(text.find("files scanned = 0\n"), std::string::npos) << text;
  // The refusal must come before the file is created, so nothing may be left in the source folder.
  EXPECT_FALSE(fs::exists(photos / "report.txt"));
}

}  // namespace
}  // namespace lu::app
