/*
 * Holds constant tables that describe JSON records, and looks them up by name. Each field table
 * pairs field names with types written as text; a type such as ClassCount[] refers to another
 * record by name only, so the field tables can stand in any order. kRecords gathers them under
 * their record names and so has to come after them. answer_records hands out the whole list and
 * find_answer_record one entry of it, both pointing into storage that lasts as long as the
 * program.
 */
#include "src/answer_types.hpp"

namespace lu::app {

namespace {

constexpr AnswerField kSourceEntry[] = {
    {"id", "number"},           {"path", "string"},     {"kind", "string"},  {"read_only", "boolean"},
    {"placeholders", "number"}, {"packages", "number"}, {"files", "number"},
};

constexpr AnswerField kScanTotals[] = {
    {"files", "number"},        {"by_kind", "map"},        {"by_source", "map"},     {"placeholders", "number"},
    {"packages", "number"},     {"skipped", "number"},     {"unreadable", "number"}, {"undated", "number"},
    {"bytes_total", "number"},  {"bytes_hashed", "number"}, {"light_files", "number"}, {"bytes_light", "number"},
    {"takeout_linked", "number"}, {"complete", "boolean"},
};

constexpr AnswerField kLedgerReport[] = {
    {"files", "number"},          {"with_outcome", "number"},          {"missing", "number"},
    {"duplicated", "number"},     {"orphaned", "number"},              {"dangling_targets", "number"},
    {"by_outcome", "map"},        {"metadata_enriched", "number"},     {"enriched_inconsistent", "number"},
    {"copies_without_hash", "number"},
};

// Nests two records: summary and ledger hold whole objects, while ledger_complete sits beside
// ledger and not inside it.
constexpr AnswerField kScanSummary[] = {
    {"summary", "ScanTotals"},
    {"ledger", "LedgerReport"},
    {"ledger_complete", "boolean"},
};

// One shape serves date, gps, caption, title, albums and keywords in MergePlan, so value stays
// open as json.
constexpr AnswerField kMergeChoice[] = {
    {"value", "json"},
    {"source_file_id", "number"},
    {"source_path", "string"},
    {"source", "string"},
};

// The four single choices may be null. albums and keywords may not, so an empty list stands for
// none there.
constexpr AnswerField kMergePlan[] = {
    {"keeper_file_id", "number"},     {"keeper_path", "string"},       {"date", "MergeChoice | null"},
    {"gps", "MergeChoice | null"},    {"caption", "MergeChoice | null"}, {"title", "MergeChoice | null"},
    {"albums", "MergeChoice[]"},      {"keywords", "MergeChoice[]"},
};

// The first nineteen fields repeat GroupMember in the same order; source_label, camera, has_gps
// and thumb_key come on top. Nothing links the two tables, so a change to a shared field has to be
// made in both by hand.
constexpr AnswerField kReviewMember[] = {
    {"file_id", "number"},        {"asset_id", "number | null"},     {"asset_kind", "string | null"},
    {"path", "string"},           {"source_kind", "string"},          {"size", "number"},
    {"width", "number | null"},   {"height", "number | null"},        {"date", "string | null"},
    {"date_source", "string | null"}, {"flags", "string[]"},          {"is_keeper", "boolean"},
    {"keeper_reason", "string | null"}, {"verdict", "string | null"}, {"tile_max", "number | null"},
    {"mean_diff", "number | null"}, {"detail", "string | null"},      {"outcome", "string | null"},
    {"asset_files", "string[]"},  {"source_label", "string"},         {"camera", "string | null"},
    {"has_gps", "boolean"},       {"thumb_key", "string | null"},
};

constexpr AnswerField kDecision[] = {
    {"group_id", "number"},
    {"keeper_file_id", "number | null"},
    {"saved_file_ids", "number[]"},
};

// Extends the eight fields of AnalysisGroup with risk, risk_reasons and decision, and its members
// are ReviewMember instead of GroupMember. decision is null for a group without one.
constexpr AnswerField kReviewGroup[] = {
    {"id", "number"},          {"class", "string"},        {"auto", "boolean"},
    {"keeper_file_id", "number | null"}, {"keeper_reason", "string | null"}, {"files", "number"},
    {"bytes", "number"},       {"members", "ReviewMember[]"}, {"risk", "number"},
    {"risk_reasons", "string[]"}, {"decision", "Decision | null"},
};

constexpr AnswerField kClassRule[] = {
    {"class", "string"},           {"undecided_groups", "number"}, {"extras", "number"},
    {"extras_bytes", "number"},    {"extras_by_source", "map"},    {"keepers_by_source", "map"},
    {"keeper_reasons", "map"},
};

// The payload of "scan-progress".
constexpr AnswerField kScanProgress[] = {
    {"files_seen", "number"},   {"files_read", "number"},    {"bytes_seen", "number"},
    {"bytes_read", "number"},   {"current_source", "string"}, {"elapsed_secs", "number"},
    {"read_rate", "number"},    {"files_total", "number | null"}, {"bytes_total", "number | null"},
    {"eta_secs", "number | null"},
};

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
};

// Differs from ClassCount only by auto, which stands second and not at the end.
constexpr AnswerField kClassTotals[] = {
    {"class", "string"}, {"auto", "boolean"}, {"groups", "number"}, {"files", "number"}, {"bytes", "number"},
};

// Classes appear twice in this record: here as ClassTotals with auto, and inside summary as
// ClassCount without it.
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

constexpr AnswerField kAppPrefs[] = {
    {"onboarded", "boolean"},
};

constexpr AnswerField kTwinPair[] = {
    {"group_id", "number"}, {"class", "string"}, {"a", "number"}, {"b", "number"},
};

constexpr AnswerField kDatedPhoto[] = {
    {"file_id", "number"}, {"year", "number"},
};

// undated lists bare numbers, as there is no year to pair them with; dated and oldest use
// DatedPhoto, whose year cannot be null.
constexpr AnswerField kGamePhotos[] = {
    {"dated", "DatedPhoto[]"}, {"undated", "number[]"}, {"oldest", "DatedPhoto | null"},
};

// Each field array converts to a span that takes its length from the array, so adding a field
// needs no count. A table that is not listed here cannot be found by name, so a record named in
// another record's field type has to be listed too.
constexpr AnswerRecord kRecords[] = {
    {"SourceEntry", kSourceEntry}, {"ScanTotals", kScanTotals},   {"LedgerReport", kLedgerReport},
    {"ScanSummary", kScanSummary}, {"MergeChoice", kMergeChoice}, {"MergePlan", kMergePlan},
    {"ScanProgress", kScanProgress}, {"AppPrefs", kAppPrefs},   {"ReviewMember", kReviewMember},
    {"Decision", kDecision},         {"ReviewGroup", kReviewGroup}, {"ClassRule", kClassRule},
    {"AnalysisProgress", kAnalysisProgress}, {"ClassCount", kClassCount}, {"AnalysisSummary", kAnalysisSummary},
    {"ClassTotals", kClassTotals}, {"AnalysisCounts", kAnalysisCounts}, {"GroupMember", kGroupMember},
    {"AnalysisGroup", kAnalysisGroup},
    {"TwinPair", kTwinPair},         {"DatedPhoto", kDatedPhoto},   {"GamePhotos", kGamePhotos},
};

}  // namespace

// The span covers constant static data, so callers may keep it without copying.
std::span<const AnswerRecord> answer_records() { return kRecords; }

// Compares whole names, case included. A field's type text is not yet a name: Decision | null has
// to be cut to Decision, and MergeChoice[] to MergeChoice, or the search gives null.
const AnswerRecord* find_answer_record(std::string_view name) {
  // The loop variable has to be a reference: with a copy, the address returned would die with the
  // loop.
  for (const AnswerRecord& r : kRecords) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

}  // namespace lu::app
