#include "core/organize/organize_place.hpp"

#include "core/store/safe_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace lu::organize {
namespace {

dates::DateTime day(int y, unsigned m, unsigned d, unsigned h = 12) { return {y, m, d, h, 0, 0}; }

// An asset whose members are the given file names (the first is the primary).
PlanAsset asset(std::int64_t id, std::vector<std::string> names, std::optional<dates::DateTime> date,
                std::string label = "Disk", std::string dir = "DCIM/") {
  PlanAsset a;
  a.primary_id = id;
  a.source_label = std::move(label);
  a.rel_path = dir + names.front();
  a.date = date;
  for (std::size_t i = 0; i < names.size(); ++i) a.members.push_back({id + std::int64_t(i), names[i], std::nullopt});
  return a;
}

struct Plan {
  std::vector<PlanAsset> assets;
  std::vector<Placement> placements;
  std::vector<std::optional<std::string>> events;
  PlacedFiles run() const {
    std::vector<Placement> p = placements;
    p.resize(assets.size());
    return place_files(assets, p, events);
  }
};

TEST(OrganizePlace, ClashingNamesGetNumbers) {
  Plan plan;
  plan.assets = {asset(10, {"IMG_0001.JPG"}, day(2019, 7, 2), "B disk"),
                 asset(20, {"IMG_0001.JPG"}, day(2019, 7, 2), "A disk"),   // same date: label A first
                 asset(30, {"img_0001.jpg"}, day(2019, 7, 9)),             // differs only in case
                 asset(40, {"README"}, day(2019, 7, 1)),
                 asset(50, {"readme"}, day(2019, 7, 3)),
                 asset(60, {"e\xCC\x81t\xC3\xA9.jpg"}, day(2019, 7, 1)),   // decomposed é
                 asset(70, {"\xC3\xA9T\xC3\x89.JPG"}, day(2019, 7, 5)),    // composed, upper case
                 asset(80, {"IMG_0001.JPG"}, day(2019, 8, 1))};            // another month: no clash
  auto out = plan.run();
  const std::pair<std::int64_t, std::string> want[] = {
      {20, "2019/2019-07/IMG_0001.JPG"},   {10, "2019/2019-07/IMG_0001 (2).JPG"},
      {30, "2019/2019-07/img_0001 (3).jpg"}, {40, "2019/2019-07/README"},
      {50, "2019/2019-07/readme (2)"},     {60, "2019/2019-07/\xC3\xA9t\xC3\xA9.jpg"},
      {70, "2019/2019-07/\xC3\xA9T\xC3\x89 (2).JPG"}, {80, "2019/2019-08/IMG_0001.JPG"},
  };
  for (const auto& [id, path] : want) EXPECT_EQ(out.paths.at(id), path) << id;
  EXPECT_EQ(out.folders[0], "2019/2019-07");
}

TEST(OrganizePlace, AssetMembersShareOneBase) {
  Plan plan;
  plan.assets = {asset(10, {"IMG_0412.HEIC", "IMG_0412.MOV", "IMG_0412.HEIC.json", "DSC_0001.xmp"}, day(2020, 1, 1)),
                 asset(20, {"IMG_0412.HEIC", "IMG_0412.MOV"}, day(2020, 1, 2))};
  // An earlier build copied a file that now blocks the plain MOV name of the second pair.
  PlanAsset old = asset(30, {"IMG_0412.MOV"}, day(2020, 1, 3));
  old.members[0].library_path = "2020/2020-01/IMG_0412 (2).MOV";
  plan.assets.push_back(old);
  auto out = plan.run();
  EXPECT_EQ(out.paths.at(10), "2020/2020-01/IMG_0412.HEIC");
  EXPECT_EQ(out.paths.at(11), "2020/2020-01/IMG_0412.MOV");
  EXPECT_EQ(out.paths.at(12), "2020/2020-01/IMG_0412.HEIC.json");
  EXPECT_EQ(out.paths.at(13), "2020/2020-01/IMG_0412.xmp");  // not its stem: its extension
  EXPECT_EQ(out.paths.at(20), "2020/2020-01/IMG_0412 (3).HEIC");
  EXPECT_EQ(out.paths.at(21), "2020/2020-01/IMG_0412 (3).MOV");
  EXPECT_EQ(out.paths.at(30), "2020/2020-01/IMG_0412 (2).MOV");
}

TEST(OrganizePlace, EarlierCopiesStayWhereTheyAre) {
  Plan plan;
  // The asset moved to an event; its copied HEIC stays in the month folder, its MOV
  // (never copied) goes to the event, and a new file cannot take the old name.
  PlanAsset moved = asset(10, {"IMG_1.HEIC", "IMG_1.MOV"}, day(2021, 5, 1));
  moved.members[0].library_path = "2021/2021-05/IMG_1.HEIC";
  plan.assets = {moved, asset(20, {"img_1.heic"}, day(2021, 5, 2))};
  plan.placements = {Placement::in_event(0)};
  plan.events = {std::string("2021/2021-05-01 Rome")};
  auto out = plan.run();
  EXPECT_EQ(out.paths.at(10), "2021/2021-05/IMG_1.HEIC");
  EXPECT_EQ(out.paths.at(11), "2021/2021-05-01 Rome/IMG_1.MOV");
  EXPECT_EQ(out.paths.at(20), "2021/2021-05/img_1 (2).heic");
  EXPECT_EQ(out.folders, (std::vector<std::string>{"2021/2021-05-01 Rome", "2021/2021-05"}));
}

TEST(OrganizePlace, FoldersOfUndatedCollectionsAndEvents) {
  Plan plan;
  plan.assets = {asset(1, {"beach.jpg"}, std::nullopt, "Old disk", "Trips/2003/"),
                 asset(2, {"a.jpg"}, day(2019, 1, 1)), asset(3, {"b.jpg"}, day(2019, 3, 1)),
                 asset(4, {"c.jpg"}, day(2019, 4, 1)), asset(5, {"d.jpg"}, std::nullopt, "Old disk", "top.jpg"),
                 asset(6, {"e.jpg"}, day(812, 2, 3))};
  plan.assets[4].rel_path = "d.jpg";
  plan.placements = {Placement::undated(), Placement::in_collection("Scans"), Placement::in_event(0),
                     Placement::in_event(1)};
  plan.events = {std::string("2019/2019-03-01 Lisbon"), std::nullopt};
  auto out = plan.run();
  EXPECT_EQ(out.folders, (std::vector<std::string>{"_NoDate/Old disk/Trips/2003", "_Collections/Scans",
                                                   "2019/2019-03-01 Lisbon", "2019/2019-04",
                                                   "_NoDate/Old disk", "0812/0812-02"}));
  EXPECT_EQ(out.paths.at(1), "_NoDate/Old disk/Trips/2003/beach.jpg");
}

TEST(OrganizePlace, NamesFromOutsideNeverEscapeTheirFolder) {
  const std::string hostile[] = {"..", "../../etc", "a/b", "a\\b", "x\x01y", " . ", "CON", "/"};
  Plan plan;
  for (std::size_t i = 0; i < std::size(hostile); ++i) {
    plan.assets.push_back(asset(std::int64_t(i + 1) * 10, {hostile[i] + ".jpg"}, day(2019, 1, 1), hostile[i],
                                hostile[i] + "/"));
    plan.placements.push_back(i % 2 ? Placement::in_collection(hostile[i]) : Placement::undated());
  }
  auto out = plan.run();
  for (const auto& [id, path] : out.paths) {
    std::string rest = path;
    for (std::size_t at = 0; at <= rest.size();) {
      auto next = rest.find('/', at);
      std::string part = rest.substr(at, next == std::string::npos ? std::string::npos : next - at);
      EXPECT_FALSE(part.empty() || part == "." || part == "..") << path;
      EXPECT_EQ(part.find('\\'), std::string::npos) << path;
      for (unsigned char c : part) EXPECT_GE(c, 0x20) << path;
      if (next == std::string::npos) break;
      at = next + 1;
    }
  }
}

TEST(OrganizePlace, LongSuffixesLeaveAShortBase) {
  std::string suffix = "." + std::string(234, 's');  // 235 bytes
  Plan plan;
  plan.assets = {asset(1, {"abcdefghijklmnop.jpg", "abcdefghijklmnop" + suffix}, day(2019, 1, 1))};
  auto out = plan.run();
  EXPECT_EQ(out.paths.at(1), "2019/2019-01/abcdefgh.jpg");
  EXPECT_EQ(out.paths.at(2).substr(0, 21), "2019/2019-01/abcdefgh");
  EXPECT_LE(out.paths.at(2).size() - 13, 240u);
}

// Members of one asset whose suffixes have equal keys used to get the same path for every
// number, and the naming never ended (holding the database lock of the plan build).
TEST(OrganizePlace, MembersWithEqualSuffixKeysAreToldApart) {
  Plan plan;
  plan.assets = {asset(10, {"IMG_0412.JPG", "img_0412.jpg", "DSC_9.JPG"}, day(2019, 1, 1)),
                 asset(20, {"IMG_0412.JPG", "IMG_0412.jpg"}, day(2019, 1, 2))};
  auto out = plan.run();
  EXPECT_EQ(out.paths.at(10), "2019/2019-01/IMG_0412.JPG");
  EXPECT_EQ(out.paths.at(11), "2019/2019-01/IMG_0412-2.jpg");
  EXPECT_EQ(out.paths.at(12), "2019/2019-01/IMG_0412-3.JPG");
  EXPECT_EQ(out.paths.at(20), "2019/2019-01/IMG_0412 (2).JPG");
  EXPECT_EQ(out.paths.at(21), "2019/2019-01/IMG_0412 (2)-2.jpg");
}

// At 240 bytes the final cut used to remove the " (n)" again, so every number gave the
// same taken name and the naming never ended.
TEST(OrganizePlace, LongNamesKeepTheirNumber) {
  std::string stem(300, 'x');
  std::string stem_nodot(300, 'y');
  Plan plan;
  for (int i = 0; i < 3; ++i) {
    plan.assets.push_back(asset(10 + i, {stem + ".jpg"}, day(2019, 1, 1 + i)));
    plan.assets.push_back(asset(20 + i, {stem_nodot}, day(2019, 1, 1 + i)));
  }
  // Two members whose suffixes differ only beyond the 240-byte cut.
  plan.assets.push_back(asset(30, {"p.jpg", "p." + std::string(250, 'z') + "1", "p." + std::string(250, 'z') + "2"},
                              day(2019, 1, 5)));
  auto out = plan.run();
  std::set<std::string> keys;
  for (const auto& [id, path] : out.paths) {
    EXPECT_TRUE(keys.insert(safe_name::nfc(path)).second) << path;
    EXPECT_LE(path.size() - std::string("2019/2019-01/").size(), 240u) << path;
  }
  EXPECT_EQ(out.paths.at(11), "2019/2019-01/" + std::string(232, 'x') + " (2).jpg");
  EXPECT_EQ(out.paths.at(22), "2019/2019-01/" + std::string(236, 'y') + " (3)");
  EXPECT_EQ(keys.size(), 9u);
}

}  // namespace
}  // namespace lu::organize
