// The analysis, the review of its groups, the thumbnail pre-render and the games.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

// Where a merged fact of a keeper's library copy comes from.
constexpr std::string_view kMergeSourceWords[] = {"exif", "quicktime", "takeout_json", "folder", "filename", "xmp"};

// No argument in this area takes this set, so its place in kEnums is what makes it part of the
// contract.
constexpr EnumDecl kMergeSource{"MergeSource", kMergeSourceWords};

constexpr const EnumDecl* kEnums[] = {&kMergeSource};

// Shared by analysis_groups and review_groups, so a change here alters both. The class is plain
// text with no word set attached, and neither offset nor limit can be negative.
constexpr ArgDecl kGroupsPage[] = {arg("class", text), arg("offset", u64), arg("limit", u64)};
// Fields inside the record have snake_case keys, while top-level arguments are camelCase:
// save_decision reads decision.group_id, clear_decision reads groupId. Only the group is required.
constexpr ArgDecl kDecisionFields[] = {arg("group_id", i64), optional_arg("keeper_file_id", i64),
                                       optional_arg("saved_file_ids", i64_list)};
constexpr RecordDecl kDecisionArg{"Decision", kDecisionFields};
// record_arg stores the address of kDecisionArg, so the record must be a constant with static
// storage and not a temporary.
constexpr ArgDecl kSaveDecision[] = {record_arg("decision", kDecisionArg)};
constexpr ArgDecl kClearDecision[] = {arg("groupId", i64)};
constexpr ArgDecl kMergePlanArgs[] = {arg("keeperFileId", i64)};
// One table serves class_rule, apply_to_all and undo_apply_to_all, so all three name the class by
// the same key.
constexpr ArgDecl kClass[] = {arg("class", text)};
constexpr ArgDecl kGameTwins[] = {arg("count", u32)};
constexpr ArgDecl kGamePhotosArgs[] = {arg("dated", u32), arg("undated", u32)};
constexpr ArgDecl kGameFeedback[] = {arg("groupId", i64), arg("kind", text)};
constexpr ArgDecl kGameSuggestYear[] = {arg("fileId", i64), arg("year", i32)};

// "X | null" marks an answer that may be absent, as for analysis_counts and merge_plan; the page
// has to handle null there.
constexpr CommandDecl kCommands[] = {
    {"start_analysis", Mode::sync, {}, "null"},
    {"cancel_analysis", Mode::sync, {}, "boolean"},
    {"analysis_running", Mode::sync, {}, "boolean"},
    {"analysis_counts", Mode::sync, {}, "AnalysisCounts | null"},
    {"analysis_groups", Mode::sync, kGroupsPage, "AnalysisGroup[]"},
    {"start_thumbnails", Mode::sync, {}, "null"},
    {"review_groups", Mode::sync, kGroupsPage, "ReviewGroup[]"},
    {"save_decision", Mode::sync, kSaveDecision, "null"},
    {"clear_decision", Mode::sync, kClearDecision, "null"},
    {"merge_plan", Mode::sync, kMergePlanArgs, "MergePlan | null"},
    {"class_rule", Mode::sync, kClass, "ClassRule"},
    {"apply_to_all", Mode::sync, kClass, "number"},
    // Takes back the latest apply_to_all of the class as one step: the groups it decided.
    {"undo_apply_to_all", Mode::sync, kClass, "number[]"},
    {"game_twins", Mode::async, kGameTwins, "TwinPair[]"},
    {"game_photos", Mode::async, kGamePhotosArgs, "GamePhotos"},
    {"game_feedback", Mode::async, kGameFeedback, "null"},
    {"game_suggest_year", Mode::async, kGameSuggestYear, "null"},
};

}  // namespace

// kEnums is passed as it stands because Area takes pointers to word sets, whereas commands and
// records are spans of the declarations themselves.
Area review_area() { return {kCommands, review_records(), kEnums}; }

}  // namespace lu::contract
