// The thumbnail route: addresses read, the queue's cap and order, and the answers a page
// gets through the real loopback server.
#include "src/thumbs_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "app/app_fixture.hpp"
#include "core/analysis/thumbs.hpp"
#include "core/image/decode.hpp"
#include "shell/shell.hpp"
#include "support/fault_fs.hpp"
#include "support/images.hpp"
#include "support/jobdb.hpp"
#include "support/media_rows.hpp"

namespace lu::app::thumbs_server {
namespace {

namespace fs = std::filesystem;

TEST(ThumbAddress, FileIdsAndSizes) {
  struct IdCase {
    const char* path;
    std::optional<std::int64_t> id;
  };
  // Slashes around the number are dropped and one sign is accepted, but blanks and a second sign
  // are not. Both ends of the 64-bit range are readable; 9223372036854775808 is one past the top
  // and gives none instead of wrapping round.
  for (const IdCase& c : std::initializer_list<IdCase>{{"42", 42},
                                                       {"//42/", 42},
                                                       {"+42", 42},
                                                       {"-42", -42},
                                                       {"", std::nullopt},
                                                       {"/", std::nullopt},
                                                       {"4x2", std::nullopt},
                                                       {"+-42", std::nullopt},
                                                       {"--42", std::nullopt},
                                                       {"-", std::nullopt},
                                                       {" 42", std::nullopt},
                                                       {"9223372036854775807", INT64_MAX},
                                                       {"9223372036854775808", std::nullopt},
                                                       {"-9223372036854775808", INT64_MIN}}) {
    EXPECT_EQ(parse_file_id(c.path), c.id) << c.path;
  }
  struct SizeCase {
    const char* query;
    std::uint32_t size;
  };
  // There are two sizes: a number above 320 becomes 1600, and everything else, readable or not,
  // becomes 320. So 321 gives 1600, while 4294967296, one more than 32 bits can hold, gives 320.
  // The name is case-sensitive and the first "s=" decides: "s=abc&s=2000" stays at 320 although
  // the second value is readable.
  for (const SizeCase& c : std::initializer_list<SizeCase>{{"", 320},
                                                           {"s=1600", 1600},
                                                           {"s=321", 1600},
                                                           {"s=+400", 1600},
                                                           {"s=320", 320},
                                                           {"s=0", 320},
                                                           {"s=-5", 320},
                                                           {"s=abc", 320},
                                                           {"s=", 320},
                                                           {"s=++400", 320},
                                                           {"s=4294967296", 320},
                                                           {"S=1600", 320},
                                                           {"x=1&s=2000", 1600},
                                                           {"s=abc&s=2000", 320},
                                                           {"k=0123&s=1600", 1600}}) {
    EXPECT_EQ(parse_size(c.query), c.size) << c.query;
  }
  // The value ends where the next piece begins, and the order of the pieces doesn't matter. A
  // missing piece is none.
  EXPECT_EQ(query_piece("s=1600&k=ab12", "k="), "ab12");
  EXPECT_EQ(query_piece("s=1600", "k="), std::nullopt);
}

// A responder whose answer the test reads.
struct Probe {
  // Shared with the responder, so the answer can still be read here after the responder was handed
  // to the queue.
  std::shared_ptr<shell::SchemeResponder::Slot> slot = std::make_shared<shell::SchemeResponder::Slot>();
  shell::SchemeResponder responder() { return shell::SchemeResponder(slot); }
  // None means that no answer has been given yet, which is how the tests tell a waiting request
  // from a refused one. The slot's lock is taken because an answer may come from another thread.
  std::optional<int> status() {
    std::lock_guard lock(slot->mu);
    return slot->response ? std::optional<int>(slot->response->status) : std::nullopt;
  }
};

// No worker runs in this test, so requests stay in the queue until the test takes them and the
// counts are exact.
TEST(ThumbQueue, HoldsFourHundredNewestFirstAndAnswersTheOldest503) {
  test::AppFixture app;
  auto queue = std::make_shared<ThumbQueue>();
  // Before the state knows a queue, the handler answers 503 itself.
  Probe early;
  handle_request(app.host, {"1", {}, ""}, early.responder());
  EXPECT_EQ(early.status(), 503);

  // Set only after the early request, which needed a state without a queue.
  app.state->thumb_queue = queue;
  std::vector<Probe> probes(401);
  // The ids start at 1, so probes[i] belongs to file i + 1.
  for (std::size_t i = 0; i < 400; ++i) handle_request(app.host, {std::to_string(i + 1), {}, ""}, probes[i].responder());
  EXPECT_EQ(queue->waiting(), 400u);
  // A path that is no file id is answered at once and never queued.
  Probe bad;
  handle_request(app.host, {"4x2", {}, ""}, bad.responder());
  EXPECT_EQ(bad.status(), 404);
  EXPECT_EQ(queue->waiting(), 400u);

  // The 401st request finds the queue full. The oldest, file 1 at probes[0], is answered and
  // dropped, so the count stays at 400 and the newcomer gets its place.
  handle_request(app.host, {"401", {}, "s=1600&k=abcd"}, probes[400].responder());
  EXPECT_EQ(probes[0].status(), 503);  // the oldest made room
  // Besides the dropped one, no request may have been answered, the new one included.
  for (std::size_t i = 1; i < 401; ++i) ASSERT_FALSE(probes[i].status()) << i;
  EXPECT_EQ(queue->waiting(), 400u);
  // The newest comes out first: 401, then 400. The size and the key read from the query travel
  // with the request.
  auto next = queue->take();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->file_id, 401);
  EXPECT_EQ(next->size, 1600u);
  EXPECT_EQ(next->key, "abcd");
  EXPECT_EQ(queue->take()->file_id, 400);
}

// A real headless shell whose setup registers a state over a job database with photos,
// and the route's workers.
class ThumbRoute : public ::testing::Test {
 protected:
  // The shell isn't started here: a test first puts its photos and rows in place and then calls
  // start().
  void SetUp() override {
    photos_ = db_.dir / "photos";
    fs::create_directories(photos_);
    source_ = db_.add_source(photos_.string());
    thumb_root_ = guard::writable_root_from_str(db_.dir / "thumbs").value();
  }

  void TearDown() override {
    // A test that ended before start() has no shell and no running thread, and joining such a
    // thread would throw. Otherwise quit must come before the join, as run() keeps its thread busy
    // until then, and a thread still joinable when the fixture is destroyed would end the process.
    if (shell_) {
      shell_->quit(0);
      main_.join();
    }
  }

  // Starts the shell; `queue` none: the three workers of start_workers.
  void start(std::shared_ptr<ThumbQueue> queue = nullptr) {
    // A test that passes its own queue gets no workers from here and has to serve that queue
    // itself.
    if (!queue) queue = start_workers(db_.roots, db_.db_path(), thumb_root_);
    auto state = std::make_shared<AppState>(db_.roots, db_.db_path(), thumb_root_, db_.reopen(), db_.job);
    // Set before the server runs, so no request can meet a state without a queue and get a 503 for
    // that reason.
    state->thumb_queue = queue;
    shell::Config config;
    config.headless = true;
    config.handle_signals = false;
    // A promise can be fulfilled only once, so a test may call start() only once.
    config.on_ready = [this](const std::string&, bool) { ready_.set_value(); };
    shell_ = std::make_unique<shell::Shell>(config);
    // The handler and the setup are registered before run(), so the first request already finds
    // the route and the state.
    shell_->set_scheme_handler("thumb", handle_request);
    shell_->set_setup([state](shell::Host& host) -> std::expected<void, std::string> {
      host.states().manage(state);
      return {};
    });
    // run() blocks, so it gets a thread of its own.
    main_ = std::thread([this] { (void)shell_->run(); });
    // get() needs the shell's port and token, so start() returns only once the shell has reported
    // that it is ready.
    ready_.get_future().wait();
  }

  // A photo of w x h on disk with its files row; answers the id.
  std::int64_t add_photo(const std::string& name, std::uint32_t w, std::uint32_t h, const std::string& key) {
    // The key is given by the test and not computed from the image, so requests can name it in
    // advance.
    test::write_file(photos_ / name, test::encode_jpeg(test::noise_rgb(w, h, 7)));
    return test::add_media(db_, {.source = source_, .rel = name, .blake3 = key});
  }

  httplib::Result get(const std::string& target, bool token = true) {
    // Each call has its own client, which lets two threads call get() at the same time. When no
    // answer arrives the result is empty, so it must be tested before it is read.
    httplib::Client c("127.0.0.1", shell_->port());
    c.set_read_timeout(30);
    if (token) c.set_default_headers({{"X-Lumbra-Token", shell_->token()}});
    return c.Get(target);
  }

  test::JobDb db_;
  fs::path photos_;
  std::int64_t source_ = 0;
  guard::WritableRoots thumb_root_;
  std::unique_ptr<shell::Shell> shell_;
  std::promise<void> ready_;
  std::thread main_;
};

decode::Header jpeg_header(const std::string& body) {
  auto header = decode::read_header(test::as_bytes(body), 1u << 30);
  EXPECT_TRUE(header) << (header ? "" : header.error().text);
  // After a failed read an empty header is returned, so the caller goes on without touching a
  // value that isn't there.
  return header ? *header : decode::Header{};
}

TEST_F(ThumbRoute, AnswersStatusesAndHeadersThatKeepOnlyAddressedContent) {
  // The first 16 digits of the key are what an address carries as k, and the cache file's name
  // holds them too.
  const std::string key = test::key("3fa94c01d2e8b7a6");
  const std::int64_t id = add_photo("wide.jpg", 2000, 1000, key);
  start();
  const std::string base = "/thumb/" + std::to_string(id);

  auto small = get(base + "?k=3fa94c01d2e8b7a6");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
  EXPECT_EQ(small->get_header_value("Content-Type"), "image/jpeg");
  // Counted as well as read: get_header_value returns one value, so a second, contradicting
  // Cache-Control would otherwise go unseen.
  EXPECT_EQ(small->get_header_value_count("Cache-Control"), 1u);
  // 31536000 seconds are 365 days. Keeping it that long is right only because the key ties the
  // address to one content.
  EXPECT_EQ(small->get_header_value("Cache-Control"), "max-age=31536000, immutable");
  EXPECT_FALSE(small->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(jpeg_header(small->body).width, 320u);
  // The cache path is the key's first two digits as a folder, then id, key digits and size:
  // 3f/<id>-3fa94c01d2e8b7a6-320.jpg.
  EXPECT_TRUE(fs::is_regular_file(db_.dir / "thumbs/3f" / (std::to_string(id) + "-3fa94c01d2e8b7a6-320.jpg")));

  auto large = get(base + "?s=1600&k=3fa94c01d2e8b7a6");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 200);
  auto h = jpeg_header(large->body);
  // The width is brought to 1600 and the shape is kept: 2000 x 1000 times 0.8 is 1600 x 800.
  EXPECT_EQ(h.width, 1600u);
  EXPECT_EQ(h.height, 800u);

  // Without the key the photo is shown but never kept: the id may name another photo later.
  auto unkeyed = get(base);
  ASSERT_TRUE(unkeyed);
  EXPECT_EQ(unkeyed->status, 200);
  EXPECT_EQ(unkeyed->get_header_value("Cache-Control"), "no-store");

  struct Case {
    std::string target;
    int status;
  };
  // Different causes share the 404: a key that doesn't match the row, ids with no row (-42 is a
  // readable id), and paths that are no id, such as twenty nines, which overflow 64 bits. None of
  // these answers may be kept, or a photo added later would stay hidden.
  for (const Case& c : std::vector<Case>{{base + "?k=0000000000000000", 404},  // the id holds other content now
                                         {"/thumb/" + std::to_string(id + 100), 404},
                                         {"/thumb/-42", 404},
                                         {"/thumb/4x2", 404},
                                         {"/thumb/", 404},
                                         {"/thumb/99999999999999999999", 404}}) {
    auto r = get(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << c.target;
    EXPECT_EQ(r->get_header_value_count("Cache-Control"), 1u) << c.target;
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << c.target;
    EXPECT_TRUE(r->body.empty()) << c.target;
  }

  // Only our own page may read a person's photos.
  auto foreign = get(base + "?k=3fa94c01d2e8b7a6", false);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

TEST_F(ThumbRoute, CachedThumbnailsOutliveTheirSourceAndMissingSourcesAre500) {
  const std::int64_t kept = add_photo("kept.jpg", 640, 480, test::key("aa"));
  const std::int64_t lost = add_photo("lost.jpg", 640, 480, test::key("bb"));
  start();
  // This request puts the first photo's thumbnail in the cache. The second photo isn't requested
  // before its file is removed, so nothing is cached for it.
  ASSERT_EQ(get("/thumb/" + std::to_string(kept))->status, 200);
  fs::remove(photos_ / "kept.jpg");
  fs::remove(photos_ / "lost.jpg");
  auto cached = get("/thumb/" + std::to_string(kept));
  EXPECT_EQ(cached->status, 200);
  EXPECT_EQ(jpeg_header(cached->body).width, 320u);
  auto gone = get("/thumb/" + std::to_string(lost));
  // The row still exists and only the file is gone, which sets this apart from the 404 for an
  // unknown id.
  EXPECT_EQ(gone->status, 500);
  EXPECT_EQ(gone->get_header_value("Cache-Control"), "no-store");
}

// A file that is no image, or a damaged one, is the file's fault: a 415 the page reads
// as "can't be shown", never a 5xx.
TEST_F(ThumbRoute, UndecodableFilesAnswer415WithTheirPlaceholder) {
  test::write_file(photos_ / "junk.jpg", "not an image at all");
  const std::int64_t junk = test::add_media(db_, {.source = source_, .rel = "junk.jpg", .blake3 = test::key("cc")});
  std::string cut = test::encode_jpeg(test::noise_rgb(64, 64, 5));
  // The first 40 bytes keep the start of a real JPEG and lose its picture, so this file fails
  // later in decoding than the junk one, yet must get the same answer.
  test::write_file(photos_ / "cut.jpg", cut.substr(0, 40));
  const std::int64_t damaged = test::add_media(db_, {.source = source_, .rel = "cut.jpg", .blake3 = test::key("ce")});
  start();
  for (std::int64_t id : {junk, damaged}) {
    auto r = get("/thumb/" + std::to_string(id));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 415) << id;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(Json::parse(r->body), (Json{{"unavailable", "undecodable"}}));
  }
}

// A full disk keeps the thumbnail out of the cache, not from the page.
TEST_F(ThumbRoute, AThumbnailThatCannotBeCachedIsServedAllTheSame) {
  const std::int64_t id = add_photo("full.jpg", 640, 480, test::key("ee"));
  start();
  std::string body;
  {
    // From the first write on, each one fails with "no space left" until this block ends, on the
    // server's threads too.
    test::FaultFs full({.op = test::FsOp::write, .nth = 1, .err = ENOSPC, .and_after = true});
    auto r = get("/thumb/" + std::to_string(id));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(jpeg_header(r->body).width, 320u);
    // Without this check the test would also pass if no write had been tried at all.
    EXPECT_TRUE(full.fired());
    body = r->body;
  }
  // Counts regular files at any depth, so a half-written leftover would show up too; folders may
  // remain.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(db_.dir / "thumbs")) files += e.is_regular_file();
  EXPECT_EQ(files, 0u);
  // Once there is room again it is stored.
  auto again = get("/thumb/" + std::to_string(id));
  ASSERT_TRUE(again);
  // The failed write left no trace in the answer: the same bytes come back once storing works.
  EXPECT_EQ(again->body, body);
  files = 0;
  for (const auto& e : fs::recursive_directory_iterator(db_.dir / "thumbs")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(ThumbRoute, TwoRequestsForOneUncachedFileBothGetTheJpegAndOneCacheFile) {
  // A large photo takes longer to decode, which makes it likelier that the two requests overlap;
  // nothing forces them to.
  const std::int64_t id = add_photo("same.jpg", 3000, 2000, test::key("dd"));
  start();
  // The key made from "dd" is filled up with zeros, and these are its first 16 digits.
  const std::string target = "/thumb/" + std::to_string(id) + "?k=dd00000000000000";
  // launch::async is needed: with the default policy both calls could be put off until get() and
  // run one after the other.
  auto a = std::async(std::launch::async, [&] { return get(target); });
  auto b = std::async(std::launch::async, [&] { return get(target); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->status, 200);
  EXPECT_EQ(rb->status, 200);
  EXPECT_EQ(ra->body, rb->body);
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(db_.dir / "thumbs")) files += e.is_regular_file();
  // One file also means that neither request left a temporary file behind.
  EXPECT_EQ(files, 1u);
}

TEST_F(ThumbRoute, AWorkerThatCannotOpenTheDatabaseAnswers503UntilItCan) {
  const std::int64_t id = add_photo("later.jpg", 400, 300, test::key("ee"));
  // Moves the committed rows out of the write-ahead log into the database file. The copy further
  // down takes only that file, so without this step the new photo's row could be missing from it.
  // It must therefore come after add_photo.
  ASSERT_EQ(db_.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value(), true);
  // One worker of the test's own, whose database folder is a plain file for now.
  const fs::path moved = db_.dir / "later" / "lumbra.db";
  // A plain file stands where the folder should be, so the database below it can be neither opened
  // nor created.
  test::write_file(moved.parent_path(), "in the way");
  auto queue = std::make_shared<ThumbQueue>();
  // The thread gets copies of its arguments, the shared pointer to the queue among them, so it can
  // outlive this test after being detached.
  std::thread(serve_requests, db_.roots, moved, thumb_root_, queue).detach();
  // Passing the queue keeps start() from adding workers with the good database path, which would
  // answer these requests in this worker's place.
  start(queue);
  const std::string target = "/thumb/" + std::to_string(id);
  EXPECT_EQ(get(target)->status, 503);
  EXPECT_EQ(get(target)->status, 503);  // a failed open is not remembered, and not fatal
  // The plain file has to go first, since a folder can't be created under a name that is taken.
  fs::remove(moved.parent_path());
  fs::create_directories(moved.parent_path());
  fs::copy_file(db_.db_path(), moved);
  // The same worker answers now, without a restart: it tries to open the database again for a
  // later request.
  EXPECT_EQ(get(target)->status, 200);
}

}  // namespace
}  // namespace lu::app::thumbs_server
