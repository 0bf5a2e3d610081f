#include "core/analysis/analysis_groups.hpp"

#include <gtest/gtest.h>

#include "core/analysis/dedupe.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_rows.hpp"

namespace lu {
namespace {

using analysis::AnalysisClass;
using analysis::GroupMap;
using analysis::MemberDraft;
using test::MediaRow;

// A small job taken through the steps before the save: load, assets, exact copies, and
// a group map holding the exact groups; review groups are added by the tests.
struct Job {
  test::JobDb db;
  media::MediaList list;
  assets::Assets assets;
  dedupe::ExactCopies exact;
  GroupMap groups;

  void load() {
    list = test::load(db);
    assets = assets::join_assets(list.records());
    exact = dedupe::exact_groups(list.records(), assets);
    for (const auto& [keeper, copies] : exact.copies) {
      for (const auto& [asset, file] : copies) {
        groups[{AnalysisClass::duplicate, keeper}].push_back({{}, {}, {}, asset, file, AnalysisClass::duplicate});
      }
    }
  }
  std::size_t at(std::string_view display) const {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].display == display) return i;
    }
    throw std::runtime_error("no file " + std::string(display));
  }
  void add_review(AnalysisClass cls, std::string_view keeper, std::string_view member) {
    std::size_t f = at(member);
    groups[{cls, at(keeper)}].push_back({0.5, 0.1, "detail", assets.asset_of[f], f, cls});
  }
  // The save's walk over the groups: values per group in save order, and the tally.
  std::vector<analysis::GroupValues> tally(analysis::GroupTally& t, std::vector<std::size_t> screenshots = {}) {
    std::vector<analysis::GroupRef> refs;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) refs.push_back(it);
    analysis::sort_groups(refs, list.records());
    auto links = analysis::kept_hardlinks(list.records(), exact.drafts);
    std::vector<analysis::GroupValues> out;
    for (auto g : refs) out.push_back(analysis::tally_group(t, g->first, g->second, list.records(), assets, exact.drafts, links));
    for (std::size_t a : screenshots) {
      out.push_back(analysis::tally_screenshot(t, a, list.records(), assets, exact.drafts, links));
    }
    return out;
  }
  // The ledger line the save would write for a file.
  std::string ledger(const analysis::GroupTally& t, std::string_view display) const {
    std::size_t f = at(display);
    if (const auto& d = exact.drafts[f]) return std::string(outcome_code(d->outcome)) + ": " + d->reason;
    return "kept: " + std::string(analysis::kept_reason(t.reasons, f));
  }
};

TEST(GroupOrder, ClassThenKeeperDisplayByBytes) {
  Job j;
  auto s = j.db.add_source("/s");
  for (const char* rel : {"b.jpg", "a.jpg", "ab.jpg", "B.jpg"}) test::add_media(j.db, {.source = s, .rel = rel});
  j.load();
  std::vector<std::pair<AnalysisClass, std::string>> keys = {
      {AnalysisClass::lookalike, "/s/a.jpg"}, {AnalysisClass::burst, "/s/b.jpg"},
      {AnalysisClass::burst, "/s/ab.jpg"},    {AnalysisClass::burst, "/s/a.jpg"},
      {AnalysisClass::duplicate, "/s/b.jpg"}, {AnalysisClass::burst, "/s/B.jpg"}};
  for (const auto& [cls, display] : keys) j.groups[{cls, j.at(display)}];
  std::vector<analysis::GroupRef> refs;
  for (auto it = j.groups.cbegin(); it != j.groups.cend(); ++it) refs.push_back(it);
  analysis::sort_groups(refs, j.list.records());
  std::vector<std::string> got;
  for (auto r : refs) got.push_back(std::string(analysis::class_word(r->first.first)) + " " + std::string(j.list[r->first.second].display));
  EXPECT_EQ(got, (std::vector<std::string>{"duplicate /s/b.jpg", "burst /s/B.jpg", "burst /s/a.jpg",
                                           "burst /s/ab.jpg", "burst /s/b.jpg", "lookalike /s/a.jpg"}));
}

TEST(GroupValues, LedgerReasonsAsTheSaveWritesThem) {
  Job j;
  auto a = j.db.add_source("/a");
  auto b = j.db.add_source("/bb", "takeout_folder");
  const std::string K = test::key("11"), P = test::key("22"), Q = test::key("33");
  test::add_media(j.db, {.source = a, .rel = "k.jpg", .blake3 = K, .dev = 1, .inode = 10});
  test::add_media(j.db, {.source = a, .rel = "link/k.jpg", .blake3 = K, .dev = 1, .inode = 10});
  test::add_media(j.db, {.source = b, .rel = "k.jpg", .blake3 = K, .size = 700});
  test::add_media(j.db, {.source = a, .rel = "burst1.jpg", .blake3 = P, .size = 300});
  test::add_media(j.db, {.source = a, .rel = "burst2.jpg", .blake3 = Q, .size = 200, .dev = 1, .inode = 10});
  test::add_media(j.db, {.source = a, .rel = "alone.jpg"});
  test::add_media(j.db, {.source = a, .rel = "shot.png", .size = 50});
  j.load();
  // k.jpg keeps a duplicate group and a burst group (it is also a lookalike member);
  // burst2 is a review member that is a hard link of the kept k.jpg: it counts in full.
  j.add_review(AnalysisClass::burst, "/a/k.jpg", "/a/burst1.jpg");
  j.add_review(AnalysisClass::burst, "/a/k.jpg", "/a/burst2.jpg");
  j.add_review(AnalysisClass::lookalike, "/a/burst1.jpg", "/a/k.jpg");
  j.add_review(AnalysisClass::lookalike, "/a/alone.jpg", "/a/burst1.jpg");

  analysis::GroupTally t;
  auto values = j.tally(t, {j.assets.asset_of[j.at("/a/shot.png")]});
  ASSERT_EQ(values.size(), 5u);
  // The duplicate group: the hard link frees nothing, the Takeout copy 700 bytes.
  EXPECT_EQ(values[0].keeper_reason, "Kept: from disk, identical copies, shortest path");
  EXPECT_EQ(values[0].files, 2u);
  EXPECT_EQ(values[0].bytes, 700u);
  EXPECT_EQ(values[1].files, 2u);
  EXPECT_EQ(values[1].bytes, 500u);
  EXPECT_EQ(values[4].files, 1u);
  EXPECT_EQ(values[4].bytes, 50u);
  EXPECT_EQ(t.auto_bytes, 700u);

  struct Line {
    const char* display;
    const char* ledger;
  } lines[] = {
      {"/a/k.jpg", "kept: Kept: from disk, identical copies, shortest path"},
      {"/a/link/k.jpg", "duplicate_of: hard link of the kept file (same data on disk)"},
      {"/bb/k.jpg", "duplicate_of: byte-identical (BLAKE3)"},
      {"/a/burst1.jpg", "kept: Kept: from disk, shortest path"},  // keeps a lookalike group
      {"/a/burst2.jpg", "kept: kept for review: burst of /a/k.jpg"},
      {"/a/alone.jpg", "kept: Kept: from disk, shortest path"},
      {"/a/shot.png", "kept: kept for review: screenshot"},
  };
  for (const auto& l : lines) EXPECT_EQ(j.ledger(t, l.display), l.ledger) << l.display;

  auto counts = analysis::class_counts(t.totals);
  ASSERT_EQ(counts.size(), 7u);
  std::vector<std::uint64_t> groups, files, bytes;
  for (const auto& c : counts) groups.push_back(c.groups), files.push_back(c.files), bytes.push_back(c.bytes);
  EXPECT_EQ(groups, (std::vector<std::uint64_t>{1, 0, 0, 0, 1, 2, 1}));
  EXPECT_EQ(files, (std::vector<std::uint64_t>{2, 0, 0, 0, 2, 2, 1}));
  EXPECT_EQ(bytes, (std::vector<std::uint64_t>{700, 0, 0, 0, 500, 1300, 50}));
}

TEST(GroupValues, FirstGroupInSaveOrderWins) {
  Job j;
  auto a = j.db.add_source("/a");
  for (const char* rel : {"k.jpg", "z.jpg", "m.jpg", "n.jpg"}) test::add_media(j.db, {.source = a, .rel = rel});
  j.load();
  // k keeps a lookalike and a resaved group: the resaved one (lower class) speaks for it.
  j.add_review(AnalysisClass::lookalike, "/a/k.jpg", "/a/z.jpg");
  j.add_review(AnalysisClass::resaved, "/a/k.jpg", "/a/m.jpg");
  // n is a member of two review groups: the first in save order gives its note.
  j.add_review(AnalysisClass::smaller_copy, "/a/z.jpg", "/a/n.jpg");
  j.add_review(AnalysisClass::burst, "/a/m.jpg", "/a/n.jpg");
  analysis::GroupTally t;
  auto values = j.tally(t);
  EXPECT_EQ(t.reasons.keeper_reason.at(j.at("/a/k.jpg")), values[0].keeper_reason);
  EXPECT_EQ(j.ledger(t, "/a/n.jpg"), "kept: kept for review: smaller_copy of /a/z.jpg");
  EXPECT_EQ(analysis::review_note(AnalysisClass::lookalike, j.list[j.at("/a/k.jpg")]),
            "kept for review: lookalike of /a/k.jpg");
}

TEST(GroupValues, HardLinksInsideZipsOrWithoutInodeCountInFull) {
  Job j;
  auto a = j.db.add_source("/a");
  const std::string K = test::key("44"), Z = test::key("55");
  test::add_media(j.db, {.source = a, .rel = "k.jpg", .blake3 = K, .size = 10, .dev = 1, .inode = 5});
  test::add_media(j.db, {.source = a, .rel = "x/k.jpg", .blake3 = K, .size = 10, .dev = 1});
  test::add_media(j.db, {.source = a, .rel = "z.zip", .entry = "k.jpg", .blake3 = Z, .size = 20, .dev = 1, .inode = 5});
  test::add_media(j.db, {.source = a, .rel = "zz.zip", .entry = "k.jpg", .blake3 = Z, .size = 20, .dev = 1, .inode = 5});
  j.load();
  analysis::GroupTally t;
  auto values = j.tally(t);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].bytes, 10u);
  EXPECT_EQ(values[1].bytes, 20u);
}

TEST(GroupValues, SameExportAsZipAndAsFolderKeepsTheShorterRealPath) {
  // One Takeout export added twice: as its zip and as the folder it was unpacked into.
  // The zip member's label is the zip's own path, so the unpacked copy (shorter path)
  // stays; labelled "<zip>/<zip name>!member" the zip member would have looked longer
  // still, and a label naming a path that does not exist must never be shown.
  Job j;
  auto zip = j.db.dir / "takeout-20240101T000000Z-001.zip";
  test::make_zip(zip, {{"Takeout/Google Photos/Trip/IMG_1.jpg", "x"}});
  auto zsrc = j.db.add_source(zip.native(), "takeout_zip");
  auto fsrc = j.db.add_source((j.db.dir / "t").native(), "takeout_folder");
  const std::string K = test::key("66");
  test::add_media(j.db, {.source = zsrc, .rel = zip.filename().native(), .entry = "Takeout/Google Photos/Trip/IMG_1.jpg",
                         .blake3 = K});
  test::add_media(j.db, {.source = fsrc, .rel = "Takeout/Google Photos/Trip/IMG_1.jpg", .blake3 = K});
  j.load();
  std::string member = zip.native() + "!Takeout/Google Photos/Trip/IMG_1.jpg";
  std::string unpacked = (j.db.dir / "t").native() + "/Takeout/Google Photos/Trip/IMG_1.jpg";
  analysis::GroupTally t;
  auto values = j.tally(t);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].keeper_reason, "Kept: from Google Takeout, identical copies, shortest path");
  EXPECT_EQ(j.ledger(t, member), "duplicate_of: byte-identical (BLAKE3)");
  EXPECT_EQ(j.list[j.exact.drafts[j.at(member)]->target].display, unpacked);

  // "<dir>/t.zip!" is one character shorter than "<dir>/unpack/", so the zip member
  // stays; the old label "<dir>/t.zip/t.zip!" was longer and set it aside.
  Job k;
  auto zip2 = k.db.dir / "t.zip";
  test::make_zip(zip2, {{"Takeout/Google Photos/Trip/IMG_1.jpg", "x"}});
  auto z2 = k.db.add_source(zip2.native(), "takeout_zip");
  auto f2 = k.db.add_source((k.db.dir / "unpack").native(), "takeout_folder");
  test::add_media(k.db, {.source = z2, .rel = "t.zip", .entry = "Takeout/Google Photos/Trip/IMG_1.jpg", .blake3 = K});
  test::add_media(k.db, {.source = f2, .rel = "Takeout/Google Photos/Trip/IMG_1.jpg", .blake3 = K});
  k.load();
  std::string member2 = zip2.native() + "!Takeout/Google Photos/Trip/IMG_1.jpg";
  EXPECT_FALSE(k.exact.drafts[k.at(member2)]);
}

TEST(GroupValues, EveryLoadedFileGetsALedgerLine) {
  // Odd rows still end with an outcome and a reason: nothing is left out of the ledger.
  Job j;
  auto a = j.db.add_source("/vanished");
  const std::string K = test::key("77");
  test::add_media(j.db, {.source = a, .rel = std::string("\xff.jpg"), .blake3 = K});
  test::add_media(j.db, {.source = a, .rel = std::string("x/\xff.jpg"), .blake3 = K});
  test::add_media(j.db, {.source = a, .rel = "nodate.MOV"});
  test::add_media(j.db, {.source = a, .rel = "nodate.JPG"});
  j.load();
  analysis::GroupTally t;
  j.tally(t);
  EXPECT_EQ(j.ledger(t, "/vanished/\xEF\xBF\xBD.jpg"), "kept: Kept: from disk, identical copies, shortest path");
  EXPECT_EQ(j.ledger(t, "/vanished/x/\xEF\xBF\xBD.jpg"), "duplicate_of: byte-identical (BLAKE3)");
  EXPECT_EQ(j.ledger(t, "/vanished/nodate.JPG"), "kept: unique");
  EXPECT_EQ(j.ledger(t, "/vanished/nodate.MOV"), "kept: unique");
  auto kinds = analysis::asset_counts(j.assets);
  EXPECT_EQ(kinds.live_photos, 1u);
}

}  // namespace
}  // namespace lu
