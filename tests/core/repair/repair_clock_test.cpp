// Phones, camera bodies, shot instants and match keys of the clock step.
#include "core/repair/repair_clock.hpp"

#include <gtest/gtest.h>

namespace lu::repair {
namespace {

using Opt = std::optional<std::string>;

// Each row runs through both is_phone and body_key. The key is make, a bar and model, trimmed and
// lower-cased, so "  samsung " with "SM-G991B" gives "samsung|sm-g991b". A missing half stays
// empty, a serial adds a third part only when it is not blank, and blanks include a lone NUL byte.
TEST(ClockBodies, PhonesAndBodyKeys) {
  struct Case {
    Opt make, model, serial;
    bool phone;
    Opt key;
  } cases[] = {
      {"Apple", "iPhone 12", {}, true, "apple|iphone 12"},
      {"  samsung ", "SM-G991B", {}, true, "samsung|sm-g991b"},
      {{}, "Pixel 7", {}, true, "|pixel 7"},
      {"Motorola", {}, {}, true, "motorola|"},
      {"Generic", "moto g", {}, true, "generic|moto g"},
      {"Canon", "Canon EOS 5D", {}, false, "canon|canon eos 5d"},
      {"Canon", "Canon EOS 5D", "0123", false, "canon|canon eos 5d|0123"},
      {std::string("  Canon") + '\0', "EOS R5", {}, false, "canon|eos r5"},
      {{}, "EOS R5", {}, false, "|eos r5"},
      {{}, {}, "0123", false, {}},  // a serial alone names no body
      {" ", std::string(1, '\0'), {}, false, {}},
      {"NIKON CORPORATION", "NIKON D750", " ", false, "nikon corporation|nikon d750"},
      {"Sony", "ILCE-7M3", {}, false, "sony|ilce-7m3"},  // Sony cameras are not Sony Mobile
      {"ÉCLAIR", "Ä1", {}, false, "éclair|ä1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_phone(c.make, c.model), c.phone) << c.make.value_or("-") << "/" << c.model.value_or("-");
    EXPECT_EQ(body_key(c.make, c.model, c.serial), c.key) << c.make.value_or("-") << "/" << c.model.value_or("-");
  }
}

TEST(ClockShots, InstantsAreLocalClockReadings) {
  BaseDate base;
  base.date = parse_stamp("2019-07-04 10:00:00");
  // shot_instant returns the wall clock reading as if it were UTC, so cameras and phones compare
  // by what their clocks showed.
  const std::int64_t local = 1562234400;  // 2019-07-04 10:00:00 read as UTC
  EXPECT_EQ(shot_instant(base, std::nullopt), local);
  base.precision = DatePrecision::day;
  // A date known only to the day has no usable time, so it yields no instant rather than midnight.
  EXPECT_EQ(shot_instant(base, std::nullopt), std::nullopt);
  base.precision = DatePrecision::second;
  base.is_utc = true;
  EXPECT_EQ(shot_instant(base, std::nullopt), std::nullopt) << "a UTC date needs a position";
  EXPECT_EQ(shot_instant(base, Point{27.7, 85.3, {}}), local + 20700) << "Kathmandu, +5:45";
  // The zone's offset is taken at the date itself: in July this position is on summer time, 2
  // hours or 7200 seconds.
  EXPECT_EQ(shot_instant(base, Point{52.52, 13.405, {}}), local + 7200);
  base.date.reset();
  EXPECT_EQ(shot_instant(base, Point{52.52, 13.405, {}}), std::nullopt);
}

TEST(ClockShots, KeysNameFolderFolderNameAlbumAndEvent) {
  KeptFile a;
  a.source_id = 3;
  a.rel_path = "Trip/IMG_1.JPG";
  KeptFile b = a;
  b.rel_path = "trip/other.jpg";  // the folder is compared in lower case
  EXPECT_EQ(shot_keys(a), shot_keys(b));
  // With no folder name, album or event set, the folder of the path is the one key left.
  EXPECT_EQ(shot_keys(a).size(), 1u);
  b.source_id = 4;
  // The source is part of the folder key, so equal folder names in two sources never match.
  EXPECT_NE(shot_keys(a)[0], shot_keys(b)[0]);

  KeptFile zipped = a;
  zipped.rel_path = "takeout.zip";
  zipped.zip_entry = "Trip/IMG_1.JPG";
  KeptFile other_zip = zipped;
  other_zip.rel_path = "takeout-2.zip";
  EXPECT_NE(shot_keys(zipped)[0], shot_keys(a)[0]) << "a zip member meets its own zip's folder only";
  EXPECT_NE(shot_keys(zipped)[0], shot_keys(other_zip)[0]);

  a.folder_name = "Rome";
  a.album = "Italy";
  a.event_id = 9;
  // This file shares no path folder with the first one, but the same name, album and event, two of
  // them in other letter case.
  KeptFile c;
  c.rel_path = "x.jpg";
  c.folder_name = "ROME";
  c.album = "italy";
  c.event_id = 9;
  auto ka = shot_keys(a), kc = shot_keys(c);
  ASSERT_EQ(ka.size(), 4u);
  ASSERT_EQ(kc.size(), 4u);
  // The keys come in a fixed order: path folder, folder name, album, event. Only the first may
  // differ here.
  EXPECT_NE(ka[0], kc[0]);
  EXPECT_EQ(ka[1], kc[1]);
  EXPECT_EQ(ka[2], kc[2]);
  EXPECT_EQ(ka[3], kc[3]);
  // The prefix is hashed with the name, which keeps a folder called rome apart from an album
  // called rome.
  EXPECT_NE(key_hash("n:rome"), key_hash("a:rome"));
}

}  // namespace
}  // namespace lu::repair
