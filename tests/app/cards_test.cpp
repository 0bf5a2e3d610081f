// The share-card and life-map commands through the dispatcher, and the card address.
// Cards go to a TMPDIR of the test's own; the clipboard and the file manager are fake
// programs first on PATH.
#include "src/commands/cards.hpp"

#include <date/date.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>
#include <iterator>
#include <regex>

#include "app/app_fixture.hpp"
#include "core/cards/sharecard_dir.hpp"
#include "core/store/settings.hpp"
#include "src/commands/setup.hpp"
#include "support/fake_tool.hpp"
#include "support/images.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::Answered;
using test::Json;

// Renders, saves, shares and copies cards through the dispatcher, and checks the resulting files
// by reading their bytes back. The fixture points TMPDIR and PATH at folders of its own, so the
// cards and the outside programs a command finds are the ones the test put there. The later tests
// leave the dispatcher: they ask the card address directly, run the start-up clearing, and send
// requests through a real server. Environment changes hold for the whole process, so they must be
// in place before the call under test and are undone when the test ends.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The width and height in a PNG's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  // Joins four bytes, highest first: 00 00 04 38 gives 4 x 256 + 56 = 1080. The cast to uint8_t
  // comes first because char may be signed, and a byte from 0x80 up would otherwise spread ones
  // over the higher bits.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
  };
  // The width starts at byte 16, after the 8-byte signature and the 4-byte length and 4-byte type
  // of the first chunk; the height ends at byte 23. Shorter input, such as a file that could not
  // be opened, gives 0 by 0.
  return png.size() >= 24 ? std::pair{be32(16), be32(20)} : std::pair{0u, 0u};
}

// TMPDIR and PATH of the test's own, put back afterwards.
class Env {
 public:
  void set(const char* name, const std::string& value) {
    // Only the first change of a name saves its value, so a later set or unset cannot replace the
    // original with the test's own. The value is copied into a string because setenv may
    // invalidate what getenv returned; nullopt means the name was not set.
    if (!saved_.count(name)) saved_[name] = getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt;
    setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    if (!saved_.count(name)) saved_[name] = getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt;
    unsetenv(name);
  }
  ~Env() {
    // A name that was unset before is removed again, not set to empty text, which programs can
    // tell apart.
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

struct CardsFixture : test::AppFixture {
  Env env;
  fs::path tmp = dir / "tmp";
  fs::path bin = dir / "bin";
  fs::path photos = dir / "Photos";
  std::int64_t source = 0;
  CardsFixture() {
    fs::create_directories(tmp);
    fs::create_directories(bin);
    fs::create_directories(photos);
    env.set("TMPDIR", tmp.string());
    // Only the fakes and what they use: no real file manager or clipboard tool is found.
    env.set("PATH", bin.string());
    // The fake tools are scripts that call cat, and with PATH reduced to bin they would not find
    // it otherwise.
    fs::create_symlink("/bin/cat", bin / "cat");
    env.unset("WAYLAND_DISPLAY");
    env.unset("DISPLAY");
    // EXPECT and not ASSERT, because ASSERT returns from its function in a way a constructor does
    // not allow.
    EXPECT_TRUE((*this)("add_source", Json{{"path", photos.string()}}).ok());
    auto conn = lock_db(*state);
    source = (*conn)->prepare("SELECT id FROM sources")->query_int().value().value();
  }
  // A real JPEG in the source with its file row (content key made from its name).
  std::int64_t add_photo(const std::string& name) {
    std::string jpeg = test::encode_jpeg(test::uniform_rgb(64, 48, 200, 100, 50));
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // row is written.
    std::ofstream(photos / name, std::ios::binary) << jpeg;
    auto conn = lock_db(*state);
    std::string key(64, 'a');
    // Each character gives the hex digit of its code modulo 16, and the rest stays a: p0.jpg
    // becomes 00ea07 and 58 times a, p1.jpg becomes 01ea07 and so on. Names whose characters agree
    // modulo 16 would get the same key, so a test must choose names that differ there.
    for (std::size_t i = 0; i < name.size() && i < 64; ++i) key[i] = "0123456789abcdef"[std::uint8_t(name[i]) % 16];
    (*conn)
        ->prepare("INSERT INTO files(job_id, source_id, rel_path, size, mtime, blake3, kind, ext) VALUES (?1,?2,?3,?4,0,?5,'photo','jpg')")
        ->bind_all(state->job_id, source, name, static_cast<std::int64_t>(jpeg.size()), key)
        .run()
        .value();
    return (*conn)->last_insert_rowid();
  }
  Answered card(const std::string& command, Json args) { return (*this)(command, std::move(args)); }
};

TEST(CardCommands, RenderCardWritesAPortraitReceiptIntoTheCardsFolder) {
  CardsFixture f;
  auto r = f.card("render_card", {{"kind", "receipt"}, {"size", "portrait"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value["width"], 1080);
  EXPECT_EQ(r.value["height"], 1350);
  EXPECT_EQ(r.value["collage_drawn"], 0);
  fs::path path = r.value["path"].get<std::string>();
  // The answer holds the resolved path, so the expected folder is resolved too.
  EXPECT_EQ(path.parent_path(), fs::canonical(f.tmp / "lumbra-cards"));
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("card-" + std::to_string(getpid()) + "-[0-9]+-[0-9]+\\.png")))
      << path;
  EXPECT_EQ(png_size(read_all(path)), (std::pair<std::uint32_t, std::uint32_t>{1080, 1350}));
  auto wide = f.card("render_card", {{"kind", "life_map"}, {"size", "wide"}, {"year", 2019}});
  ASSERT_TRUE(wide.ok()) << wide.error();
  EXPECT_EQ(png_size(read_all(wide.value["path"].get<std::string>())), (std::pair<std::uint32_t, std::uint32_t>{1200, 630}));
}

TEST(CardCommands, ArgumentsAreCheckedBeforeAnythingIsDrawn) {
  CardsFixture f;
  struct Case {
    Json args;
  } cases[] = {
      {Json{{"size", "portrait"}}},
      {Json{{"kind", "receipt"}}},
      {Json{{"kind", "poster"}, {"size", "portrait"}}},
      {Json{{"kind", "receipt"}, {"size", "square"}}},
      {Json{{"kind", "receipt"}, {"size", "wide"}, {"year", "2019"}}},
      {Json{{"kind", "receipt"}, {"size", "wide"}, {"collageFileIds", {"1"}}}},
  };
  for (const auto& c : cases) {
    auto r = f.card("render_card", c.args);
    EXPECT_FALSE(r.ok()) << c.args.dump();
    // A missing kind or size, an unknown one, a year given as text and an id given as text all end
    // in the same code.
    EXPECT_EQ(r.code, "invalid_args") << c.args.dump();
  }
  auto no_path = f.card("save_card", {{"kind", "receipt"}, {"size", "wide"}});
  EXPECT_EQ(no_path.code, "invalid_args");
  // Looked at after all the refused calls: not even the cards folder was created.
  EXPECT_FALSE(fs::exists(f.tmp / "lumbra-cards"));
}

TEST(CardCommands, AnUnknownPlanFailsEveryKindOfCard) {
  CardsFixture f;
  for (const char* kind : {"receipt", "certificate", "life_map"}) {
    // The plan ids are checked for the certificate and the life map as well, not just for the
    // receipt.
    auto r = f.card("render_card", {{"kind", kind}, {"size", "wide"}, {"planIds", {"no_such_plan"}}});
    ASSERT_FALSE(r.ok()) << kind;
    EXPECT_EQ(r.error(), "unknown plan id: no_such_plan") << kind;
  }
  auto known = f.card("render_card", {{"kind", "receipt"}, {"size", "wide"}, {"planIds", {"google_one_2tb"}}});
  EXPECT_TRUE(known.ok()) << known.error();
}

TEST(CardCommands, TheCollageUsesTheFirstFourIdsThatExist) {
  CardsFixture f;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(f.add_photo("p" + std::to_string(i) + ".jpg"));
  // Six ids, the second unknown: ids one, three and four are drawn; the rest are ignored.
  Json collage = {ids[0], 999999, ids[1], ids[2], ids[3], ids[4]};
  // The limit of four counts entries of the list, not photos found: 999999 takes one of the four
  // places, which leaves 4 - 1 = 3 to draw, and the fifth entry does not move up.
  auto r = f.card("render_card", {{"kind", "receipt"}, {"size", "portrait"}, {"collageFileIds", collage}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value["collage_drawn"], 3);
  // The 1600-pixel thumbnails and the squares the tiles embed were made once, into the
  // thumbnail cache; the next card reads them from there.
  auto cached = [&f](const std::string& suffix) {
    // Maps each path to its time of last writing, so comparing two of these maps notices a file
    // that was added, removed or written again.
    std::map<fs::path, fs::file_time_type> found;
    for (const auto& e : fs::recursive_directory_iterator(f.state->thumb_roots.roots.front()))
      if (e.is_regular_file() && e.path().filename().string().ends_with(suffix)) found[e.path()] = e.last_write_time();
    return found;
  };
  auto thumbnails = cached("-1600.jpg"), squares = cached("-380.jpg");
  EXPECT_EQ(thumbnails.size(), 3u);
  EXPECT_EQ(squares.size(), 3u);
  auto again = f.card("render_card", {{"kind", "life_map"}, {"size", "wide"}, {"collageFileIds", collage}});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value["collage_drawn"], 2);
  EXPECT_EQ(cached("-1600.jpg"), thumbnails);
  EXPECT_EQ(cached("-380.jpg"), squares);
  // Without its square the card still draws the photo, from the thumbnail, and the
  // square comes back.
  fs::remove(squares.begin()->first);
  auto healed = f.card("render_card", {{"kind", "receipt"}, {"size", "wide"}, {"collageFileIds", collage}});
  ASSERT_TRUE(healed.ok()) << healed.error();
  EXPECT_EQ(healed.value["collage_drawn"], 3);
  EXPECT_EQ(cached("-380.jpg").size(), 3u);
}

TEST(CardCommands, SaveCardChecksTheTargetThenWritesANewPng) {
  CardsFixture f;
  fs::path out = f.dir / "Out";
  fs::path library = f.dir / "Library";
  fs::create_directories(out);
  fs::create_directories(library / "2020");
  fs::create_directories(f.photos / "sub");
  {
    auto conn = lock_db(*f.state);
    // Set directly in the database: the cases below need a library to be refused for, and this
    // folder already has content.
    ASSERT_TRUE(settings::set(**conn, f.state->job_id, "library", library.string()));
  }
  std::ofstream(out / "taken.png") << "keep";
  struct Case {
    std::string target;
    std::string answer;  // the saved path, or the refusal
  } cases[] = {
      {"  " + (out / "card").string() + "  ", (out / "card.png").string()},
      {(out / "card.jpg").string(), (out / "card.jpg.png").string()},
      {(out / "Card.PNG").string(), (out / "Card.PNG").string()},
      {"", "not_absolute"},
      {"   ", "not_absolute"},
      {"relative/card.png", "not_absolute"},
      {(out / "missing" / "card.png").string(), "no_folder"},
      {(f.photos / "card.png").string(), "inside_source"},
      {(f.photos / "sub" / "card.png").string(), "inside_source"},
      {(library / "card.png").string(), "inside_library"},
      {(library / "2020" / "card.png").string(), "inside_library"},
      {(out / "taken.png").string(), "exists"},
  };
  for (const auto& c : cases) {
    auto r = f.card("save_card", {{"kind", "certificate"}, {"size", "wide"}, {"outPath", c.target}});
    // An expected answer that starts with a slash is the path of a saved card; the others are
    // refusal codes. The ending is added unless the name already has it in either case: card.jpg
    // becomes card.jpg.png, while Card.PNG stays as it is.
    if (c.answer.starts_with("/")) {
      ASSERT_TRUE(r.ok()) << c.target << ": " << r.error();
      EXPECT_EQ(r.value, c.answer);
      EXPECT_EQ(png_size(read_all(c.answer)), (std::pair<std::uint32_t, std::uint32_t>{1200, 630}));
    } else {
      ASSERT_FALSE(r.ok()) << c.target;
      EXPECT_EQ(r.error(), c.answer) << c.target;
      EXPECT_EQ(r.code, c.answer) << c.target;
    }
  }
  EXPECT_EQ(read_all(out / "taken.png"), "keep");
  EXPECT_FALSE(fs::exists(f.photos / "card.png"));
  auto saved = f.state->saved_cards.lock();
  // Only the three cards that were written are remembered; none of the refused targets is added.
  EXPECT_EQ(saved->size(), 3u);
}

TEST(CardCommands, ShareCardKeepsTheSavedCardWhenTheFileManagerFails) {
  CardsFixture f;
  fs::path out = f.dir / "Out";
  fs::create_directories(out);
  // Neither gdbus nor xdg-open is on PATH: the reveal cannot start.
  auto r = f.card("share_card", {{"kind", "receipt"}, {"size", "portrait"}, {"outPath", (out / "shared").string()}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("xdg-open"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::exists(out / "shared.png"));
  {
    // The block ends the lock before the next share_card, which has to add its own card to the
    // same list.
    auto saved = f.state->saved_cards.lock();
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ(saved->front(), out / "shared.png");
  }
  // With a file manager it answers the path.
  test::write_tool(f.bin / "gdbus", "exit 0\n");
  // A new name is needed, as saving never writes over a file. gdbus alone is enough here: xdg-open
  // is still absent.
  auto ok = f.card("share_card", {{"kind", "receipt"}, {"size", "portrait"}, {"outPath", (out / "again.png").string()}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value, (out / "again.png").string());
}

TEST(CardCommands, CopyCardHandsThePngToTheClipboardTool) {
  CardsFixture f;
  fs::path rec = f.dir / "rec";
  f.env.set("WAYLAND_DISPLAY", "wayland-test");
  test::write_tool(f.bin / "wl-copy", test::recording_tool(rec, "exit 0"));
  auto r = f.card("copy_card", {{"kind", "receipt"}, {"size", "wide"}});
  ASSERT_TRUE(r.ok()) << r.error();
  // wl-copy is told only the type and receives the picture on its standard input, so the recorded
  // input must equal the rendered file byte for byte.
  EXPECT_EQ(test::nul_split(read_all(rec / "args")), (std::vector<std::string>{"--type", "image/png"}));
  EXPECT_EQ(read_all(rec / "stdin"), read_all(r.value["path"].get<std::string>()));

  // A failing tool: its message without the line break.
  test::write_tool(f.bin / "wl-copy", "cat >/dev/null\nprintf 'no seat here\\n' >&2\nexit 1\n");
  auto failed = f.card("copy_card", {{"kind", "receipt"}, {"size", "wide"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "clipboard: no seat here");

  // X11 and xclip: the file is named.
  f.env.unset("WAYLAND_DISPLAY");
  // The failing wl-copy is still in bin, so a good answer shows that the display variable made the
  // choice and not the tools present.
  f.env.set("DISPLAY", ":99");
  fs::path xrec = f.dir / "xrec";
  test::write_tool(f.bin / "xclip", test::recording_tool(xrec, "exit 0"));
  auto x = f.card("copy_card", {{"kind", "receipt"}, {"size", "portrait"}});
  ASSERT_TRUE(x.ok()) << x.error();
  EXPECT_EQ(test::nul_split(read_all(xrec / "args")),
            (std::vector<std::string>{"-selection", "clipboard", "-t", "image/png", "-i", x.value["path"].get<std::string>()}));

  // No display or no tool: a clear error.
  f.env.unset("DISPLAY");
  // Both tools are still in bin, but with neither display variable set the copy fails.
  auto none = f.card("copy_card", {{"kind", "receipt"}, {"size", "portrait"}});
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("clipboard"), std::string::npos);
}

TEST(CardCommands, LifeMapAndWorldOutline) {
  CardsFixture f;
  f.add_photo("paris.jpg");
  {
    auto conn = lock_db(*f.state);
    ASSERT_TRUE((*conn)->exec("UPDATE files SET gps_lat=48.85, gps_lon=2.35, best_date='2019:05:01'"));
  }
  auto map = f("life_map", Json::object());
  ASSERT_TRUE(map.ok()) << map.error();
  // The point is the middle of a half-degree cell, not the photo's own place: 48.85 lies in the
  // cell from 48.5 to 49.0, middle 48.75, and 2.35 in the one from 2.0 to 2.5, middle 2.25. The
  // year 2019 comes from best_date.
  EXPECT_EQ(map.value.dump(),
            R"({"year":null,"points":[{"lat":48.75,"lon":2.25,"count":1}],"photos_with_place":1,"photos_total":1,"countries":1,"cities":1,"country_codes":["FR"],"years":[{"year":2019,"count":1}],"cell_deg":0.5})");
  auto filtered = f("life_map", Json{{"year", 2018}});
  ASSERT_TRUE(filtered.ok());
  EXPECT_EQ(filtered.value["year"], 2018);
  // A year without photos is a valid question: it is repeated in the answer and the points are
  // empty.
  EXPECT_EQ(filtered.value["points"].size(), 0u);
  auto outline = f("world_outline");
  ASSERT_TRUE(outline.ok());
  EXPECT_EQ(outline.value["view_box"], "0 0 360 141");
  std::string path = outline.value["path"];
  EXPECT_TRUE(path.starts_with("M"));
  EXPECT_TRUE(path.ends_with("Z"));
}

TEST(CardCommands, TheIssueDateIsWrittenOut) {
  using namespace std::chrono;
  auto at = [](int y, unsigned m, unsigned d) {
    // This is 23:00 UTC on the given day. In a time zone ahead of UTC it is already the next day
    // there, so a date taken from local time would fail the test on such a machine.
    return system_clock::time_point(date::sys_days(date::year{y} / date::month{m} / date::day{d})) + hours(23);
  };
  EXPECT_EQ(commands::issued_text(at(2026, 12, 15)), "December 15, 2026");
  EXPECT_EQ(commands::issued_text(at(2027, 1, 1)), "January 1, 2027");
}

TEST(CardAddress, ServesOnlyCardNamesAndNeverToOtherOrigins) {
  test::TempDir tmp;
  Env env;
  env.set("TMPDIR", tmp.path().string());
  fs::create_directories(tmp / "lumbra-cards");
  std::ofstream(tmp / "lumbra-cards" / "card-123-456-7.png", std::ios::binary) << "\x89PNG fake";
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"card-123-456-7.png", 200}, {"/card-123-456-7.png", 200}, {"///card-123-456-7.png", 200},
      {"card-123-456-7.png?x=1", 200}, {"card-1-1-1.png", 404},   {"card-.png", 404},
      {"card-12a.png", 404},       {"card-1.PNG", 404},           {"x-1.png", 404},
      {"../card-1.png", 404},      {"card-" + std::string(125, '1') + ".png", 404},
  };
  // Leading slashes and a query after the name make no difference. A well-formed name without a
  // file, card-1-1-1.png, gets the same 404 as a malformed one. The last name is 5 + 125 + 4 = 134
  // characters long.
  for (const auto& c : cases) {
    auto r = commands::serve_card(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    // Exactly one header, on a 404 too: the answer is not to be stored, and nothing in it permits
    // another origin to read it.
    ASSERT_EQ(r.headers.size(), 1u) << c.path;
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
    if (c.status == 200) {
      EXPECT_EQ(r.content_type, "image/png");
      EXPECT_EQ(r.body, "\x89PNG fake");
    } else {
      EXPECT_TRUE(r.body.empty());
      EXPECT_TRUE(r.content_type.empty());
    }
  }
}

// The cards folder may sit in memory and nothing else empties it: each start removes
// the cards older than a day (and all but the newest 50), and nothing else there.
TEST(CardAddress, StartUpClearsCardsOlderThanADay) {
  test::TempDir tmp;
  Env env;
  // Set before setup runs, so that the folders it derives from these variables lie in the
  // temporary folder and not in the user's home.
  env.set("HOME", tmp.path().string());
  env.set("XDG_DATA_HOME", (tmp / "data").string());
  env.set("XDG_STATE_HOME", (tmp / "state").string());
  env.set("TMPDIR", tmp.path().string());
  fs::path cards = tmp / "lumbra-cards";
  fs::create_directories(cards);
  auto now = fs::file_time_type::clock::now();
  struct Case {
    std::string name;
    std::chrono::hours age;
    bool kept;
  } cases[] = {
      {"card-1-1-0.png", std::chrono::hours(25), false},
      {"card-1-2-1.png", std::chrono::hours(1), true},
      {"notes.txt", std::chrono::hours(48), true},
  };
  // At 25 hours the first card is just past the limit of a day. notes.txt is older still but
  // stays, because its name is not a card's.
  for (const auto& c : cases) {
    std::ofstream(cards / c.name) << "x";
    fs::last_write_time(cards / c.name, now - c.age);
  }
  test::FakeHost host;
  ASSERT_TRUE(commands::setup(host).has_value());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(cards / c.name), c.kept) << c.name;
  // If the start-up set off an analysis, its thread reports through host, so it has to end while
  // host still exists.
  test::wait_for_analysis_end(host);
}

// Through the loopback server: the card address answers only with the session's token,
// our Host and no foreign origin, and never lets another origin read a card.
TEST(CardAddress, SitsBehindTheTokenHostAndOriginChecks) {
  test::TempDir tmp;
  Env env;
  env.set("TMPDIR", tmp.path().string());
  fs::create_directories(tmp / "lumbra-cards");
  std::ofstream(tmp / "lumbra-cards" / "card-9-9-9.png", std::ios::binary) << "\x89PNG card";
  shell::Config config;
  config.headless = true;
  config.handle_signals = false;
  std::promise<void> ready;
  // The callback has to be in the config before the shell is built from it. run() occupies its
  // thread until quit, so the promise tells this thread when the server is up; the port and the
  // token are read only after that.
  config.on_ready = [&ready](const std::string&, bool) { ready.set_value(); };
  shell::Shell shell(config);
  shell.set_scheme_handler("card", commands::card_scheme);
  std::thread main([&shell] { (void)shell.run(); });
  ready.get_future().wait();
  httplib::Client c("127.0.0.1", shell.port());
  const std::string own = "http://127.0.0.1:" + std::to_string(shell.port());
  auto ok = c.Get("/card/card-9-9-9.png", {{"X-Lumbra-Token", shell.token()}, {"Origin", own}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "\x89PNG card");
  EXPECT_EQ(ok->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(ok->get_header_value("Cache-Control"), "no-store");
  EXPECT_FALSE(ok->has_header("Access-Control-Allow-Origin"));
  // The right token without an Origin header passes the checks, so the answer is the card
  // handler's 404 and not a 403.
  auto missing = c.Get("/card/card-1-1-1.png", {{"X-Lumbra-Token", shell.token()}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->has_header("Access-Control-Allow-Origin"));
  struct Refused {
    httplib::Headers headers;
  } refused[] = {
      {{}},
      {{{"X-Lumbra-Token", std::string(64, '0')}}},
      {{{"X-Lumbra-Token", shell.token()}, {"Host", "evil.example"}}},
      {{{"X-Lumbra-Token", shell.token()}, {"Origin", "http://evil.example"}}},
  };
  for (const auto& r : refused) {
    // The card exists each time, so the 403 comes from the checks and not from a missing file. The
    // cases are no token, a wrong token, and the right token with a foreign Host or a foreign
    // Origin.
    auto answer = c.Get("/card/card-9-9-9.png", r.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(answer->body.find("PNG"), std::string::npos);
  }
  // quit makes run() return, which lets the join finish; a std::thread destroyed before it is
  // joined would end the whole program.
  shell.quit(0);
  main.join();
}

}  // namespace
}  // namespace lu::app
