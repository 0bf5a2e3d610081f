/*
 * Checks the marker files that tell other tools to leave a folder alone. A marker is built, turned
 * into fixed JSON text, written below a guarded root and parsed back. Writing answers true when a
 * file was created and false when one was already there, and existing markers stay untouched.
 * Source folders get their markers in a shared folder instead, under a name derived from the
 * source's path, which is what makes repeated and concurrent registrations meet at one file.
 */
#include "core/store/marker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/store/hashio.hpp"
#include "support/tempdir.hpp"

namespace lu::marker {
namespace {

namespace fs = std::filesystem;
using lu::test::read_file;
using lu::test::TempDir;
using lu::test::write_file;

// The closing brace is the last byte: the text has no newline at its end.
const std::string kRuleLine =
    "  \"rule\": \"Lumbra keeps this folder. Cleaning tools must not move, change or remove anything in it.\"\n}";

TEST(Marker, JsonIsByteExact) {
  // App, version, rule and protocol are left at their defaults, so the expected text pins those
  // too.
  Marker lib;
  lib.role = "library";
  lib.created = "2024-05-01T10:20:30Z";
  EXPECT_EQ(*marker_json(lib),
            "{\n  \"app\": \"lumbra\",\n  \"version\": \"0.1.0\",\n  \"role\": \"library\",\n"
            "  \"created\": \"2024-05-01T10:20:30Z\",\n  \"protocol\": 1,\n" + kRuleLine);
  Marker src = lib;
  src.role = "source";
  // The quote, the backslash and the tab must be escaped, while the two bytes of é pass through as
  // they are. The path key appears between "created" and "protocol".
  src.path = "/Volumes/Card \"A\"\\DCIM\t\xC3\xA9";
  EXPECT_EQ(*marker_json(src),
            "{\n  \"app\": \"lumbra\",\n  \"version\": \"0.1.0\",\n  \"role\": \"source\",\n"
            "  \"created\": \"2024-05-01T10:20:30Z\",\n  \"path\": \"/Volumes/Card \\\"A\\\"\\\\DCIM\\t\xC3\xA9\",\n"
            "  \"protocol\": 1,\n" + kRuleLine);
  Marker bad = lib;
  // Text that is not valid UTF-8 can't be written as JSON, so the call gives an error instead of a
  // damaged marker.
  bad.role = "\xFF";
  auto r = marker_json(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::other);
}

TEST(Marker, BuiltMarkersCarryTheRoleAndTheTime) {
  const std::pair<MarkerRole, std::string> roles[] = {
      {MarkerRole::library, "library"}, {MarkerRole::recovery, "recovery"},
      {MarkerRole::backup, "backup"},   {MarkerRole::source, "source"}};
  for (const auto& [role, text] : roles) {
    Marker m = build_marker(role, std::nullopt);
    EXPECT_EQ(m.role, text);
    // Tests the shape of the UTC time, not its value, which depends on the clock.
    EXPECT_TRUE(std::regex_match(m.created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << m.created;
    EXPECT_EQ(m.rule, kRule);
  }
}

TEST(Marker, EnsureMarkerWritesOnceAndNeverRewrites) {
  TempDir tmp;
  auto roots = guard::writable_root(tmp / "lib");
  ASSERT_TRUE(roots);
  // The test does not create this folder; ensure_marker has to do so before writing.
  const fs::path folder = tmp / "lib" / "_Recovery";
  auto first = ensure_marker(*roots, folder, MarkerRole::recovery);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(*first);
  const std::string text = read_file(folder / ".lumbra-library");
  EXPECT_EQ(text.back(), '}');
  auto m = parse_marker(text);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->role, "recovery");
  EXPECT_FALSE(m->path.has_value());
  EXPECT_EQ(text.find("\"path\""), std::string::npos) << "no path key at all";
  // Parsing and writing again gives the same bytes, so no field is lost or changed on the way.
  EXPECT_EQ(*marker_json(*m), text);

  // Asks for another role on purpose: the marker that is there wins, and the folder stays
  // "recovery".
  auto second = ensure_marker(*roots, folder, MarkerRole::library);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_file(folder / ".lumbra-library"), text) << "byte for byte unchanged";

  // Anything with the marker's name counts as present, even a directory, and it is neither
  // replaced nor filled.
  fs::create_directories(tmp / "lib" / "other" / ".lumbra-library");
  EXPECT_EQ(ensure_marker(*roots, tmp / "lib" / "other", MarkerRole::library), false);
  EXPECT_TRUE(fs::is_directory(tmp / "lib" / "other" / ".lumbra-library"));

  // This folder lies beside the writable root "lib", not below it, so the guard refuses it.
  auto outside = ensure_marker(*roots, tmp / "elsewhere", MarkerRole::backup);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, ErrorKind::permission_denied);
}

TEST(Marker, ProtectRootRegistersEachCanonicalSourceOnce) {
  TempDir tmp;
  auto data = guard::writable_root(tmp / "data");
  ASSERT_TRUE(data);
  const fs::path folder = data->roots.front();
  fs::create_directories(tmp / "Photos");
  fs::create_directory_symlink(tmp / "Photos", tmp / "alias");

  auto first = protect_root(*data, folder, tmp / "Photos");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(*first);
  const std::string canon = (tmp / "Photos").string();
  const fs::path file = protected_root_file(folder, tmp / "Photos");
  const std::string name = file.filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{16}\\.json"))) << name;
  // The file name is the first 16 hex digits of the BLAKE3 hash of the path's text. What the
  // source folder contains plays no part.
  EXPECT_EQ(name.substr(0, 16),
            hashio::blake3_hex(std::span(reinterpret_cast<const std::uint8_t*>(canon.data()), canon.size())).substr(0, 16));
  EXPECT_EQ(file.parent_path(), folder / "protected-roots");
  const std::string text = read_file(file);
  auto m = parse_marker(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->role, "source");
  EXPECT_EQ(m->path, canon);

  // The link resolves to Photos before hashing, so it leads to the same file name and the answer
  // is "already there".
  EXPECT_EQ(protect_root(*data, folder, tmp / "alias"), false) << "the same folder through a link";
  EXPECT_EQ(read_file(file), text);

  // The source does not exist, so it can't be resolved. It is still registered, with the path kept
  // as given, ".." included.
  const fs::path gone = tmp / "gone" / ".." / "Card";
  auto missing = protect_root(*data, folder, gone);
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_TRUE(*missing);
  EXPECT_EQ(parse_marker(read_file(protected_root_file(folder, gone)))->path, gone.string());
}

// Concurrent registrations of one source (same marker bytes within one second): one
// answers "written now", the others "already there".
TEST(Marker, ConcurrentProtectRootWritesOnce) {
  TempDir tmp;
  auto data = guard::writable_root(tmp / "data");
  ASSERT_TRUE(data);
  const fs::path folder = data->roots.front();
  for (int round = 0; round < 20; ++round) {
    // A new source each round means that all four callers start without a marker.
    const fs::path source = tmp / ("Photos" + std::to_string(round));
    fs::create_directories(source);
    std::atomic<int> written{0}, already{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
      callers.emplace_back([&] {
        auto r = protect_root(*data, folder, source);
        if (r && *r) written.fetch_add(1);
        // A call that fails is counted in neither total, so it shows up as fewer than three
        // "already there" answers.
        if (r && !*r) already.fetch_add(1);
      });
    // The threads use this round's locals by reference, so they must end before the counts are
    // read and the locals go away.
    for (auto& t : callers) t.join();
    ASSERT_EQ(written.load(), 1) << "round " << round;
    ASSERT_EQ(already.load(), 3) << "round " << round;
  }
}

TEST(Marker, ReadingBackChecksTheShape) {
  // Has no braces and no protocol, so that each case can add its own ending.
  const std::string base = R"("app":"lumbra","version":"0.1.0","role":"backup","created":"2024-01-01T00:00:00Z","rule":"r")";
  struct Case { std::string json; bool ok; };
  // A null path and unknown keys are accepted. Protocol must be present and fit 32 unsigned bits:
  // 4294967296 is 2^32, one too many, and -1 is below the range.
  const Case cases[] = {
      {"{" + base + R"(,"protocol":1})", true},
      {"{" + base + R"(,"protocol":1,"path":null,"extra":[1]})", true},
      {"{" + base + R"(,"protocol":1,"path":"/x"})", true},
      {"{" + base + R"(,"protocol":4294967296})", false},
      {"{" + base + R"(,"protocol":-1})", false},
      {"{" + base + "}", false},
      {R"({"app":"lumbra","protocol":1})", false},
      {"[1,2]", false},
      {"not json", false},
      {"{" + base + R"(,"protocol":1,"role":7})", false},
  };
  for (const auto& c : cases) {
    auto r = parse_marker(c.json);
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    if (!r) {
      // Broken JSON and well-formed JSON of the wrong shape give the same kind of error.
      EXPECT_EQ(r.error().kind, ErrorKind::invalid_data);
    }
  }
}

}  // namespace
}  // namespace lu::marker
