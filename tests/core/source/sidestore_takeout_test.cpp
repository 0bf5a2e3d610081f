// Takeout JSON sidecars: fields, ledger reasons, strictness and the nesting limit.
#include <gtest/gtest.h>

#include "core/source/sidestore_takeout.hpp"

namespace lu::sidestore {
namespace {

// Parses one JSON text into a fresh record, so no case sees fields left by another. The default
// path lies in an album folder "Trip"; `entry` stays empty unless a case is about a file inside a
// zip.
scan::FileRecord read(std::string_view json, std::string rel = "Takeout/Google Photos/Trip/IMG_1.jpg.json",
                      std::string entry = "") {
  scan::FileRecord r;
  r.rel_path = std::move(rel);
  r.zip_entry = std::move(entry);
  read_takeout_json({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}, r);
  return r;
}

const std::string kSidecar = "takeout sidecar, merged as metadata";
const std::string kAlbum = "takeout album metadata, merged as metadata";
const std::string kNot = "takeout json (not a sidecar)";

TEST(TakeoutJson, FieldsOfAPhotoSidecar) {
  auto r = read(R"({"title":" IMG_1.jpg ","description":"  Beach \n","photoTakenTime":{"timestamp":"1562264525"},
                   "geoData":{"latitude":48.1,"longitude":11.5,"altitude":520.5},"extra":[1,2]})");
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(r.takeout);
  EXPECT_EQ(r.takeout->album_dir, "Trip");
  EXPECT_EQ(r.takeout->json_name, "IMG_1.jpg.json");
  EXPECT_EQ(r.takeout->title, " IMG_1.jpg ");  // not trimmed
  EXPECT_EQ(r.takeout->description, "Beach");
  EXPECT_EQ(r.takeout->photo_taken_ts, 1562264525);
  ASSERT_TRUE(r.takeout->geo);
  EXPECT_EQ(r.takeout->geo->lat, 48.1);
  EXPECT_EQ(r.takeout->geo->alt, 520.5);
  // Having a title does not by itself make album metadata: this sidecar has one and `album_title`
  // stays absent.
  EXPECT_FALSE(r.takeout->album_title);
  // The ledger still counts the JSON as skipped non-media although its fields were read; only the
  // reason text tells a merged sidecar from other JSON.
  EXPECT_EQ(r.ledger->first, LedgerOutcome::skipped_non_media);
  EXPECT_EQ(r.ledger->second, kSidecar);
}

TEST(TakeoutJson, Timestamps) {
  // `value` is spliced in as raw JSON, so a case with inner quotes tests a JSON string and one
  // without tests a JSON number.
  struct Case { std::string value; std::optional<std::int64_t> want; };
  // Only whole decimal integers count: 1e3 equals 1000 and is still refused. The int64 edges are
  // exact, so 9223372036854775807 is read while one more gives none instead of wrapping.
  const Case cases[] = {
      {R"(" 1562264525 ")", 1562264525}, {"1562264525", 1562264525}, {R"("-86400")", -86400},
      {R"("+5")", 5}, {R"("1.5")", std::nullopt}, {"1.5", std::nullopt}, {"1e3", std::nullopt},
      {R"("1e3")", std::nullopt}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
      {R"("-9223372036854775808")", INT64_MIN}, {R"("9223372036854775808")", std::nullopt},
      {"-9223372036854775808", INT64_MIN}, {R"("")", std::nullopt}, {R"("12a")", std::nullopt},
      {"true", std::nullopt}, {R"("-")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read(R"({"photoTakenTime":{"timestamp":)" + c.value + "}}");
    // An unreadable timestamp costs only that field; the sidecar itself must survive.
    ASSERT_TRUE(r.takeout) << c.value;
    EXPECT_EQ(r.takeout->photo_taken_ts, c.want) << c.value;
  }
  // The timestamp is found only inside an object; a bare string in its place gives none.
  EXPECT_FALSE(read(R"({"photoTakenTime":"1562264525"})").takeout->photo_taken_ts);
}

TEST(TakeoutJson, GeoChoice) {
  auto geo = [](std::string body) { return read("{" + body + "}").takeout->geo; };
  // Latitude and longitude both 0 mean "no position", so the choice falls through to geoDataExif.
  auto g = geo(R"("geoData":{"latitude":0.0,"longitude":0.0},"geoDataExif":{"latitude":48.1,"longitude":11.5,"altitude":520})");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->lat, 48.1);
  EXPECT_EQ(g->alt, 520.0);
  auto no_alt = geo(R"("geoData":{"latitude":48.1,"longitude":11.5})");
  ASSERT_TRUE(no_alt);
  EXPECT_FALSE(no_alt->alt);
  EXPECT_FALSE(geo(R"("geoData":{"latitude":48.1})"));
  EXPECT_FALSE(geo(R"("geoData":{"latitude":"48.1","longitude":11.5})"));
  // Only the pair 0, 0 is treated as absent. A single zero is a real coordinate, here a point on
  // the equator.
  auto one_zero = geo(R"("geoData":{"latitude":0,"longitude":11})");
  ASSERT_TRUE(one_zero);
  EXPECT_EQ(one_zero->lon, 11.0);
  EXPECT_FALSE(geo(R"("geoData":{"latitude":0,"longitude":0},"geoDataExif":{"latitude":0,"longitude":0})"));
}

TEST(TakeoutJson, AlbumMetadataAndPaths) {
  auto album = read(R"({"title":"Summer 2019"})", "Takeout/Google Photos/Summer/metadata.json");
  EXPECT_EQ(album.takeout->album_title, "Summer 2019");
  EXPECT_EQ(album.ledger->second, kAlbum);
  // Without a title, metadata.json is reported as an ordinary sidecar.
  auto untitled = read(R"({"description":"x"})", "Takeout/Google Photos/Summer/metadata.json");
  EXPECT_FALSE(untitled.takeout->album_title);
  EXPECT_EQ(untitled.ledger->second, kSidecar);
  // The zip entry names the file when present; a path outside a Takeout tree still
  // gives a sidecar row, with empty album folder and name.
  auto member = read("{}", "takeout-001.zip", "Takeout/Google Photos/Paris/a.jpg.json");
  EXPECT_EQ(member.takeout->album_dir, "Paris");
  EXPECT_EQ(member.takeout->json_name, "a.jpg.json");
  auto outside = read(R"({"title":"   "})", "Photos/a.json");
  ASSERT_TRUE(outside.takeout);
  EXPECT_EQ(outside.takeout->album_dir, "");
  EXPECT_EQ(outside.takeout->json_name, "");
  EXPECT_EQ(outside.takeout->title, "   ");
  // A description that trims to nothing becomes absent, not an empty string; the blank title above
  // keeps its three spaces.
  EXPECT_EQ(read(R"({"description":"   "})").takeout->description, std::nullopt);
}

TEST(TakeoutJson, NotASidecar) {
  // "[1,2]" and "\"text\"" are valid JSON but not objects. The others break the syntax, stop
  // early, carry something after the object or hold a byte that is not UTF-8.
  for (std::string bad : {"[1,2]", "{} ,", "", "   ", "{\"a\":1", "\"text\"", "{} x", "{\"a\":1}{}",
                          "{'a':1}", "{\"a\":\"\xFF\"}", "// c\n{}"}) {
    auto r = read(bad);
    EXPECT_FALSE(r.takeout) << bad;
    // Refused input still gets a ledger row, so the file does not vanish from the account.
    ASSERT_TRUE(r.ledger) << bad;
    EXPECT_EQ(r.ledger->second, kNot) << bad;
  }
  EXPECT_TRUE(read("{}\r\n\t ").takeout);
  // A record that held a sidecar loses it when its bytes are not a sidecar.
  scan::FileRecord r;
  r.takeout = TakeoutSidecar{};
  read_takeout_json({}, r);
  EXPECT_FALSE(r.takeout);
}

// Nesting is limited inside the parser: 128 levels are read, deeper input fails without
// exhausting the stack, however deep it goes.
TEST(TakeoutJson, NestingLimit) {
  // The outer object is one level and the arrays supply the rest: depth 128 gives 127 opening
  // brackets.
  auto nested = [](int depth) { return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
  EXPECT_TRUE(read(nested(kMaxJsonDepth)).takeout);
  EXPECT_FALSE(read(nested(kMaxJsonDepth + 1)).takeout);
  // The brackets are never closed, so a parser that recursed once per bracket would go a million
  // calls deep before it noticed.
  std::string hostile = "{\"a\":" + std::string(1'000'000, '[');
  EXPECT_EQ(read(hostile).ledger->second, kNot);
}

}  // namespace
}  // namespace lu::sidestore
