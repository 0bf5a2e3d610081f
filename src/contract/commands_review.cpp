// The analysis, the review of its groups, the thumbnail pre-render and the games.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

// Where a merged fact of a keeper's library copy comes from.
constexpr std::string_view kMergeSourceWords[] = {"exif", "quicktime", "takeout_json", "folder", "filename", "xmp"};

constexpr EnumDecl kMergeSource{"MergeSource", kMergeSourceWords};

constexpr const EnumDecl* kEnums[] = {&kMergeSource};

// The payload of "analysis-progress".
constexpr AnswerField kAnalysisProgress[] = {
    {"phase", "string"},
    {"done", "number"},
    {"total", "number"},
};

constexpr AnswerField kClassCount[] = {
    {"class", "string"}, {"groups", "number"}, {"files", "number"}, {"bytes", "number"},
};

// The payload of "analysis-done" and the summary of analysis_counts.
constexpr AnswerField kAnalysisSummary[] = {
    {"files", "number"},           {"assets", "number"},          {"live_photos", "number"},
    {"raw_jpeg", "number"},        {"with_sidecars", "number"},   {"duplicates", "number"},
    {"hard_links", "number"},      {"merged", "number"},          {"auto_bytes", "number"},
    {"classes", "ClassCount[]"},   {"candidate_clusters", "number"}, {"hash_pairs", "number"},
    {"burst_links", "number"},     {"pixel_checks", "number"},    {"digest_checks", "number"},
    {"stored_checks", "number"},   {"stored_declined", "number"}, {"source_reads", "number"},
    {"source_read_bytes", "number"}, {"side_reads", "number"},    {"side_read_bytes", "number"},
    {"thumbs_rendered", "number"}, {"too_large", "number"},       {"decode_failed", "number"},
    {"decode_peak_bytes", "number"}, {"resumed_clusters", "number"}, {"ledger_complete", "boolean"},
    {"elapsed_secs", "number | null"},
    {"decisions_kept", "number"},     {"decisions_reopened", "number"},
};

constexpr AnswerField kClassTotals[] = {
    {"class", "string"}, {"auto", "boolean"}, {"groups", "number"}, {"files", "number"}, {"bytes", "number"},
};

constexpr AnswerField kAnalysisCounts[] = {
    {"classes", "ClassTotals[]"},
    {"summary", "AnalysisSummary"},
};

constexpr AnswerField kGroupMember[] = {
    {"file_id", "number"},        {"asset_id", "number | null"},     {"asset_kind", "string | null"},
    {"path", "string"},           {"source_kind", "string"},          {"size", "number"},
    {"width", "number | null"},   {"height", "number | null"},        {"date", "string | null"},
    {"date_source", "string | null"}, {"flags", "string[]"},          {"is_keeper", "boolean"},
    {"keeper_reason", "string | null"}, {"verdict", "string | null"}, {"tile_max", "number | null"},
    {"mean_diff", "number | null"}, {"detail", "string | null"},      {"outcome", "string | null"},
    {"asset_files", "string[]"},
};

constexpr AnswerField kAnalysisGroup[] = {
    {"id", "number"},          {"class", "string"},        {"auto", "boolean"},
    {"keeper_file_id", "number | null"}, {"keeper_reason", "string | null"}, {"files", "number"},
    {"bytes", "number"},       {"members", "GroupMember[]"},
};

// The payload of "thumb-progress".
constexpr AnswerField kThumbProgress[] = {
    {"done", "number"},
    {"total", "number"},
};

constexpr AnswerField kReviewMember[] = {
    {"file_id", "number"},        {"asset_id", "number | null"},     {"asset_kind", "string | null"},
    {"path", "string"},           {"source_kind", "SourceKind"},      {"size", "number"},
    {"width", "number | null"},   {"height", "number | null"},        {"date", "string | null"},
    {"date_source", "string | null"}, {"flags", "string[]"},          {"is_keeper", "boolean"},
    {"keeper_reason", "string | null"}, {"verdict", "string | null"}, {"tile_max", "number | null"},
    {"mean_diff", "number | null"}, {"detail", "string | null"},      {"outcome", "string | null"},
    {"asset_files", "string[]"},  {"source_label", "string"},         {"camera", "string | null"},
    {"has_gps", "boolean"},       {"thumb_key", "string | null"},
};

// A person's decision for one review group (also the argument of save_decision).
constexpr AnswerField kDecision[] = {
    {"group_id", "number"},
    {"keeper_file_id", "number | null"},
    {"saved_file_ids", "number[]"},
};

constexpr AnswerField kReviewGroup[] = {
    {"id", "number"},          {"class", "string"},        {"auto", "boolean"},
    {"keeper_file_id", "number | null"}, {"keeper_reason", "string | null"}, {"files", "number"},
    {"bytes", "number"},       {"members", "ReviewMember[]"}, {"risk", "number"},
    {"risk_reasons", "string[]"}, {"decision", "Decision | null"},
};

constexpr AnswerField kClassRule[] = {
    {"class", "string"},                  {"undecided_groups", "number"},
    {"extras", "number"},                 {"extras_bytes", "number"},
    {"extras_by_source", "map<number>"},  {"keepers_by_source", "map<number>"},
    {"keeper_reasons", "map<number>"},
};

constexpr AnswerField kMergeChoice[] = {
    {"value", "json"},
    {"source_file_id", "number"},
    {"source_path", "string"},
    {"source", "MergeSource"},
};

constexpr AnswerField kMergePlan[] = {
    {"keeper_file_id", "number"},     {"keeper_path", "string"},         {"date", "MergeChoice | null"},
    {"gps", "MergeChoice | null"},    {"caption", "MergeChoice | null"}, {"title", "MergeChoice | null"},
    {"albums", "MergeChoice[]"},      {"keywords", "MergeChoice[]"},
};

constexpr AnswerField kTwinPair[] = {
    {"group_id", "number"}, {"class", "string"}, {"a", "number"}, {"b", "number"},
};

constexpr AnswerField kDatedPhoto[] = {
    {"file_id", "number"}, {"year", "number"},
};

constexpr AnswerField kGamePhotos[] = {
    {"dated", "DatedPhoto[]"}, {"undated", "number[]"}, {"oldest", "DatedPhoto | null"},
};

constexpr AnswerRecord kRecords[] = {
    {"AnalysisProgress", kAnalysisProgress}, {"ClassCount", kClassCount},     {"AnalysisSummary", kAnalysisSummary},
    {"ClassTotals", kClassTotals},           {"AnalysisCounts", kAnalysisCounts}, {"GroupMember", kGroupMember},
    {"AnalysisGroup", kAnalysisGroup},       {"ThumbProgress", kThumbProgress}, {"ReviewMember", kReviewMember},
    {"Decision", kDecision},                 {"ReviewGroup", kReviewGroup},   {"ClassRule", kClassRule},
    {"MergeChoice", kMergeChoice},           {"MergePlan", kMergePlan},       {"TwinPair", kTwinPair},
    {"DatedPhoto", kDatedPhoto},             {"GamePhotos", kGamePhotos},
};

constexpr ArgDecl kGroupsPage[] = {arg("class", text), arg("offset", u64), arg("limit", u64)};
constexpr ArgDecl kDecisionFields[] = {arg("group_id", i64), optional_arg("keeper_file_id", i64),
                                       optional_arg("saved_file_ids", i64_list)};
constexpr RecordDecl kDecisionArg{"Decision", kDecisionFields};
constexpr ArgDecl kSaveDecision[] = {record_arg("decision", kDecisionArg)};
constexpr ArgDecl kClearDecision[] = {arg("groupId", i64)};
constexpr ArgDecl kMergePlanArgs[] = {arg("keeperFileId", i64)};
constexpr ArgDecl kClass[] = {arg("class", text)};
constexpr ArgDecl kGameTwins[] = {arg("count", u32)};
constexpr ArgDecl kGamePhotosArgs[] = {arg("dated", u32), arg("undated", u32)};
constexpr ArgDecl kGameFeedback[] = {arg("groupId", i64), arg("kind", text)};
constexpr ArgDecl kGameSuggestYear[] = {arg("fileId", i64), arg("year", i32)};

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

Area review_area() { return {kCommands, kRecords, kEnums}; }

}  // namespace lu::contract
