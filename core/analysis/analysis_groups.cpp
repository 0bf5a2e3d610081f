/*
 * Works out what the save records for groups once the drafts are decided. kept_hardlinks first
 * gathers the links that stay; tally_group and tally_screenshot use them to count freed bytes, and
 * enter reasons and totals into a shared GroupTally. Groups must be tallied in the order
 * sort_groups gives, since the first reason or note of a file stands. Afterwards kept_reason and
 * class_counts read the results.
 */
#include "core/analysis/analysis_groups.hpp"

#include <algorithm>

namespace lu::analysis {

namespace {

bool is_plain(const media::Media& m) { return m.entry.empty(); }
// A file with an entry never counts as a hard link, even when its device and inode are recorded.
bool knows_link(const media::Media& m) { return is_plain(m) && m.dev && m.inode; }

bool is_review_class(AnalysisClass c) {
  return c == AnalysisClass::resaved || c == AnalysisClass::smaller_copy || c == AnalysisClass::burst ||
         c == AnalysisClass::lookalike;
}

void add_to(std::vector<ClassCount>& totals, AnalysisClass cls, const GroupValues& v) {
  // The class code serves as the index without a check, which works because class_totals puts code
  // c at position c; a reordered or shorter list would break this.
  ClassCount& c = totals[static_cast<std::size_t>(cls)];
  c.groups += 1;
  c.files += v.files;
  c.bytes += v.bytes;
}

void note_review(KeptReasons& reasons, const assets::Asset& asset, std::string_view note) {
  // try_emplace leaves an existing note alone, so a file whose asset is in two review groups keeps
  // the note of the group tallied first.
  for (std::size_t f : asset.members) reasons.review_note.try_emplace(f, note);
}

}  // namespace

void sort_groups(std::vector<GroupRef>& groups, std::span<const media::Media> media) {
  std::stable_sort(groups.begin(), groups.end(), [&](const GroupRef& a, const GroupRef& b) {
    if (a->first.first != b->first.first) return a->first.first < b->first.first;
    return media[a->first.second].display < media[b->first.second].display;
  });
}

std::uint64_t group_files(std::span<const MemberDraft> members, const assets::Assets& assets) {
  std::uint64_t n = 0;
  for (const auto& m : members) n += assets.list[m.asset].size();
  return n;
}

std::uint64_t asset_bytes(const assets::Asset& asset, std::span<const media::Media> media,
                          std::span<const std::optional<LedgerDraft>> drafts, const HardLinks& kept_links) {
  std::uint64_t bytes = 0;
  for (std::size_t f : asset.members) {
    const media::Media& m = media[f];
    // With two links to one 5 MB inode, one kept and one with a draft, the drafted file adds 0
    // because the other link still holds the data. A file without a draft adds its full size even
    // though its own link is in the set.
    bool freed_nothing = drafts[f] && knows_link(m) && kept_links.count({*m.dev, *m.inode}) != 0;
    if (!freed_nothing) bytes += m.size;
  }
  return bytes;
}

HardLinks kept_hardlinks(std::span<const media::Media> media, std::span<const std::optional<LedgerDraft>> drafts) {
  HardLinks links;
  for (std::size_t f = 0; f < media.size(); ++f) {
    // This needs the final drafts: a file drafted afterwards would leave its link in the set, and
    // asset_bytes would wrongly count it as freeing nothing.
    if (!drafts[f] && knows_link(media[f])) links.insert({*media[f].dev, *media[f].inode});
  }
  return links;
}

std::vector<keeper::OtherCopy> reason_members(std::span<const MemberDraft> members,
                                              std::span<const media::Media> media, const assets::Assets& assets) {
  std::vector<keeper::OtherCopy> others;
  others.reserve(members.size());
  for (const auto& m : members) others.push_back({&media[m.file], assets.list[m.asset].size()});
  return others;
}

std::string review_note(AnalysisClass cls, const media::Media& keeper) {
  return "kept for review: " + std::string(class_word(cls)) + " of " + std::string(keeper.display);
}

std::string_view kept_reason(const KeptReasons& reasons, std::size_t file) {
  // A file that is the keeper of one group and under review in another answers with its keeper
  // reason. The returned view points into the map's string, so it is valid only while that entry
  // exists.
  if (auto it = reasons.keeper_reason.find(file); it != reasons.keeper_reason.end()) return it->second;
  if (auto it = reasons.review_note.find(file); it != reasons.review_note.end()) return it->second;
  return kUnique;
}

std::vector<ClassCount> class_totals() {
  std::vector<ClassCount> totals;
  for (std::uint8_t c = 0; c < 7; ++c) totals.push_back({static_cast<AnalysisClass>(c), 0, 0, 0});
  return totals;
}

std::vector<ClassCount> class_counts(const std::vector<ClassCount>& totals) {
  std::vector<ClassCount> out = totals;
  std::sort(out.begin(), out.end(), [](const ClassCount& a, const ClassCount& b) { return a.cls < b.cls; });
  return out;
}

GroupValues tally_group(GroupTally& tally, const GroupKey& key, std::span<const MemberDraft> members,
                        std::span<const media::Media> media, const assets::Assets& assets,
                        std::span<const std::optional<LedgerDraft>> drafts, const HardLinks& kept_links) {
  const auto [cls, keeper_file] = key;
  const media::Media& keeper = media[keeper_file];
  GroupValues v;
  auto others = reason_members(members, media, assets);
  v.keeper_reason = keeper::keeper_reason(keeper, assets.list[assets.asset_of[keeper_file]].size(), others);
  // One file can be the keeper in groups of several classes, since the key holds both; the map
  // keeps the first group's reason, while v carries this group's own.
  tally.reasons.keeper_reason.try_emplace(keeper_file, v.keeper_reason);
  v.files = group_files(members, assets);
  for (const auto& m : members) v.bytes += asset_bytes(assets.list[m.asset], media, drafts, kept_links);
  if (is_auto(cls)) tally.auto_bytes += v.bytes;
  if (is_review_class(cls)) {
    std::string note = review_note(cls, keeper);
    for (const auto& m : members) note_review(tally.reasons, assets.list[m.asset], note);
  }
  add_to(tally.totals, cls, v);
  return v;
}

GroupValues tally_screenshot(GroupTally& tally, std::size_t asset, std::span<const media::Media> media,
                             const assets::Assets& assets, std::span<const std::optional<LedgerDraft>> drafts,
                             const HardLinks& kept_links) {
  const assets::Asset& a = assets.list[asset];
  GroupValues v;
  v.files = a.size();
  v.bytes = asset_bytes(a, media, drafts, kept_links);
  note_review(tally.reasons, a, kScreenshotNote);
  add_to(tally.totals, AnalysisClass::screenshot, v);
  return v;
}

AssetCounts asset_counts(const assets::Assets& assets) {
  AssetCounts c;
  // An asset of another kind adds to no counter, so the three counts need not sum to the list's
  // size.
  for (const auto& a : assets.list) {
    if (a.kind == assets::AssetKind::live_photo) ++c.live_photos;
    if (a.kind == assets::AssetKind::raw_jpeg) ++c.raw_jpeg;
    if (a.kind == assets::AssetKind::with_sidecars) ++c.with_sidecars;
  }
  return c;
}

}  // namespace lu::analysis
