// Groups of the analysis and the values the save writes for them: the drafts that set a
// file aside, the members of every group, the order groups are saved in, each group's
// files and bytes (a set-aside hard link of a file that stays frees nothing), the ledger
// reason of every kept file, and the per-class totals of the summary. Pure: works on the
// loaded records and the run's maps by index; never touches the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/analysis_class.hpp"
#include "core/analysis/assets.hpp"
#include "core/analysis/keeper.hpp"
#include "core/scan/media_record.hpp"
#include "core/store/db_ledger_outcome.hpp"

namespace lu::analysis {

// The ledger outcome decided for `file` (a file index): set aside as duplicate_of or
// merged_into `target` for `reason`. The run keeps at most one per file, in the file's
// slot; a file without a draft stays. A cluster outcome lists its drafts with their files.
struct LedgerDraft {
  std::size_t file = 0;
  LedgerOutcome outcome = LedgerOutcome::duplicate_of;
  std::size_t target = 0;
  std::string reason;
  bool operator==(const LedgerDraft&) const = default;
};

// One member of a group: its asset, the file that stands for it, and the verdict.
struct MemberDraft {
  std::optional<double> tile_max;
  std::optional<double> mean_diff;
  std::optional<std::string> detail;
  std::size_t asset = 0;
  std::size_t file = 0;
  AnalysisClass cls = AnalysisClass::duplicate;
  bool operator==(const MemberDraft&) const = default;
};

// (class, keeper file index); ordered by class code, then keeper index.
using GroupKey = std::pair<AnalysisClass, std::size_t>;
using GroupMap = std::map<GroupKey, std::vector<MemberDraft>>;
using GroupRef = GroupMap::const_iterator;

// (device, inode) of a plain file, and a set of them.
using HardLink = std::pair<std::int64_t, std::int64_t>;
struct HardLinkHash {
  std::size_t operator()(const HardLink& h) const {
    return std::hash<std::int64_t>{}(h.first) * 0x9E3779B97F4A7C15ull ^ std::hash<std::int64_t>{}(h.second);
  }
};
using HardLinks = std::unordered_set<HardLink, HardLinkHash>;

// Per-class totals of the saved groups.
struct ClassCount {
  AnalysisClass cls = AnalysisClass::duplicate;
  std::uint64_t groups = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The save order: by class code, then the keeper's display text by bytes (stable, so
// groups with one display text keep map order). Group ids rise in this order, and every
// "first group wins" rule follows it.
void sort_groups(std::vector<GroupRef>& groups, std::span<const media::Media> media);

// Files of a group: the file counts of the members' assets summed (the keeper's asset
// not counted).
std::uint64_t group_files(std::span<const MemberDraft> members, const assets::Assets& assets);

// Bytes of an asset: its files' sizes, where a file counts 0 when it is being set aside
// (has a draft), is a plain file, knows its device and inode, and that pair is in
// `kept_links`: setting aside a hard link of a file that stays frees no space.
std::uint64_t asset_bytes(const assets::Asset& asset, std::span<const media::Media> media,
                          std::span<const std::optional<LedgerDraft>> drafts, const HardLinks& kept_links);

// The (device, inode) of every file that stays, is a plain file and knows both.
HardLinks kept_hardlinks(std::span<const media::Media> media,
                                  std::span<const std::optional<LedgerDraft>> drafts);

// The members as other copies for keeper::keeper_reason, in member order.
std::vector<keeper::OtherCopy> reason_members(std::span<const MemberDraft> members,
                                              std::span<const media::Media> media, const assets::Assets& assets);

// "kept for review: <class> of <keeper's display>".
std::string review_note(AnalysisClass cls, const media::Media& keeper);
inline constexpr std::string_view kScreenshotNote = "kept for review: screenshot";
inline constexpr std::string_view kUnique = "unique";

// Reasons of kept files, filled in save order; the first entry of a file wins.
struct KeptReasons {
  std::map<std::size_t, std::string> keeper_reason;  // file index -> keeper reason
  std::map<std::size_t, std::string> review_note;    // file index -> first review note
};

// The ledger reason of a kept file: its keeper reason, else its review note, else "unique".
std::string_view kept_reason(const KeptReasons& reasons, std::size_t file);

// All seven classes in code order, at zero.
std::vector<ClassCount> class_totals();
// The summary's list (one entry per class in code order, zeros included).
std::vector<ClassCount> class_counts(const std::vector<ClassCount>& totals);

// One saved group's values.
struct GroupValues {
  std::string keeper_reason;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// What the save computes, group by group, in save order. Groups first (order of
// sort_groups), then screenshots (one per asset, in list order).
struct GroupTally {
  KeptReasons reasons;
  std::vector<ClassCount> totals = class_totals();
  std::uint64_t auto_bytes = 0;
};

// The values of one group, entered into the tally: its keeper's reason (first group
// wins), review notes for every file of a review-class member's asset (first wins),
// class totals and, for duplicate and same_photo, auto bytes.
GroupValues tally_group(GroupTally& tally, const GroupKey& key, std::span<const MemberDraft> members,
                        std::span<const media::Media> media, const assets::Assets& assets,
                        std::span<const std::optional<LedgerDraft>> drafts, const HardLinks& kept_links);

// The same for a screenshot group of one asset (no keeper).
GroupValues tally_screenshot(GroupTally& tally, std::size_t asset, std::span<const media::Media> media,
                             const assets::Assets& assets, std::span<const std::optional<LedgerDraft>> drafts,
                             const HardLinks& kept_links);

// Assets of the kinds live_photo, raw_jpeg and with_sidecars, for the summary.
struct AssetCounts {
  std::uint64_t live_photos = 0;
  std::uint64_t raw_jpeg = 0;
  std::uint64_t with_sidecars = 0;
};
AssetCounts asset_counts(const assets::Assets& assets);

}  // namespace lu::analysis
