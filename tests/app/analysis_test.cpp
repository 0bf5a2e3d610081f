// The analysis commands and the analysis job through the dispatcher: the run a complete
// scan starts, its events, groups, ledger and counts; the refusals; a cancelled and a
// failed run with the state each leaves; the restart at launch.
#include "src/commands/analysis.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app_fixture.hpp"
#include "core/analysis/analysis_run.hpp"
#include "core/analysis/analysis_state.hpp"
#include "support/images.hpp"
#include "support/media_fixtures.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;
using test::Json;
using Events = std::vector<std::pair<std::string, Json>>;

// Waits for the final event of an analysis at or after event index `from`; answers the
// events from `from` up to it.
Events wait_for_analysis(test::FakeHost& host, std::size_t from = 0) {
  // Polls up to 6000 times, 10 ms apart, about a minute. The slice includes the end event: from 0
  // with the end at index 5 gives six events, so callers can read the outcome from back().
  for (int i = 0; i < 6000; ++i) {
    auto all = host.events();
    for (std::size_t k = from; k < all.size(); ++k) {
      if (test::is_analysis_end(all[k].first)) {
        return Events(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(k) + 1);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the analysis never ended");
}

// The same seed and size give the same bytes, so photo(1) written twice is an exact copy.
// Different seeds give unrelated noise, which keeps the other photos from being taken for
// look-alikes.
std::string photo(std::uint32_t seed, std::uint32_t w = 64, std::uint32_t h = 48) {
  return test::encode_jpeg(test::noise_rgb(w, h, seed));
}

// A tree with one case of everything the analysis must tell apart without comparing
// pixels: an exact copy, a hard link, a Live Photo, RAW+JPEG, a photo with its XMP, a
// screenshot, a copied Live Photo, and a Takeout export holding a copy.
fs::path make_tree(const fs::path& root) {
  // The tree holds 13 files, counting the link, both halves of each pair and the XMP, and the
  // first test checks that number. Adding a file here changes its counts.
  std::string a = photo(1);
  test::write_file(root / "a.jpg", a);
  test::write_file(root / "backup/a.jpg", a);
  test::write_file(root / "b.jpg", photo(2));
  // The link needs b.jpg to exist already. Both names then share one file on disk, so setting one
  // aside is counted as a duplicate but frees no bytes.
  fs::create_hard_link(root / "b.jpg", root / "b_link.jpg");
  test::write_file(root / "live/IMG_0001.JPG", photo(3));
  // Filler instead of a video: the shared name IMG_0001 is what ties it to the photo. Its 2000
  // bytes come back in the sum of duplicate bytes that the first test expects.
  test::write_file(root / "live/IMG_0001.MOV", std::string(2000, 'm'));
  test::write_file(root / "live_copy/IMG_0001.JPG", photo(3));
  test::write_file(root / "live_copy/IMG_0001.MOV", std::string(2000, 'm'));
  test::write_file(root / "raw/DSC_0002.NEF", std::string(3000, 'r') + "raw body");
  test::write_file(root / "raw/DSC_0002.JPG", photo(4));
  test::write_file(root / "side/c.jpg", photo(5));
  test::write_file(root / "side/c.jpg.xmp",
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                   "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li>Beach</rdf:li>"
                   "</rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>");
  test::write_file(root / "Screenshot 2024-03-01 at 10.00.00.png", test::encode_png(test::noise_rgb(40, 30, 6)));
  return root;
}

// Scans the folder through the commands and waits for the analysis the scan starts.
Events scan_and_analyse(AppFixture& f, const fs::path& folder) {
  // EXPECT is used because a fatal ASSERT can only return from a void function. The folder has to
  // be added before the scan starts, and the complete scan then starts the analysis by itself.
  EXPECT_TRUE(f("add_source", Json{{"path", folder.string()}}).ok());
  EXPECT_EQ(f("start_scan").value, nullptr);
  // Searches from event 0, so this serves the first analysis of a fixture. A second call on the
  // same fixture would answer the first run's events again.
  return wait_for_analysis(f.host);
}

// Nullopt means that no state is stored, which is how a saved run leaves the job. A cancelled run
// leaves `cancelled` and a failed one leaves `running`. The lock is released on return, before the
// next command is called.
std::optional<analysis::JobState> job_state(AppFixture& f) {
  auto db = lock_db(*f.state);
  return analysis::job_state(**db, f.state->job_id).value();
}

struct LedgerRow {
  std::string outcome, reason, target;
};

// Keyed by the path inside the source, so two sources holding the same relative path would share
// one entry and the later row would win. A row without a target gets an empty string.
std::map<std::string, LedgerRow> ledger_by_path(AppFixture& f) {
  auto db = lock_db(*f.state);
  auto st = (*db)->prepare(
                     "SELECT f.rel_path, l.outcome, l.reason, coalesce(l.target_path, '') FROM ledger l "
                     "JOIN files f ON f.id=l.file_id WHERE l.job_id=?1")
                .value();
  st.bind_all(f.state->job_id);
  std::map<std::string, LedgerRow> out;
  while (st.step().value()) out[*st.text(0)] = {*st.text(1), *st.text(2), *st.text(3)};
  return out;
}

TEST(AnalysisCommands, ACompleteScanRunsTheAnalysisToItsSavedGroupsLedgerAndCounts) {
  AppFixture f;
  fs::path tree = make_tree(f.dir / "Photos");
  EXPECT_TRUE(f("analysis_counts").value.is_null());  // nothing saved yet
  Events events = scan_and_analyse(f, tree);
  ASSERT_EQ(events.back().first, "analysis-done") << events.back().second.dump();
  // Asked right after the end event was seen: by then the analysis must no longer count as
  // running, even though the thumbnails are still to come.
  EXPECT_EQ(f("analysis_running").value, false);
  // The saved groups' thumbnails are rendered next, on the pre-render job.
  test::wait_for_analysis_end(f.host);
  Json last_thumbs;
  for (const auto& [name, payload] : f.host.events()) {
    if (name == "thumb-progress") last_thumbs = payload;
  }
  // Stays null if no thumbnail progress was ever sent. The loop keeps the last report, which must
  // have reached its total.
  ASSERT_FALSE(last_thumbs.is_null());
  EXPECT_GT(last_thumbs["total"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(last_thumbs["done"], last_thumbs["total"]);

  // Every phase is reported once, in order, the first report of each going out at once.
  std::vector<std::string> phases;
  for (const auto& [name, p] : events) {
    // A phase is added only when it differs from the one before, so repeated reports collapse into
    // one entry, while a phase entered a second time would appear twice and fail. "verdicts" is
    // missing from the expected list because this tree gives no look-alikes to compare.
    if (name == "analysis-progress" && (phases.empty() || phases.back() != p["phase"])) phases.push_back(p["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"load", "assets", "exact", "candidates", "screenshots", "merge", "save",
                                              "done"}));

  const Json& done = events.back().second;
  EXPECT_EQ(done["files"], 13);
  EXPECT_EQ(done["live_photos"], 2);
  EXPECT_EQ(done["raw_jpeg"], 1);
  EXPECT_EQ(done["with_sidecars"], 1);
  EXPECT_EQ(done["hard_links"], 1);
  EXPECT_EQ(done["duplicates"], 4);  // backup/a.jpg, b_link.jpg, the copied Live Photo's two files
  EXPECT_EQ(done["merged"], 0);
  EXPECT_EQ(done["ledger_complete"], true);
  EXPECT_FALSE(job_state(f).has_value());  // the save removed it

  // Indexing the map with a path that has no row gives an empty LedgerRow, so a missing file shows
  // up below as a failed comparison.
  auto ledger = ledger_by_path(f);
  EXPECT_EQ(ledger["backup/a.jpg"].outcome, "duplicate_of");
  EXPECT_EQ(ledger["backup/a.jpg"].target, (tree / "a.jpg").string());
  EXPECT_EQ(ledger["b_link.jpg"].reason, "hard link of the kept file (same data on disk)");
  EXPECT_EQ(ledger["live_copy/IMG_0001.MOV"].outcome, "duplicate_of");
  EXPECT_EQ(ledger["live_copy/IMG_0001.MOV"].target, (tree / "live/IMG_0001.MOV").string());
  EXPECT_EQ(ledger["a.jpg"].outcome, "kept");
  // Searching backwards from position 0 can only match at the very start, so this tests for the
  // prefix and leaves the rest of the reason free.
  EXPECT_EQ(ledger["a.jpg"].reason.rfind("Kept: ", 0), 0u) << ledger["a.jpg"].reason;
  EXPECT_EQ(ledger["raw/DSC_0002.JPG"].reason, "unique");
  EXPECT_EQ(ledger["Screenshot 2024-03-01 at 10.00.00.png"].reason, "kept for review: screenshot");

  Json counts = f("analysis_counts").value;
  // All seven classes are listed, empty ones too, in a fixed order: the test relies on "duplicate"
  // at index 0 and "screenshot" at index 6.
  ASSERT_EQ(counts["classes"].size(), 7u);
  // Three groups hold four files set aside: one for a.jpg, one for b.jpg, and two for the Live
  // Photo, whose picture and movie go together. The bytes are copied from the answer itself, so
  // this line does not test them; the sum below does.
  EXPECT_EQ(counts["classes"][0], (Json{{"class", "duplicate"}, {"auto", true}, {"groups", 3}, {"files", 4},
                                        {"bytes", counts["classes"][0]["bytes"]}}));
  EXPECT_EQ(counts["classes"][6]["class"], "screenshot");
  EXPECT_EQ(counts["classes"][6]["groups"], 1);
  EXPECT_EQ(counts["summary"]["ledger_complete"], true);
  // The hard link frees nothing: the duplicate bytes are the copy of a.jpg and the Live Photo's.
  std::uint64_t live = fs::file_size(tree / "live/IMG_0001.JPG") + 2000;
  EXPECT_EQ(counts["classes"][0]["bytes"], fs::file_size(tree / "a.jpg") + live);
  EXPECT_EQ(counts["summary"]["auto_bytes"], counts["classes"][0]["bytes"]);

  Json groups = f("analysis_groups", Json{{"class", "duplicate"}, {"offset", 0}, {"limit", 10}}).value;
  ASSERT_EQ(groups.size(), 3u);
  for (const Json& g : groups) {
    // Checked fatally first, because the lines below read members 0 and 1. The keeper is listed
    // first, then the files set aside.
    ASSERT_GE(g["members"].size(), 2u);
    EXPECT_EQ(g["members"][0]["is_keeper"], true);
    EXPECT_EQ(g["members"][0]["outcome"], "kept");
    EXPECT_EQ(g["members"][1]["verdict"], "duplicate");
    EXPECT_EQ(g["members"][1]["outcome"], "duplicate_of");
  }
  Json shots = f("analysis_groups", Json{{"class", "screenshot"}, {"offset", 0}, {"limit", 10}}).value;
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0]["keeper_file_id"].is_null());
  EXPECT_EQ(shots[0]["members"][0]["detail"], "screenshot (no camera data; name, EXIF comment or screen size)");
  // An offset just past the three groups answers an empty list, not an error, so a caller can page
  // until nothing comes. Class names are matched by case, as the next check shows.
  EXPECT_EQ(f("analysis_groups", Json{{"class", "duplicate"}, {"offset", 3}, {"limit", 10}}).value, Json::array());
  EXPECT_EQ(f("analysis_groups", Json{{"class", "Duplicate"}, {"offset", 0}, {"limit", 1}}).error(),
            "Unknown class: Duplicate");

  // The counts read the live ledger and skip rows of no known class.
  {
    // The block ends the lock before the next command needs the database. 'Resaved' differs from
    // the class `resaved` by its capital, so its 5 files must not appear in any count.
    auto db = lock_db(*f.state);
    ASSERT_TRUE((*db)->exec("INSERT INTO analysis_groups(job_id, class, auto, files, bytes) VALUES (1, 'Resaved', 0, 5, 5)")
                    .has_value());
    ASSERT_TRUE((*db)->exec("DELETE FROM ledger WHERE rowid=(SELECT max(rowid) FROM ledger)").has_value());
  }
  Json later = f("analysis_counts").value;
  EXPECT_EQ(later["classes"], counts["classes"]);
  EXPECT_EQ(later["summary"]["ledger_complete"], false);
}

// A smooth picture drawn at any size, so that a smaller copy shows the same scene.
std::string scene(std::uint32_t w, std::uint32_t h, int variant, int quality, const std::string& exif = "") {
  auto img = test::make_image(w, h, decode::ColorType::rgb8, [&](std::uint32_t x, std::uint32_t y, unsigned c) {
    // u and v run from 0 to 1 whatever the size, so a 320x240 picture shows the same scene as a
    // 640x480 one.
    double u = double(x) / w, v = double(y) / h;
    // A disc of radius 0.2, since 0.2 squared is 0.04, whose centre moves right by 0.05 of the
    // width per variant: variant 3 puts it at 0.45 and variant 4 at 0.50. This is the small
    // movement between two burst frames.
    double blob = (u - 0.3 - 0.05 * variant) * (u - 0.3 - 0.05 * variant) + (v - 0.6) * (v - 0.6) < 0.04 ? 180 : 0;
    // The disc brightens only channel 0 and can push it past a byte: at the disc's centre in
    // variant 0 the sum is 40 + 36 + 12 + 180 = 268. The clamp to 255 is needed because converting
    // a larger double to uint8_t is undefined.
    return static_cast<std::uint8_t>(std::min(255.0, 40 + 120 * u + 60 * v * (c + 1) / 3 + blob * (c == 0)));
  });
  std::string jpeg = test::encode_jpeg(img, {.quality = quality});
  return exif.empty() ? jpeg : test::jpeg_with_exif(jpeg, exif);
}

// Every photo built with this names the same camera, and only the time varies: the three beach
// pictures share one time, and the burst frames are one second apart.
std::string camera_exif(const char* when) {
  return test::TiffBuilder()
      .ascii(test::TiffBuilder::ifd0, 0x010F, "Canon")
      .ascii(test::TiffBuilder::ifd0, 0x0110, "Canon EOS 5D")
      .ascii(test::TiffBuilder::exif, 0x9003, when)
      .build();
}

TEST(AnalysisCommands, LookAlikesAreComparedAndGroupedByWhatTheyAre) {
  AppFixture f;
  auto root = f.dir / "Photos";
  test::write_file(root / "orig/beach.jpg", scene(640, 480, 0, 95, camera_exif("2021:06:01 10:00:00")));
  test::write_file(root / "resaved/beach.jpg", scene(640, 480, 0, 80, camera_exif("2021:06:01 10:00:00")));
  test::write_file(root / "small/beach.jpg", scene(320, 240, 0, 95, camera_exif("2021:06:01 10:00:00")));
  test::write_file(root / "burst/b1.jpg", scene(640, 480, 3, 95, camera_exif("2021:06:02 09:00:00")));
  test::write_file(root / "burst/b2.jpg", scene(640, 480, 4, 95, camera_exif("2021:06:02 09:00:01")));
  Events events = scan_and_analyse(f, root);
  ASSERT_EQ(events.back().first, "analysis-done") << events.back().second.dump();
  const Json& done = events.back().second;
  EXPECT_GE(done["candidate_clusters"], 1);
  EXPECT_EQ(done["ledger_complete"], true);

  std::map<std::string, std::string> verdict_of;  // path -> verdict of the member
  for (const char* cls : {"same_photo", "resaved", "smaller_copy", "burst", "lookalike"}) {
    Json groups = f("analysis_groups", Json{{"class", cls}, {"offset", 0}, {"limit", 50}}).value;
    for (const Json& g : groups) {
      for (const Json& m : g["members"]) {
        // Keepers are skipped, so the map holds only the files grouped under another one. A null
        // verdict is stored as an empty string, which still counts as present.
        if (!m["is_keeper"].get<bool>()) verdict_of[m["path"]] = m["verdict"].is_null() ? "" : m["verdict"];
      }
    }
  }
  auto path = [&](const char* rel) { return (root / rel).string(); };
  std::string summary;
  for (auto& [p, v] : verdict_of) summary += p + "=" + v + " ";
  // Either of the two full-size pictures may be the keeper, so one of them being set aside is
  // enough. The small one gets no such choice: it must be the member, with the verdict
  // smaller_copy.
  EXPECT_TRUE(verdict_of.count(path("resaved/beach.jpg")) || verdict_of.count(path("orig/beach.jpg"))) << summary;
  EXPECT_TRUE(verdict_of.count(path("small/beach.jpg"))) << summary;
  EXPECT_EQ(verdict_of[path("small/beach.jpg")], "smaller_copy") << summary;
  EXPECT_TRUE(verdict_of.count(path("burst/b1.jpg")) || verdict_of.count(path("burst/b2.jpg"))) << summary;

  // Every file has one ledger outcome; a file set aside names a target that stays.
  auto ledger = ledger_by_path(f);
  EXPECT_EQ(ledger.size(), 5u);
  for (auto& [rel, row] : ledger) {
    if (row.outcome == "kept") continue;
    EXPECT_TRUE(row.outcome == "merged_into" || row.outcome == "duplicate_of") << rel;
    // The target is turned back into a path under the root to find its own row. It must be kept
    // itself, so no file points to another that is also set aside. A target without a row is
    // inserted empty and fails too; inserting does not disturb the iteration of a std::map.
    EXPECT_EQ(ledger[fs::relative(row.target, root).string()].outcome, "kept") << rel;
  }
}

// The saved groups as text, class by class, keeper and members with their verdicts.
std::vector<std::string> saved_groups(AppFixture& f) {
  // A vector, so two runs must agree on the order of the groups as well as on their content. One
  // page of 500 per class is enough for the 18 files of the test that uses it.
  std::vector<std::string> out;
  for (const char* cls : {"duplicate", "same_photo", "resaved", "smaller_copy", "burst", "lookalike", "screenshot"}) {
    for (const Json& g : f("analysis_groups", Json{{"class", cls}, {"offset", 0}, {"limit", 500}}).value) {
      std::string text = std::string(cls) + " " + g["keeper_file_id"].dump() + ":";
      for (const Json& m : g["members"]) text += " " + m["file_id"].dump() + "/" + m["verdict"].dump();
      out.push_back(text);
    }
  }
  return out;
}

// The run on a connection of the test's own, with the given way of comparing.
Result<analysis::AnalysisSummary> run_with(AppFixture& f, analysis::VerdictIo io, const analysis::Progress& progress,
                                           const std::atomic<bool>& stop) {
  // Works on a separate connection and calls the run directly, past the job slots and the start
  // checks. Only the way of comparing is replaced; the other parameters are those job_params gives
  // the real job.
  auto conn = db::open_job_db(f.state->data_roots, f.state->db_path).value();
  auto params = analysis::job_params({f.state->data_roots, f.state->db_path, f.state->job_id});
  params.verdict_io = io;
  return analysis::run_analysis(conn, f.state->job_id, params, progress, stop);
}

TEST(AnalysisRun, SerialAndPooledComparisonsSaveTheSameAndASerialCancelKeepsWhatWasJudged) {
  AppFixture f;
  auto root = f.dir / "Photos";
  for (std::uint32_t i = 0; i < 6; ++i) {
    // Each seed gives three files: two full-size encodings and one at half the width and height.
    // Six seeds make 18 files and the six clusters checked below, on which the indexes in the rest
    // of the test depend.
    test::write_file(root / ("a" + std::to_string(i) + ".jpg"), test::encode_jpeg(test::smooth_rgb(96, 72, i), {.quality = 95}));
    test::write_file(root / ("b" + std::to_string(i) + ".jpg"), test::encode_jpeg(test::smooth_rgb(96, 72, i), {.quality = 80}));
    test::write_file(root / ("c" + std::to_string(i) + ".jpg"), test::encode_jpeg(test::smooth_rgb(48, 36, i), {.quality = 90}));
  }
  Events events = scan_and_analyse(f, root);
  ASSERT_EQ(events.back().first, "analysis-done");
  std::uint64_t clusters = events.back().second["candidate_clusters"];
  ASSERT_EQ(clusters, 6u);
  auto pooled = saved_groups(f);
  ASSERT_FALSE(pooled.empty());

  // Serial, stopped while judging the third cluster: the three clusters judged are stored.
  std::atomic<bool> stop{false};
  std::vector<std::uint64_t> judged;
  // `done` counts the clusters before the one in hand, so 2 is reported for the third cluster. The
  // stop raised there does not drop that cluster: it is still judged and stored, which is why
  // three are resumed later.
  auto stop_at_third = [&](std::string_view phase, std::uint64_t done, std::uint64_t) {
    if (phase != "verdicts") return;
    judged.push_back(done);
    if (done == 2) stop = true;
  };
  analysis::VerdictIo serial{analysis::VerdictIo::Mode::serial, 0};
  auto cancelled = run_with(f, serial, stop_at_third, stop);
  ASSERT_FALSE(cancelled.has_value());
  // A cancel comes back as an error of its own kind, so the caller can tell it from a real
  // failure.
  EXPECT_EQ(cancelled.error().kind, ErrorKind::interrupted);
  EXPECT_EQ(saved_groups(f), pooled);  // nothing saved

  // Again, to the end: the three judged clusters are resumed and not reported again. The
  // side folder is gone meanwhile: that is an empty side store, not a failure.
  fs::remove_all(f.data() / "side");
  // The flag is shared by both runs and would cancel the second one too if left raised. The
  // callback can be reused because the resumed run starts at 3 and never reports the 2 that raises
  // the flag.
  stop = false;
  judged.clear();
  auto again = run_with(f, serial, stop_at_third, stop);
  ASSERT_TRUE(again.has_value()) << again.error().text;
  // Without this check a run that judged all six clusters again would pass on its groups alone,
  // since those are the same either way.
  EXPECT_EQ(again->resumed_clusters, 3u);
  EXPECT_EQ(judged, (std::vector<std::uint64_t>{3, 3, 4, 5}));  // the phase's start, then clusters 3 to 5
  EXPECT_EQ(saved_groups(f), pooled);
  EXPECT_TRUE(again->ledger_complete);
}

TEST(AnalysisCommands, ATakeoutCopyJoinsTheGroupOfTheFolderPhotoAndLendsItsCaption) {
  AppFixture f;
  auto photos = f.dir / "Photos";
  // The same bytes go into the folder and into the zip, so the two are exact copies and only the
  // Takeout one has a JSON sidecar.
  std::string jpeg = photo(21);
  test::write_file(photos / "trip/beach.jpg", jpeg);
  test::make_zip(f.dir / "takeout-20200101T000000Z-001.zip",
                 {{"Takeout/Google Photos/Trip/beach.jpg", jpeg},
                  {"Takeout/Google Photos/Trip/beach.jpg.json",
                   R"({"title": "beach.jpg", "description": "Sunset at the pier",
                       "photoTakenTime": {"timestamp": "1500000000"}})"}});
  // The zip is added before the helper adds the folder and starts the scan, so one scan covers
  // both sources and the copies can meet in one group.
  ASSERT_TRUE(f("add_source", Json{{"path", (f.dir / "takeout-20200101T000000Z-001.zip").string()}}).ok());
  Events events = scan_and_analyse(f, photos);
  ASSERT_EQ(events.back().first, "analysis-done") << events.back().second.dump();
  EXPECT_EQ(events.back().second["duplicates"], 1);
  EXPECT_EQ(events.back().second["ledger_complete"], true);

  Json groups = f("analysis_groups", Json{{"class", "duplicate"}, {"offset", 0}, {"limit", 10}}).value;
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0]["members"].size(), 2u);
  std::set<std::string> paths;
  for (const Json& m : groups[0]["members"]) paths.insert(m["path"]);
  // A file inside an archive has the archive's path, an exclamation mark and the entry's name as
  // its path. The set leaves open which of the two copies is the keeper.
  std::string zip = (f.dir / "takeout-20200101T000000Z-001.zip").string();
  EXPECT_TRUE(paths.count(zip + "!Takeout/Google Photos/Trip/beach.jpg")) << groups.dump();
  EXPECT_TRUE(paths.count((photos / "trip/beach.jpg").string())) << groups.dump();

  // The keeper's merge plan takes the caption from the Takeout copy's sidecar.
  Json plan = f("merge_plan", Json{{"keeperFileId", groups[0]["keeper_file_id"]}}).value;
  ASSERT_TRUE(plan.is_object()) << plan.dump();
  // Must be an object before its keys are read; a plan that found no caption stops here and prints
  // itself whole.
  ASSERT_TRUE(plan["caption"].is_object()) << plan.dump();
  EXPECT_EQ(plan["caption"]["value"], "Sunset at the pier");
  EXPECT_EQ(plan["caption"]["source"], "takeout_json");
}

// A bare JobRun put into a slot stands for a running job, without any thread behind it. This makes
// each refusal repeatable, but the test has to empty the slots itself, since no job will end and
// do so.
TEST(AnalysisCommands, StartRefusalsInTheirOrder) {
  AppFixture f;
  *f.state->slot(JobKind::scan).lock() = std::make_shared<JobRun>();
  EXPECT_EQ(f("start_analysis").error(), "Scan your folders first.");  // even while a scan runs
  empty_slot(f.state->slot(JobKind::scan));

  auto photos = f.dir / "p";
  test::write_file(photos / "a.jpg", photo(9));
  // Gives the library a finished scan, so the refusal checked above no longer hides the ones
  // below.
  scan_and_analyse(f, photos);

  struct Case {
    JobSlot* slot;
    const char* text;
  } cases[] = {
      {&f.state->slot(JobKind::apply), "The library is being built. Pause it first."},
      {&f.state->slot(JobKind::scan), "Wait for the scan to finish."},
      {&f.state->slot(JobKind::analysis), "The photos are already being compared."},
  };
  for (const auto& c : cases) {
    *c.slot->lock() = std::make_shared<JobRun>();
    // The slots filled in earlier turns stay filled, so each text also has to win over those
    // before it: a running scan is named ahead of a library build, and a running analysis ahead of
    // both.
    EXPECT_EQ(f("start_analysis").error(), c.text);
  }
  EXPECT_EQ(f("analysis_running").value, true);
  EXPECT_EQ(f("cancel_analysis").value, true);
  EXPECT_EQ(f("cancel_analysis").value, true);  // asked again while still ending
  for (const auto& c : cases) empty_slot(*c.slot);
  // With the slot empty there is nothing to cancel, and the answer is false instead of an error.
  EXPECT_EQ(f("cancel_analysis").value, false);

  try {
    // The guard is destroyed while the exception unwinds, and that marks the slot's lock as
    // poisoned. Starting must then report it, while the two commands below simply answer false.
    auto g = f.state->slot(JobKind::analysis).lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(f("start_analysis").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(f("analysis_running").value, false);
  EXPECT_EQ(f("cancel_analysis").value, false);
}

// The job body run on the test's thread, with the stop flag raised from the start.
TEST(AnalysisJob, ACancelledRunKeepsThePreviousResultsAndSaysSo) {
  AppFixture f;
  auto photos = f.dir / "p";
  test::write_file(photos / "a.jpg", photo(1));
  // An exact copy, so the first run saves a duplicate group and the comparison of the counts
  // before and after has something to lose.
  test::write_file(photos / "b/a.jpg", photo(1));
  scan_and_analyse(f, photos);
  Json before = f("analysis_counts").value;

  std::atomic<bool> stop{true};
  commands::JobEmitter out(f.host);
  auto body = commands::analysis_job({f.state->data_roots, f.state->db_path, f.state->job_id});
  commands::JobEnd end = body(stop, out);
  // Checked before the event is dereferenced. The body only returns its end; emitting it is the
  // caller's part, done here by the test so that the fake host also checks the payload against its
  // declared type.
  ASSERT_TRUE(end.event);
  app::emit(f.host, *end.event, end.payload);
  EXPECT_EQ(end.event, Event::analysis_cancelled);
  EXPECT_EQ(end.payload, "analysis cancelled; the previous results are unchanged");
  // The state stays stored as `cancelled`, unlike after a save, which removes it, or after a
  // failure, which leaves `running`.
  EXPECT_EQ(job_state(f), analysis::JobState::cancelled);
  EXPECT_EQ(f("analysis_counts").value, before);
}

TEST(AnalysisJob, AFailedRunLeavesTheStateRunningAndTheNextLaunchRunsItAgain) {
  AppFixture f;
  auto photos = f.dir / "p";
  test::write_file(photos / "a.jpg", photo(1));
  scan_and_analyse(f, photos);
  {
    auto db = lock_db(*f.state);
    // The value is far above 4294967295, the largest 32-bit number, so the run fails while reading
    // its files, before it could replace any result.
    ASSERT_TRUE((*db)->exec("UPDATE files SET width=99999999999").has_value());  // no longer loads
  }
  std::atomic<bool> stop{false};
  commands::JobEmitter out(f.host);
  auto body = commands::analysis_job({f.state->data_roots, f.state->db_path, f.state->job_id});
  commands::JobEnd end = body(stop, out);
  ASSERT_TRUE(end.event);
  app::emit(f.host, *end.event, end.payload);
  EXPECT_EQ(end.event, Event::analysis_error);
  // This state is what marks the job as unfinished for the next launch; a failure must not clear
  // it.
  EXPECT_EQ(job_state(f), analysis::JobState::running);
  EXPECT_TRUE(f("analysis_counts").value.is_object());  // the previous results stand
}

TEST(AnalysisJob, AJobWithNoFileStillReplacesTheStoredResults) {
  AppFixture f;
  auto photos = f.dir / "p";
  test::write_file(photos / "a.jpg", photo(1));
  test::write_file(photos / "b/a.jpg", photo(1));
  scan_and_analyse(f, photos);
  {
    auto db = lock_db(*f.state);
    // Exactly one group, so the insert below makes exactly one decision that refers to it. Both
    // must be gone after the empty run.
    ASSERT_EQ((*db)->prepare("SELECT count(*) FROM analysis_groups").value().query_int().value(), 1);
    ASSERT_TRUE((*db)->exec("INSERT INTO review_decisions(job_id, group_id, saved_file_ids, source, decided_at)"
                            " SELECT job_id, id, '[]', 'user', 0 FROM analysis_groups")
                    .has_value());
    ASSERT_TRUE((*db)->exec("UPDATE files SET kind='other'").has_value());  // nothing the analysis looks at
  }
  std::atomic<bool> stop{false};
  commands::JobEmitter out(f.host);
  commands::JobEnd end = commands::analysis_job({f.state->data_roots, f.state->db_path, f.state->job_id})(stop, out);
  ASSERT_EQ(end.event, Event::analysis_done) << end.payload.dump();
  app::emit(f.host, *end.event, end.payload);
  EXPECT_EQ(end.payload["files"], 0);
  Json counts = f("analysis_counts").value;
  EXPECT_EQ(counts["summary"]["files"], 0);
  // The classes are still listed when nothing was found, each with zero groups, so the old
  // duplicate group no longer shows.
  for (const Json& c : counts["classes"]) EXPECT_EQ(c["groups"], 0) << c.dump();
  // Taken after the last command, because the lock is now held to the end of the test.
  auto db = lock_db(*f.state);
  EXPECT_EQ((*db)->prepare("SELECT count(*) FROM assets").value().query_int().value(), 0);
  EXPECT_EQ((*db)->prepare("SELECT count(*) FROM review_decisions").value().query_int().value(), 0);
  // One row after two runs: the new summary replaced the old one and was not added beside it.
  EXPECT_EQ((*db)->prepare("SELECT count(*) FROM analysis_runs").value().query_int().value(), 1);
  std::string stored = *(*db)->prepare("SELECT summary FROM analysis_runs").value().query_text().value();
  EXPECT_NE(stored.find("\"ledger_complete\":false"), std::string::npos) << stored;  // the stored copy never says true
}

}  // namespace
}  // namespace lu::app
