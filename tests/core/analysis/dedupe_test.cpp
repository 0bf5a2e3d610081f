#include "core/analysis/dedupe.hpp"

#include <gtest/gtest.h>

#include "support/media_rows.hpp"

namespace lu {
namespace {

using test::MediaRow;

// A job of the given sources and rows, joined and grouped.
struct Run {
  test::JobDb db;
  media::MediaList list;
  assets::Assets assets;
  dedupe::ExactCopies exact;

  std::size_t at(std::string_view display) const {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].display == display) return i;
    }
    throw std::runtime_error("no file " + std::string(display));
  }
  // "reason -> target display" of a file, or "stays".
  std::string fate(std::string_view display) const {
    const auto& d = exact.drafts[at(display)];
    if (!d) return "stays";
    EXPECT_EQ(d->outcome, LedgerOutcome::duplicate_of);
    return d->reason + " -> " + std::string(list[d->target].display);
  }
  // The copies of a keeper as the displays of the listed files.
  std::vector<std::string> copies_of(std::string_view display) const {
    std::vector<std::string> out;
    auto it = exact.copies.find(at(display));
    if (it == exact.copies.end()) return out;
    for (const auto& [asset, file] : it->second) {
      EXPECT_EQ(assets.asset_of[file], asset);
      out.emplace_back(list[file].display);
    }
    return out;
  }
};

std::unique_ptr<Run> run(std::vector<MediaRow> rows, std::vector<std::string> sources = {"/a", "/bb"}) {
  auto r = std::make_unique<Run>();
  std::vector<std::int64_t> ids;
  for (const auto& s : sources) ids.push_back(r->db.add_source(s));
  for (auto& row : rows) {
    row.source = ids.at(static_cast<std::size_t>(row.source));
    test::add_media(r->db, row);
  }
  r->list = test::load(r->db);
  r->assets = assets::join_assets(r->list.records());
  r->exact = dedupe::exact_groups(r->list.records(), r->assets);
  return r;
}

const std::string H = test::key("aa");  // a photo's content
const std::string V = test::key("bb");  // a video's content
const std::string V2 = test::key("cc");

using S = std::vector<std::string>;

TEST(ExactGroups, CopiedLivePhotoIsOneAssetGroup) {
  auto r = run({{.source = 0, .rel = "IMG_1.HEIC", .blake3 = H, .live_id = "L"},
                {.source = 0, .rel = "IMG_1.MOV", .blake3 = V, .live_id = "L"},
                {.source = 1, .rel = "IMG_1.HEIC", .blake3 = H, .live_id = "L"},
                {.source = 1, .rel = "IMG_1.MOV", .blake3 = V, .live_id = "L"}});
  EXPECT_EQ(r->fate("/a/IMG_1.HEIC"), "stays");
  EXPECT_EQ(r->fate("/a/IMG_1.MOV"), "stays");
  EXPECT_EQ(r->fate("/bb/IMG_1.HEIC"), "byte-identical (BLAKE3) -> /a/IMG_1.HEIC");
  EXPECT_EQ(r->fate("/bb/IMG_1.MOV"), "byte-identical (BLAKE3), part of a copied asset -> /a/IMG_1.MOV");
  EXPECT_EQ(r->copies_of("/a/IMG_1.HEIC"), S{"/bb/IMG_1.HEIC"});
  EXPECT_EQ(r->exact.copies.size(), 1u);
  EXPECT_TRUE(r->exact.grouped[r->assets.asset_of[r->at("/bb/IMG_1.MOV")]]);
}

TEST(ExactGroups, CounterpartPrefersTheSameExtension) {
  // Both keeper members share one content key; the copy's members find the member of
  // their own extension.
  auto r = run({{.source = 0, .rel = "X.JPG", .blake3 = H},
                {.source = 0, .rel = "X.AAE", .blake3 = V},
                {.source = 0, .rel = "X.XMP", .blake3 = V},
                {.source = 1, .rel = "X.JPG", .blake3 = H},
                {.source = 1, .rel = "X.XMP", .blake3 = V}});
  EXPECT_EQ(r->fate("/bb/X.XMP"), "byte-identical (BLAKE3), part of a copied asset -> /a/X.XMP");
}

TEST(ExactGroups, LivePhotoAndAStandalonePhoto) {
  // The pair ranks first: the standalone photo is its copy.
  auto first = run({{.source = 0, .rel = "P.HEIC", .blake3 = H, .live_id = "L"},
                    {.source = 0, .rel = "P.MOV", .blake3 = V, .live_id = "L"},
                    {.source = 1, .rel = "S.HEIC", .blake3 = H}});
  EXPECT_EQ(first->fate("/bb/S.HEIC"), "byte-identical (BLAKE3) -> /a/P.HEIC");
  EXPECT_EQ(first->copies_of("/a/P.HEIC"), S{"/bb/S.HEIC"});

  // The standalone photo ranks first (the pair's photo is cut off): the pair has a member
  // without counterpart and stays; file by file, the pair's photo is the only keeper
  // candidate.
  auto second = run({{.source = 0, .rel = "P.HEIC", .blake3 = H, .ends_with_eoi = 0, .live_id = "L"},
                     {.source = 0, .rel = "P.MOV", .blake3 = V, .live_id = "L"},
                     {.source = 1, .rel = "S.HEIC", .blake3 = H}});
  EXPECT_EQ(second->fate("/a/P.HEIC"), "stays");
  EXPECT_EQ(second->fate("/a/P.MOV"), "stays");
  EXPECT_EQ(second->fate("/bb/S.HEIC"), "byte-identical (BLAKE3) -> /a/P.HEIC");
}

TEST(ExactGroups, PairsWithDifferentVideosBothStay) {
  auto r = run({{.source = 0, .rel = "P.HEIC", .blake3 = H, .live_id = "L"},
                {.source = 0, .rel = "P.MOV", .blake3 = V, .live_id = "L"},
                {.source = 1, .rel = "P.HEIC", .blake3 = H, .live_id = "L"},
                {.source = 1, .rel = "P.MOV", .blake3 = V2, .live_id = "L"}});
  for (const auto& m : r->list) EXPECT_EQ(r->fate(m.display), "stays") << m.display;
  EXPECT_TRUE(r->exact.copies.empty());
}

TEST(ExactGroups, StandaloneVideoIsACopyOfThePairsVideo) {
  auto r = run({{.source = 0, .rel = "P.HEIC", .blake3 = H, .live_id = "L"},
                {.source = 0, .rel = "P.MOV", .blake3 = V, .live_id = "L"},
                {.source = 0, .rel = "clip.mov", .blake3 = V}});
  EXPECT_EQ(r->fate("/a/clip.mov"), "byte-identical (BLAKE3) -> /a/P.MOV");
  EXPECT_EQ(r->copies_of("/a/P.MOV"), S{"/a/clip.mov"});
}

TEST(ExactGroups, HardLinksOnlyBetweenPlainFiles) {
  auto r = run({{.source = 0, .rel = "a.jpg", .blake3 = H, .dev = 5, .inode = 77},
                {.source = 0, .rel = "b/a.jpg", .blake3 = H, .dev = 5, .inode = 77},
                {.source = 0, .rel = "c/a.jpg", .blake3 = H, .dev = 5, .inode = 78},
                {.source = 0, .rel = "d/a.jpg", .blake3 = H, .dev = 5},
                {.source = 0, .rel = "z.zip", .entry = "a.jpg", .blake3 = V, .dev = 5, .inode = 90},
                {.source = 0, .rel = "zz.zip", .entry = "a.jpg", .blake3 = V, .dev = 5, .inode = 90}});
  EXPECT_EQ(r->fate("/a/b/a.jpg"), "hard link of the kept file (same data on disk) -> /a/a.jpg");
  EXPECT_EQ(r->fate("/a/c/a.jpg"), "byte-identical (BLAKE3) -> /a/a.jpg");
  EXPECT_EQ(r->fate("/a/d/a.jpg"), "byte-identical (BLAKE3) -> /a/a.jpg");
  EXPECT_EQ(r->fate("/a/zz.zip!a.jpg"), "byte-identical (BLAKE3) -> /a/z.zip!a.jpg");
  EXPECT_EQ(r->exact.hard_links, 1u);
}

TEST(ExactGroups, HardLinkedSidecarOfACopiedAssetKeepsTheHardLinkText) {
  auto r = run({{.source = 0, .rel = "X.JPG", .blake3 = H},
                {.source = 0, .rel = "X.XMP", .blake3 = V, .dev = 1, .inode = 2},
                {.source = 1, .rel = "X.JPG", .blake3 = H},
                {.source = 1, .rel = "X.XMP", .blake3 = V, .dev = 1, .inode = 2}});
  EXPECT_EQ(r->fate("/bb/X.XMP"), "hard link of the kept file (same data on disk) -> /a/X.XMP");
}

TEST(ExactGroups, ChainsEndAtTheFileThatStays) {
  // K and D are copies of one photo; K wins the whole-asset stage. File by file, a Live
  // Photo's video with the same bytes is the only keeper candidate, so K is set aside
  // too: D must point at that video, and K's copies join the video's.
  auto r = run({{.source = 0, .rel = "K.jpg", .blake3 = H},
                {.source = 0, .rel = "P.HEIC", .blake3 = V, .live_id = "L"},
                {.source = 0, .rel = "P.MOV", .blake3 = H, .live_id = "L"},
                {.source = 1, .rel = "K.jpg", .blake3 = H}});
  EXPECT_EQ(r->fate("/a/K.jpg"), "byte-identical (BLAKE3) -> /a/P.MOV");
  EXPECT_EQ(r->fate("/bb/K.jpg"), "byte-identical (BLAKE3) -> /a/P.MOV");
  EXPECT_EQ(r->copies_of("/a/P.MOV"), (S{"/a/K.jpg", "/bb/K.jpg"}));
  EXPECT_EQ(r->exact.copies.size(), 1u);
  for (const auto& [keeper, list] : r->exact.copies) EXPECT_FALSE(r->exact.drafts[keeper]);
}

TEST(ExactGroups, LightKeysAndOddFilesGroupToo) {
  // Content keys from light reads group like BLAKE3 ones; a name that is not UTF-8, a
  // file without dates and a source that has vanished still get their group and reason.
  auto r = run({{.source = 0, .rel = "big.mov", .light_key = "t" + V},
                {.source = 1, .rel = "big.mov", .light_key = "t" + V},
                {.source = 0, .rel = "n.jpg", .blake3 = H},
                {.source = 1, .rel = std::string("\xff\xfe.jpg"), .blake3 = H}},
               {"/a", "/gone/away"});
  EXPECT_EQ(r->fate("/gone/away/big.mov"), "byte-identical (BLAKE3) -> /a/big.mov");
  EXPECT_EQ(r->fate("/gone/away/\xEF\xBF\xBD\xEF\xBF\xBD.jpg"), "byte-identical (BLAKE3) -> /a/n.jpg");
}

TEST(ExactGroups, KeeperOrderFollowsTheKeeperKey) {
  auto r = run({{.source = 0, .rel = "P.HEIC", .blake3 = H, .live_id = "L"},
                {.source = 0, .rel = "P.MOV", .blake3 = V, .live_id = "L"},
                {.source = 0, .rel = "S.HEIC", .blake3 = H}});
  const auto& pair = r->assets.list[r->assets.asset_of[r->at("/a/P.HEIC")]];
  const auto& single = r->assets.list[r->assets.asset_of[r->at("/a/S.HEIC")]];
  EXPECT_TRUE(dedupe::keeper_order(r->list.records(), pair, single));
  EXPECT_FALSE(dedupe::keeper_order(r->list.records(), single, pair));
  EXPECT_FALSE(dedupe::asset_member_pairs(r->list.records(), pair, single));
  auto pairs = dedupe::asset_member_pairs(r->list.records(), single, pair);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::size_t, std::size_t>>{{r->at("/a/S.HEIC"), r->at("/a/P.HEIC")}}));
}

}  // namespace
}  // namespace lu
