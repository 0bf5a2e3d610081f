/*
 * Drives whole naming runs over small databases with a tool whose answers the tests script, then
 * checks what was shown, stored, counted and reported. A typical run test fills a NamingJob with
 * events and photos, scripts the answer, calls run() and reads the outcome from the returned
 * totals, the progress list, the tool's recorded input and the database. Rows, settings and the
 * tool's script must be in place before run(), which works from them. The sheet tests near the end
 * need no job: they call the layout functions directly and probe pixels with the same helpers.
 */
#include <gtest/gtest.h>

#include "support/naming_job.hpp"
#include "core/ai_names/ai_names_suggest.hpp"
#include "core/image/decode.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/organize.hpp"

namespace lu::ai_names {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::NamingJob;

// Decodes a recorded sheet under an allocation limit of 1 GiB. A decoding error is thrown, so a
// broken sheet fails the calling test at once instead of being probed as if it were a picture.
decode::Image decode_sheet(const std::string& jpeg) {
  decode::Options o;
  o.alloc_limit = 1ull << 30;
  auto d = decode::decode(test::as_bytes(jpeg), o);
  if (!d) throw std::runtime_error(d.error().text);
  return std::move(d->image);
}

// The RGB of a pixel of an 8-bit RGB image.
std::array<int, 3> rgb_at(const decode::Image& img, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without padding, so pixel (x, y) starts at (y * width + x) * 3: in a
  // sheet 320 wide, (160, 45) starts at byte 43680. The caller must keep x and y inside the image.
  const std::uint8_t* p = img.data.data() + (std::size_t{y} * img.width + x) * 3;
  return {p[0], p[1], p[2]};
}

// Allows each channel to be off by 12, because JPEG is lossy and a flat colour need not come back
// exactly: 250 against 238 passes, 250 against 237 does not.
bool near(std::array<int, 3> got, std::array<int, 3> want) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(got[c] - want[c]) > 12) return false;
  }
  return true;
}

// The colour the sheet shows wherever no picture covers it; the probes use it to find a picture's
// edges.
constexpr std::array<int, 3> kBg{24, 24, 24};

// Reads one text value for an EXPECT_EQ. A query error and an absent value both become "(none)",
// so they show up as a readable mismatch.
std::string text_of(test::JobDb& db, const std::string& sql) {
  auto st = db.conn.prepare(sql);
  auto v = st->query_text();
  return v && *v ? **v : std::string("(none)");
}

TEST(AiNamesRun, OnePhotoIsShownOnASheetNamedCachedAndServedFromTheCacheNextTime) {
  NamingJob job;
  const std::int64_t ev = job.add_event("c:1", "2019-07-14 10:30:00", "cluster", "Nice, Provence-Alpes-Côte d'Azur, France");
  job.put(job.add_photo(test::uniform_rgb(320, 240, 250, 20, 20)), ev);
  job.answer_what("beach day");

  auto done = job.run();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(app::page_json(*done).dump(),
            R"({"total":1,"suggested":1,"cached":0,"skipped":0,"failed":0,"errors":[],"stopped":null})");
  // One report comes before the event, with its label, and one at the end with an empty label, so
  // a finished run over n events gives n + 1 reports.
  const std::vector<AiNamesProgress> want_progress{{0, 1, "2019-07-14 Nice, Provence-Alpes-Côte d'Azur, France"}, {1, 1, ""}};
  EXPECT_EQ(job.progress, want_progress);

  // One input line; the sheet inside it is the 320 x 240 thumbnail scaled to 316 x 237 at (2, 41).
  const std::string line = job.stdin_line();
  // The single newline is also the last character, so the whole request is one line of JSON with
  // no raw line break inside.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_TRUE(line.ends_with("}\n"));
  const std::string sheet = job.recorded_sheet();
  const decode::Image img = decode_sheet(sheet);
  EXPECT_EQ(img.width, 320u);
  EXPECT_EQ(img.height, 320u);
  // The picture covers columns 2 to 317 and rows 41 to 277: 240 * 316 / 320 = 237 rows, and of the
  // 83 spare ones 41 lie above. The probes keep a few pixels away from an edge (rows 37 and 45,
  // 274 and 282), because JPEG blurs colour across a sharp border.
  EXPECT_TRUE(near(rgb_at(img, 1, 1), kBg));
  EXPECT_TRUE(near(rgb_at(img, 160, 37), kBg));
  EXPECT_TRUE(near(rgb_at(img, 160, 45), {250, 20, 20}));
  EXPECT_TRUE(near(rgb_at(img, 160, 274), {250, 20, 20}));
  EXPECT_TRUE(near(rgb_at(img, 160, 282), kBg));
  EXPECT_TRUE(near(rgb_at(img, 6, 160), {250, 20, 20}));

  // The cache key, recomputed from what the tool was given.
  auto request = nlohmann::json::parse(line);
  const std::string prompt = request["message"]["content"][1]["text"].get<std::string>();
  EXPECT_EQ(prompt, build_prompt());
  const std::vector<std::string> args = test::nul_split(test::read_file(job.rec / "args"));
  const std::string schema = args.back();
  // The key covers a version tag, the prompt, the schema and the sheet's bytes, so a change to one
  // of them misses the cache. The NUL between the parts keeps text from sliding from one part into
  // the next unnoticed. It is added as a char, since the literal "\0" would append nothing.
  std::string keyed = "lu-ai-names:v1";
  keyed += '\0';
  keyed += prompt;
  keyed += '\0';
  keyed += schema;
  keyed += '\0';
  keyed += sheet;
  const std::string key = hashio::blake3_hex(test::as_bytes(keyed));
  // The tool answered "beach day"; the cache holds it with its first letter raised, and without
  // the place, which is joined on per event.
  EXPECT_EQ(text_of(job.db, "SELECT hash || '|' || what FROM ai_name_cache"), key + "|Beach day");
  // The name adds the place's first part, "Nice", and the folder adds the year and the day.
  // sheet_hash equals the cache key, and final_name stays null until somebody decides.
  EXPECT_EQ(text_of(job.db, "SELECT what || '|' || name || '|' || folder || '|' || sheet_hash || '|' || status || '|' "
                            "|| coalesce(final_name, 'null') FROM ai_name_suggestions WHERE key='c:1'"),
            "Beach day|Beach day Nice|2019/2019-07-14 Beach day Nice|" + key + "|pending|null");

  // Unchanged plan and thumbnails: the answer comes from the cache, no tool is run.
  auto again = job.run();
  ASSERT_TRUE(again);
  // A cache hit counts as cached and not as suggested. The call count still being 1 shows that the
  // second run started no tool.
  EXPECT_EQ(again->cached, 1u);
  EXPECT_EQ(again->suggested, 0u);
  EXPECT_EQ(test::calls(job.rec), 1);
}

// Separates two kinds of trouble. A silent exit, a bad answer or a time-out belongs to one event,
// so the run goes on to the next; a missing sign-in or a rate limit would hit the next event too,
// so the run ends there with `stopped` set.
TEST(AiNamesRun, ToolOutcomesFailOneEventOrStopTheRun) {
  struct Case {
    std::string name;
    std::string answer;
    std::chrono::nanoseconds timeout;
    std::uint64_t failed;
    std::optional<AiNamesError> error;  // of each failed event
    std::optional<AiNamesError> stopped;
    // How often the tool was started: 2 when both events were tried, 1 when the first answer
    // stopped the run.
    int calls;
  };
  const Case cases[] = {
      {"silent exit 1", "exit 1", 60s, 2, AiNamesError{ErrorCode::cli_failed, "no output"}, std::nullopt, 2},
      {"answer that fails the check", "echo '" + test::structured_answer("IMG_1.JPG") + "'", 60s, 2,
       AiNamesError{ErrorCode::invalid_output, "rejected \"what\": looks like a file name"}, std::nullopt, 2},
      {"time-out", "sleep 300", 1s, 2, AiNamesError{ErrorCode::timeout, "no answer within 1 s"}, std::nullopt, 2},
      {"not signed in", "echo 'Not logged in · Please run /login' >&2; exit 1", 60s, 0, std::nullopt,
       AiNamesError{ErrorCode::not_signed_in, "Not logged in · Please run /login"}, 1},
      {"rate limited", R"(echo '{"type":"result","is_error":true,"result":"429 slow down"}'; exit 1)", 60s, 0,
       std::nullopt, AiNamesError{ErrorCode::rate_limited, "429 slow down"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NamingJob job;
    for (const char* key : {"c:1", "c:2"}) {
      const std::int64_t ev = job.add_event(key, "2020-01-01 00:00:00");
      job.put(job.add_photo(test::smooth_rgb(64, 48, 7)), ev);
    }
    job.answer_with(c.answer);
    auto done = job.run(c.timeout);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->total, 2u);
    EXPECT_EQ(done->failed, c.failed);
    EXPECT_EQ(done->suggested, 0u);
    // Must stay an ASSERT: the loop below dereferences c.error, which is empty in the cases that
    // stop the run. Those expect zero errors, so the loop does not run for them.
    ASSERT_EQ(done->errors.size(), c.failed);
    for (std::size_t i = 0; i < done->errors.size(); ++i) {
      EXPECT_EQ(done->errors[i].first, i == 0 ? "c:1" : "c:2");
      EXPECT_EQ(done->errors[i].second, *c.error);
    }
    EXPECT_EQ(done->stopped, c.stopped);
    EXPECT_EQ(test::calls(job.rec), c.calls);
    // The event that stopped the run is not counted as finished: the last report is 2 of 2 after
    // two failures, but 0 of 2 after a stop.
    EXPECT_EQ(job.progress.back(), (AiNamesProgress{c.failed, 2, ""}));
    // No outcome here leaves a suggestion or a cache row, so a failure cannot be served later as
    // if it were an answer.
    EXPECT_EQ(job.db.scalar("SELECT count(*) FROM ai_name_suggestions"), 0);
    EXPECT_EQ(job.db.scalar("SELECT count(*) FROM ai_name_cache"), 0);
  }
}

TEST(AiNamesRun, AToolPathThatIsNoExecutableStopsTheRunAtTheFirstCall) {
  NamingJob job;
  const std::int64_t ev = job.add_event("c:1", "2020-01-01 00:00:00");
  job.put(job.add_photo(test::smooth_rgb(64, 48, 1)), ev);
  // Overwrites the scripted tool with plain text. The run itself still succeeds, and the reason is
  // found in `stopped`.
  test::write_file(job.tool, "not a program");
  auto done = job.run();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->stopped, (AiNamesError{ErrorCode::cli_missing, "not an executable file: " + job.tool.string()}));
}

// Of seven events three are taken: c:pending, c:place and c:videos. The folder and album events,
// the renamed one and the one with an accepted suggestion are left out of the total altogether,
// not counted as skipped.
TEST(AiNamesRun, ChoosesClusterAndPlaceEventsThatNobodyNamedOrDecided) {
  NamingJob job;
  job.answer_what("Picnic");
  auto with_photo = [&](const std::string& key, const std::string& source, bool renamed = false) {
    const std::int64_t ev = job.add_event(key, "2021-05-01 12:00:00", source, std::nullopt, renamed);
    // The picture's seed follows next_photo so that the events get different sheets; equal sheets
    // would share a cache key, and the second event would count as cached instead of suggested.
    job.put(job.add_photo(test::smooth_rgb(40, 30, static_cast<std::uint32_t>(job.next_photo))), ev);
    return ev;
  };
  with_photo("n:2021:Folder", "folder");
  with_photo("n:2021:Album", "album");
  with_photo("c:renamed", "cluster", true);
  with_photo("c:decided", "cluster");
  with_photo("c:pending", "cluster");
  with_photo("c:place", "place");
  const std::int64_t videos = job.add_event("c:videos", "2021-05-02 12:00:00");
  job.put(job.add_photo(test::smooth_rgb(40, 30, 99), "2021-05-02 12:00:00", "video"), videos);
  job.run_sql(
      "INSERT INTO ai_name_suggestions(job_id, key, what, name, folder, sheet_hash, status, created_at) VALUES"
      " (?1,'c:decided','Zoo','Zoo','f','h','accepted',1), (?1,'c:pending','Zoo','Zoo','f','h','pending',1)",
      job.db.job);

  auto done = job.run();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->total, 3u);
  EXPECT_EQ(done->suggested, 2u);
  // c:videos is taken for its source but has no photo to put on a sheet, so it is counted as
  // skipped.
  EXPECT_EQ(done->skipped, 1u);
  EXPECT_EQ(job.progress.size(), 4u);
  // Reports 0 to 2 announce the three events and report 3 closes the run. The video event starts a
  // day after the others, so it is third, and having no place its label is the date alone.
  EXPECT_EQ(job.progress[2].current, "2021-05-02");
  EXPECT_EQ(text_of(job.db, "SELECT group_concat(key || '=' || what || '/' || status, ' ') FROM "
                            "(SELECT * FROM ai_name_suggestions ORDER BY key)"),
            "c:decided=Zoo/accepted c:pending=Picnic/pending c:place=Picnic/pending");
}

// The event holds three files but shows two. `member` belongs to asset 7, whose primary file is
// `red`, so it stays off the sheet although it carries the earliest date.
TEST(AiNamesRun, PrimaryFilesOfPhotoAssetsOnlyUndatedFirst) {
  NamingJob job;
  job.answer_what("Park");
  const std::int64_t ev = job.add_event("c:1", "2020-01-01 00:00:00");
  const std::int64_t blue = job.add_photo(test::uniform_rgb(100, 100, 20, 20, 250), "2020-01-01 00:00:00");
  const std::int64_t red = job.add_photo(test::uniform_rgb(100, 100, 250, 20, 20), std::nullopt);
  const std::int64_t member = job.add_photo(test::uniform_rgb(100, 100, 20, 250, 20), "2019-01-01 00:00:00");
  job.run_sql("INSERT INTO assets(id, job_id, kind, primary_file_id, rule, members) VALUES (7,?1,'raw_jpeg',?2,'r',2)",
              job.db.job, red);
  job.run_sql("UPDATE files SET asset_id=7 WHERE id IN (?1,?2)", red, member);
  for (std::int64_t f : {blue, red, member}) job.put(f, ev);

  ASSERT_TRUE(job.run());
  const decode::Image img = decode_sheet(job.recorded_sheet());
  ASSERT_EQ(img.width, 640u);  // two pictures: the asset's member is not shown apart
  ASSERT_EQ(img.height, 320u);
  // x = 160 and x = 480 are the centres of the two 320-pixel cells. The undated red picture comes
  // first, the dated blue one second.
  EXPECT_TRUE(near(rgb_at(img, 160, 160), {250, 20, 20}));
  EXPECT_TRUE(near(rgb_at(img, 480, 160), {20, 20, 250}));
}

// The schema's index serves the query from the first run on; the run makes none itself.
TEST(AiNamesRun, AnEventsPhotosAreFoundWithoutReadingEveryEventsFiles) {
  NamingJob job;
  auto st = job.db.conn.prepare("EXPLAIN QUERY PLAN " + std::string(kEventPhotos));
  ASSERT_TRUE(st) << st.error().text;
  std::string plan;
  // Column 3 of EXPLAIN QUERY PLAN is the step's description. A step that walks a whole table or
  // index reads "SCAN" with the table's alias, while a lookup reads "SEARCH", so the aliases o, e
  // and f here must match those in kEventPhotos.
  ASSERT_TRUE(st->bind_all(job.db.job, "c:1").each_row([&plan](sqlite::Statement& r) { plan += r.text(3).value_or("") + "\n"; }));
  EXPECT_EQ(plan.find("SCAN o"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN e"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN f"), std::string::npos) << plan;
}

// 50 is the most a sheet shows. Both counts give 8 columns of 200 pixels and 7 rows, hence 1600 x
// 1400; a 51st picture changes which photos are picked, not the size.
TEST(AiNamesRun, FiftyOnePhotosGiveFiftyOnAnEightColumnSheet) {
  for (int n : {50, 51}) {
    NamingJob job;
    job.answer_what("Party");
    const std::int64_t ev = job.add_event("c:1", "2020-01-01 00:00:00");
    for (int i = 0; i < n; ++i) job.put(job.add_photo(test::smooth_rgb(12, 9, static_cast<std::uint32_t>(i))), ev);
    ASSERT_TRUE(job.run());
    const decode::Image img = decode_sheet(job.recorded_sheet());
    EXPECT_EQ(img.width, 1600u) << n;
    EXPECT_EQ(img.height, 1400u) << n;
  }
}

TEST(AiNamesRun, StopDisabledAndEmptyPlans) {
  {
    NamingJob job;
    job.answer_what("Zoo");
    const std::int64_t ev = job.add_event("c:1", "2020-01-01 00:00:00", "place", "Lyon");
    job.put(job.add_photo(test::smooth_rgb(20, 20, 1)), ev);
    // With the stop already requested, the event is still announced, but the run ends before the
    // tool is started and the closing report stays at 0 of 1.
    auto done = job.run(60s, /*stopped=*/true);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->stopped, (AiNamesError{ErrorCode::cancelled, "cancelled"}));
    const std::vector<AiNamesProgress> want{{0, 1, "2020-01-01 Lyon"}, {0, 1, ""}};
    EXPECT_EQ(job.progress, want);
    EXPECT_EQ(test::calls(job.rec), 0);
  }
  // Each of these values leaves the feature off, "true" and "yes" included. The refusal is an
  // error of run() itself, not a `stopped` record, and comes before the first progress report.
  for (const char* value : {"0", "true", "yes", ""}) {
    NamingJob job;
    job.set_setting("ai_names.enabled", value);
    auto done = job.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "ai_disabled: AI folder names are turned off");
    EXPECT_TRUE(job.progress.empty());
  }
  {
    NamingJob job;
    // A plan without events is a success with zero totals and a single closing report.
    auto done = job.run();
    ASSERT_TRUE(done);
    EXPECT_EQ(app::page_json(*done).dump(),
              R"({"total":0,"suggested":0,"cached":0,"skipped":0,"failed":0,"errors":[],"stopped":null})");
    const std::vector<AiNamesProgress> want{{0, 0, ""}};
    EXPECT_EQ(job.progress, want);
  }
}

TEST(AiNamesSheet, GeometryPositionsAndLabels) {
  struct Geo {
    std::size_t n;
    std::uint32_t cols, cell, width, height;
  };
  // The expected sizes follow from columns = the square root of n rounded up, cell = 1600 /
  // columns but at most 320, and as many rows as n needs. For n = 26 that is 6 columns, 1600 / 6 =
  // 266, width 1596, and 5 rows of 266 = 1330.
  const Geo geos[] = {{1, 1, 320, 320, 320},   {2, 2, 320, 640, 320},   {4, 2, 320, 640, 640},
                      {5, 3, 320, 960, 640},   {9, 3, 320, 960, 960},   {10, 4, 320, 1280, 960},
                      {17, 5, 320, 1600, 1280}, {26, 6, 266, 1596, 1330}, {49, 7, 228, 1596, 1596},
                      {50, 8, 200, 1600, 1400}};
  for (const Geo& g : geos) {
    SheetGeometry s = sheet_geometry(g.n);
    EXPECT_EQ(std::tie(s.cols, s.cell, s.width, s.height), std::tie(g.cols, g.cell, g.width, g.height)) << g.n;
  }
  EXPECT_EQ(pick_positions(3), (std::vector<std::size_t>{0, 1, 2}));
  // Above 50 photos, pick i is i * n / 50 rounded down, which spreads the picks over the event.
  // With 51 the last pick is 2499 / 50 = 49, so position 50 is dropped; with 200 each fourth photo
  // is taken.
  auto p51 = pick_positions(51);
  ASSERT_EQ(p51.size(), 50u);
  EXPECT_EQ(p51[0], 0u);
  EXPECT_EQ(p51[1], 1u);
  EXPECT_EQ(p51[49], 49u * 51 / 50);
  auto p200 = pick_positions(200);
  EXPECT_EQ(p200[1], 4u);
  EXPECT_EQ(p200[49], 196u);

  struct Label {
    std::string start;
    std::optional<std::string> place;
    std::string want;
  };
  // A date needs ten whole bytes. "2023-07" is too short and drops out, leaving the space before
  // the place; in "2023-07-1é0" the tenth byte falls in the middle of the two-byte é, so no date
  // is cut from it either.
  const Label labels[] = {{"2023-07-14 10:00:00", "Lyon", "2023-07-14 Lyon"},
                          {"2023-07-14 10:00:00", std::nullopt, "2023-07-14"},
                          {"2023-07", std::nullopt, ""},
                          {"2023-07", "Lyon", " Lyon"},
                          {"2023-07-1é0", std::nullopt, ""}};
  for (const Label& l : labels) {
    EXPECT_EQ(event_label(PlanEvent{0, "k", l.start, "cluster", l.place, false}), l.want) << l.start;
  }
}

TEST(AiNamesSheet, SmallPicturesAreNotEnlargedAndSheetsAreDeterministic) {
  std::vector<decode::Image> one;
  one.push_back(test::uniform_rgb(100, 80, 250, 250, 250));
  auto a = build_contact_sheet(one);
  auto b = build_contact_sheet(one);
  ASSERT_TRUE(a && b);
  // Equal input must give equal bytes, because the sheet's bytes are part of the cache key.
  EXPECT_EQ(*a, *b);
  const decode::Image img = decode_sheet(std::string(a->begin(), a->end()));
  ASSERT_EQ(img.width, 320u);
  // The 100 x 80 picture keeps its size and is centred in the 320 cell: columns 110 to 209 and
  // rows 120 to 199. Each probe lies a few pixels inside or outside one of those edges.
  EXPECT_TRUE(near(rgb_at(img, 106, 160), kBg));
  EXPECT_TRUE(near(rgb_at(img, 114, 160), {250, 250, 250}));
  EXPECT_TRUE(near(rgb_at(img, 160, 116), kBg));
  EXPECT_TRUE(near(rgb_at(img, 160, 124), {250, 250, 250}));
  EXPECT_TRUE(near(rgb_at(img, 205, 160), {250, 250, 250}));
  EXPECT_TRUE(near(rgb_at(img, 214, 160), kBg));
}

}  // namespace
}  // namespace lu::ai_names
