// The thumbnail pre-render job through start_thumbnails: what it renders, the events it
// sends, and its slot on every way out.
#include "src/commands/thumbs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_fixture.hpp"
#include "core/analysis/thumbs.hpp"
#include "support/fault_fs.hpp"
#include "support/images.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;

// Makes a stand-alone content key of 64 equal characters, the length of a BLAKE3 digest in hex.
// Photos given different digits have different keys, so their thumbnails count as separate cache
// files.
std::string test_key(char digit) { return std::string(64, digit); }

// Adds one folder source and helpers that write rows straight into the job's database, so a test
// decides exactly what the pre-render finds. Each helper takes the database lock for its own scope
// and gives it up on return, before the job is started.
struct PregenFixture : AppFixture {
  std::int64_t source = 0;
  fs::path photos = dir / "photos";

  PregenFixture() {
    fs::create_directories(photos);
    auto conn = lock_db(*state);
    (*conn)->prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', ?2)")
        ->bind_all(state->job_id, photos.string())
        .run()
        .value();
    // Read under the same lock as the insert, since the connection only remembers its latest
    // insert. photo() needs this id for its rows and does the same for its own.
    source = (*conn)->last_insert_rowid();
  }
  // A photo on disk and its row; `key` none: not hashed yet.
  std::int64_t photo(const std::string& name, std::optional<std::string> key) {
    // The image is real, so that it can be decoded, but the row below is made up: size 1, mtime 0
    // and a key not computed from the bytes. The tests therefore cover rendering from the row's
    // key, not hashing.
    test::write_file(photos / name, test::encode_jpeg(test::noise_rgb(500, 400, 3)));
    auto conn = lock_db(*state);
    (*conn)->prepare("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext, blake3) "
                     "VALUES (?1, ?2, ?3, 1, 0, 'photo', 'jpg', ?4)")
        ->bind_all(state->job_id, source, name, key)
        .run()
        .value();
    return (*conn)->last_insert_rowid();
  }
  // The first member becomes the keeper, so `members` must not be empty. The ids are not checked
  // against the files table, which lets a test add a member without a file.
  void group(std::int64_t id, const std::vector<std::int64_t>& members) {
    auto conn = lock_db(*state);
    (*conn)->prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) "
                     "VALUES (?1, ?2, 'burst', ?3, 0, 0, 0)")
        ->bind_all(id, state->job_id, members.front())
        .run()
        .value();
    for (auto m : members) {
      (*conn)->prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1, ?2, ?3, ?4)")
          ->bind_all(id, state->job_id, m, m == members.front() ? 1 : 0)
          .run()
          .value();
    }
  }
  // Polls for up to 3000 rounds of 10 ms, about 30 seconds, so a stuck job fails the test instead
  // of hanging it.
  bool wait_until_ended() {
    for (int i = 0; i < 3000 && is_running(*state, JobKind::thumbs); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked again because the loop also ends when the time is up.
    return !is_running(*state, JobKind::thumbs);
  }
  // Keeps the order of the host's record, so front() and back() are the first and last report of
  // that name.
  std::vector<Json> events_named(const std::string& name) {
    std::vector<Json> out;
    for (auto& [event, payload] : host.events())
      if (event == name) out.push_back(payload);
    return out;
  }
  std::size_t cached_files() {
    std::size_t n = 0;
    // Looks through subfolders of the first thumbnail root; each regular file adds 1 and each
    // folder 0.
    for (const auto& e : fs::recursive_directory_iterator(state->thumb_roots.roots.front())) n += e.is_regular_file();
    return n;
  }
};

TEST(ThumbPregen, RendersEveryReviewedMemberAndReportsFromZeroToTheTotal) {
  PregenFixture f;
  const std::int64_t a = f.photo("a.jpg", test_key('a'));
  const std::int64_t b = f.photo("b.jpg", test_key('b'));
  const std::int64_t c = f.photo("c.jpg", test_key('c'));
  const std::int64_t unhashed = f.photo("d.jpg", std::nullopt);
  // The two groups hold six memberships, but b is in both, d has no key and 999 has no file row.
  // That leaves a, b and c, hence the total of 3.
  f.group(1, {a, b, unhashed});
  f.group(2, {c, b, 999});  // 999: a member whose file row is gone
  auto r = f("start_thumbnails");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(f.wait_until_ended());
  auto progress = f.events_named("thumb-progress");
  // Only the zero report and the final one are certain. Those between depend on how fast the
  // renders finish, so no exact count is asked for.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), (Json{{"done", 0}, {"total", 3}}));
  EXPECT_EQ(progress.back(), (Json{{"done", 3}, {"total", 3}}));
  // Strictly rising: a report that repeats a count or arrives behind a later one fails here.
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1]["done"], progress[i]["done"]);
  EXPECT_TRUE(f.events_named("thumb-error").empty());
  EXPECT_EQ(f.cached_files(), 3u);
  // The lock lasts for this one statement. The lookup goes through the same functions that give a
  // thumbnail its place, so the next check shows the file lies where it would be looked for.
  auto source = thumbs::locate_file(**lock_db(*f.state), c).value();
  ASSERT_TRUE(source);
  EXPECT_TRUE(fs::is_regular_file(thumbs::cache_path(f.state->thumb_roots, *source, 320).value()));
}

TEST(ThumbPregen, NoGroupsSendsOneEmptyReportAndFreesTheSlot) {
  PregenFixture f;
  ASSERT_TRUE(f("start_thumbnails").ok());
  ASSERT_TRUE(f.wait_until_ended());
  // The host records every event; give a straggler the chance to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto events = f.host.events();
  // With a total of 0 the opening report is also the final one, and it must not be sent twice.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "thumb-progress");
  EXPECT_EQ(events[0].second, (Json{{"done", 0}, {"total", 0}}));
}

TEST(ThumbPregen, AStartWhileItRunsStartsNothingAndAFailedThreadFreesTheSlot) {
  PregenFixture f;
  std::function<void()> held;
  // Takes the place of the thread starter: it keeps the body without running it, so the job counts
  // as running until the test calls held() on its own thread.
  auto hold = [&](std::string name, std::function<void()> body) -> Status {
    EXPECT_EQ(name, "thumb-pregen");
    held = std::move(body);
    return {};
  };
  ASSERT_TRUE(commands::start_thumbnails(f.host, *f.state, hold));
  // Copies the shared pointer out of the slot under its lock. Comparing this pointer later tells
  // whether a second start put a new run there.
  std::shared_ptr<JobRun> first = *f.state->slot(JobKind::thumbs).lock();
  ASSERT_TRUE(first);
  // A start during a run is answered with success, not an error.
  EXPECT_TRUE(f("start_thumbnails").ok());
  EXPECT_EQ(*f.state->slot(JobKind::thumbs).lock(), first);  // still the first run's flag
  held();  // the held run ends and empties its slot
  EXPECT_FALSE(is_running(*f.state, JobKind::thumbs));

  // Drops the body without running it. Since the body can then never empty the slot,
  // start_thumbnails has to do it on this path.
  auto refuse = [](std::string, std::function<void()>) -> Status { return fail(Error::other("no threads left")); };
  auto started = commands::start_thumbnails(f.host, *f.state, refuse);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, "no threads left");
  EXPECT_FALSE(is_running(*f.state, JobKind::thumbs));
}

// A full disk ends the pre-render with one "thumb-error" that says so, instead of a run
// that looks complete. (Its log line is written on the same full disk here, so only the
// event is looked at.)
TEST(ThumbPregen, AFullDiskSendsOneThumbErrorWithItsText) {
  PregenFixture f;
  std::vector<std::int64_t> ids;
  for (char c : std::string("abcdef")) ids.push_back(f.photo(std::string(1, c) + ".jpg", test_key(c)));
  f.group(1, ids);
  {
    // Every write from the first on fails with ENOSPC while `full` lives. The photos and rows are
    // made before it, as they need a working disk.
    test::FaultFs full({.op = test::FsOp::write, .nth = 1, .err = ENOSPC, .and_after = true});
    ASSERT_TRUE(f("start_thumbnails").ok());
    // The wait stays inside the block: were the fault lifted earlier, the remaining renders could
    // succeed.
    ASSERT_TRUE(f.wait_until_ended());
    EXPECT_TRUE(full.fired());
  }
  // The slot may be seen empty before the host has recorded the error, so the event gets its own
  // wait.
  for (int i = 0; i < 3000 && f.events_named("thumb-error").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto errors = f.events_named("thumb-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].get<std::string>().find("No space left on device"), std::string::npos) << errors[0];
  // All six photos are hashed members, so a report of 6 would claim that everything was rendered.
  for (const auto& p : f.events_named("thumb-progress")) EXPECT_LT(p["done"], 6) << "a run that looks complete";
  EXPECT_EQ(f.cached_files(), 0u);
}

TEST(ThumbPregen, ADatabaseThatCannotBeOpenedSendsThumbErrorAndNoProgress) {
  PregenFixture f;
  // The job's database lies under a "folder" that is a plain file.
  test::write_file(f.dir / "blocked", "x");
  // The open connection comes from the good path while the stored path cannot be opened. The start
  // itself thus succeeds, and the failure appears only when the run opens the database by path.
  auto state = std::make_shared<AppState>(f.state->data_roots, f.dir / "blocked" / "lumbra.db", f.state->thumb_roots,
                                          db::open_job_db(f.state->data_roots, f.state->db_path).value(), f.state->job_id);
  test::FakeHost host;
  host.states().manage(state);
  ASSERT_TRUE(commands::start_thumbnails(host, *state));
  // wait_until_ended() watches the fixture's own state, so the loop is repeated here for the
  // second one.
  for (int i = 0; i < 3000 && is_running(*state, JobKind::thumbs); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(is_running(*state, JobKind::thumbs));
  auto events = host.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "thumb-error");
  EXPECT_TRUE(events[0].second.is_string() && !events[0].second.get<std::string>().empty());
}

TEST(ThumbPregen, ProgressSendsZeroAndTheFirstFileAtOnceThenOnePerIntervalAndTheLast) {
  test::FakeHost host;
  // The emitter reads this variable through the lambda, so time passes only where the test moves
  // it and no sleep is needed.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  commands::JobEmitter emitter(host, [&] { return now; });
  // The last argument marks the final report, true only for 1000 of 1000.
  auto report = [&](std::size_t done) { commands::emit_thumb_progress(emitter, done, 1000, done == 1000); };
  report(0);
  report(1);  // a worker's first report
  report(2);
  // At 249 ms after report 1 the interval is not over and 3 is held back; 1 ms more makes 250 and
  // lets 4 through. 5 comes at the same instant and is held back, while 1000 goes out at once as
  // the last.
  now += std::chrono::milliseconds(249);
  report(3);
  now += std::chrono::milliseconds(1);
  report(4);
  report(5);
  report(1000);
  std::vector<std::size_t> sent;
  for (auto& [event, payload] : host.events()) {
    EXPECT_EQ(event, "thumb-progress");
    EXPECT_EQ(payload["total"], 1000);
    sent.push_back(payload["done"].get<std::size_t>());
  }
  EXPECT_EQ(sent, (std::vector<std::size_t>{0, 1, 4, 1000}));
}

}  // namespace
}  // namespace lu::app
