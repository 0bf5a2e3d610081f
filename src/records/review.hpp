// The page records of the analysis, the review and the games: the tables of the engine's
// structs the page reads, and the records only the page has (the analysis counts, a
// review group with its members' extras, progress payloads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/analysis/analysis_class.hpp"
#include "core/analysis/analysis_results.hpp"
#include "core/analysis/analysis_summary.hpp"
#include "core/review/games.hpp"
#include "core/review/review_db.hpp"
#include "core/review/review_merge_plan.hpp"
#include "core/review/review_page.hpp"
#include "src/records/page_record.hpp"

namespace lu::records {

// The payload of "analysis-progress".
struct AnalysisProgress {
  // Only a view: the text it points at must stay alive until the payload has been turned into
  // JSON.
  std::string_view phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// The answer of analysis_counts: the saved groups per class and the stored summary.
struct AnalysisCounts {
  std::vector<analysis::ClassCount> classes;
  analysis::AnalysisSummary summary;
};

// The payload of "thumb-progress".
struct ThumbProgress {
  // Both start at zero, so a value filled in by nobody reads as 0 of 0; a reader must not divide
  // by `total` unchecked.
  std::size_t done = 0;
  std::size_t total = 0;
};

// One member of a review group: its analysis facts and what the review shows besides.
struct ReviewMember {
  // Borrowed, like `extra`: neither pointer owns its target. The record table reads its fields
  // through both of them, so both must be set before a member is sent, as review_members does.
  const analysis::GroupMember* member = nullptr;
  const review::ReviewMemberExtra* extra = nullptr;
};

// The members of a review group beside their extras, in member order.
inline std::vector<ReviewMember> review_members(const review::ReviewGroup& group) {
  // Pairs by index: member 2 goes with extras[2], so `extras` must hold at least as many entries
  // as the group has members. The result points into `group`, which must therefore outlive it and
  // keep both vectors unchanged meanwhile. A group without members gives an empty vector.
  std::vector<ReviewMember> out;
  out.reserve(group.group.members.size());
  for (std::size_t i = 0; i < group.group.members.size(); ++i) out.push_back({&group.group.members[i], &group.extras[i]});
  return out;
}

// The answer of class_rule: the class and what accepting its choices would do.
struct ClassRule {
  // `duplicate` is only a starting value. Whoever fills this struct must set the class that `rule`
  // was worked out for, since the table sends the two side by side without comparing them.
  analysis::AnalysisClass cls = analysis::AnalysisClass::duplicate;
  review::ClassRule rule;
};

// What an analysis group and a review group both show of the group itself.
inline constexpr auto kGroupHead = [] {
  using T = analysis::AnalysisGroup;
  // The pointers are to members of AnalysisGroup. Its own record can therefore append to this
  // tuple directly, while ReviewGroup, which holds an AnalysisGroup inside, must reach it through
  // spread. A field added here appears in both records. "class" and "auto" are C++ keywords, which
  // is why those members have other names than their JSON fields.
  return std::tuple{field("id", &T::id),
                    field("class", &T::cls),
                    field("auto", &T::is_auto),
                    field("keeper_file_id", &T::keeper_file_id),
                    field("keeper_reason", &T::keeper_reason, lossy),
                    field("files", &T::files),
                    field("bytes", &T::bytes)};
}();

}  // namespace lu::records

namespace lu::contract {

// The classes go to the page as their stored words, declared as plain text.
template <>
struct WordsOf<analysis::AnalysisClass> {
  static constexpr std::string_view set = {};
  // Takes the word from the engine's class_word instead of deriving from TableWords, so the page
  // gets the same word that function gives everywhere else.
  static std::string_view word(analysis::AnalysisClass c) { return analysis::class_word(c); }
};

// Each Record in this header has a matching declare line in review.cpp, in the same order. A new
// table needs its line there too, or the list returned by review_records will lack it.
template <>
struct Record<records::AnalysisProgress> {
  using T = records::AnalysisProgress;
  static constexpr std::string_view name = "AnalysisProgress";
  // The strings are the names the page reads and the pointers tie them to the struct. Renaming a
  // struct member breaks the build until the pointer follows; changing a string compiles here but
  // changes what the page receives.
  static constexpr auto members = std::tuple{field("phase", &T::phase), field("done", &T::done), field("total", &T::total)};
};

template <>
struct Record<analysis::SummaryClass> {
  using T = analysis::SummaryClass;
  // Mind the crossed names: SummaryClass is sent as "ClassCount", while the engine's struct called
  // ClassCount is sent as "ClassTotals" further down. Both are in the same list, so their record
  // names must differ.
  static constexpr std::string_view name = "ClassCount";
  static constexpr auto members = std::tuple{field("class", &T::cls), field("groups", &T::groups),
                                             field("files", &T::files), field("bytes", &T::bytes)};
};

// The payload of "analysis-done" and the summary of analysis_counts; the stored form
// (analysis_runs.summary) is the engine's own.
template <>
struct Record<analysis::AnalysisSummary> {
  using T = analysis::AnalysisSummary;
  static constexpr std::string_view name = "AnalysisSummary";
  // Every field is read straight from its member except `elapsed_secs`. That one passes through
  // finite, so 12.5 stays 12.5 while a NaN or an infinity becomes an empty optional. The plus
  // before the lambda turns it into a plain function pointer, which works only as long as the
  // lambda captures nothing.
  static constexpr auto members = std::tuple{
      field("files", &T::files),
      field("assets", &T::assets),
      field("live_photos", &T::live_photos),
      field("raw_jpeg", &T::raw_jpeg),
      field("with_sidecars", &T::with_sidecars),
      field("duplicates", &T::duplicates),
      field("hard_links", &T::hard_links),
      field("merged", &T::merged),
      field("auto_bytes", &T::auto_bytes),
      field("classes", &T::classes),
      field("candidate_clusters", &T::candidate_clusters),
      field("hash_pairs", &T::hash_pairs),
      field("burst_links", &T::burst_links),
      field("pixel_checks", &T::pixel_checks),
      field("digest_checks", &T::digest_checks),
      field("stored_checks", &T::stored_checks),
      field("stored_declined", &T::stored_declined),
      field("source_reads", &T::source_reads),
      field("source_read_bytes", &T::source_read_bytes),
      field("side_reads", &T::side_reads),
      field("side_read_bytes", &T::side_read_bytes),
      field("thumbs_rendered", &T::thumbs_rendered),
      field("too_large", &T::too_large),
      field("decode_failed", &T::decode_failed),
      field("decode_peak_bytes", &T::decode_peak_bytes),
      field("resumed_clusters", &T::resumed_clusters),
      field("ledger_complete", &T::ledger_complete),
      field("elapsed_secs", +[](const T& s) { return records::finite(s.elapsed_secs); }),
      field("decisions_kept", &T::decisions_kept),
      field("decisions_reopened", &T::decisions_reopened),
  };
};

// A class's saved groups in analysis_counts.
template <>
struct Record<analysis::ClassCount> {
  using T = analysis::ClassCount;
  static constexpr std::string_view name = "ClassTotals";
  // "auto" is not stored in the struct: is_auto works it out from `cls` whenever the row is read,
  // so the flag cannot disagree with the class sent beside it.
  static constexpr auto members = std::tuple{
      field("class", &T::cls),
      field("auto", +[](const T& c) { return analysis::is_auto(c.cls); }),
      field("groups", &T::groups),
      field("files", &T::files),
      field("bytes", &T::bytes),
  };
};

template <>
struct Record<records::AnalysisCounts> {
  using T = records::AnalysisCounts;
  static constexpr std::string_view name = "AnalysisCounts";
  // The elements of `classes` are ClassCount structs and so follow the "ClassTotals" table above,
  // not the one sent as "ClassCount".
  static constexpr auto members = std::tuple{field("classes", &T::classes), field("summary", &T::summary)};
};

template <>
struct Record<analysis::GroupMember> {
  using T = analysis::GroupMember;
  static constexpr std::string_view name = "GroupMember";
  // This table is used twice: for a member of an analysis group, and spread into ReviewMember
  // below, so it must stay defined before that record. A field added here reaches both.
  // ReviewMember also picks out "source_kind" by that string, so a rename has to be made in both
  // places.
  static constexpr auto members = std::tuple{
      field("file_id", &T::file_id),
      field("asset_id", &T::asset_id),
      field("asset_kind", &T::asset_kind, lossy),
      field("path", &T::path),
      field("source_kind", &T::source_kind, lossy),
      field("size", &T::size),
      field("width", &T::width),
      field("height", &T::height),
      field("date", &T::date, lossy),
      field("date_source", &T::date_source, lossy),
      field("flags", &T::flags, lossy),
      field("is_keeper", &T::is_keeper),
      field("keeper_reason", &T::keeper_reason, lossy),
      field("verdict", &T::verdict),
      field("tile_max", &T::tile_max),
      field("mean_diff", &T::mean_diff),
      field("detail", &T::detail, lossy),
      field("outcome", &T::outcome, lossy),
      field("asset_files", &T::asset_files),
  };
};

template <>
struct Record<analysis::AnalysisGroup> {
  // The shared head comes first and the member list is appended after it. `members` stays out of
  // the head because a review group supplies its own list under the same name.
  static constexpr std::string_view name = "AnalysisGroup";
  static constexpr auto members =
      std::tuple_cat(records::kGroupHead, std::tuple{field("members", &analysis::AnalysisGroup::members)});
};

template <>
struct Record<records::ThumbProgress> {
  using T = records::ThumbProgress;
  static constexpr std::string_view name = "ThumbProgress";
  static constexpr auto members = std::tuple{field("done", &T::done), field("total", &T::total)};
};

// A group member as the review shows it: the analysis's member (its source kind declared
// as the word set) and the review's extras.
template <>
struct Record<records::ReviewMember> {
  using T = records::ReviewMember;
  using X = review::ReviewMemberExtra;
  static constexpr std::string_view name = "ReviewMember";
  // Both spreads go through the struct's pointers and land in one flat object, so a photo's `path`
  // and its `camera` sit at the same level. No name among the extras may repeat one from
  // GroupMember's table. shown_as replaces the declaration of "source_kind" for this record only;
  // the table it borrows keeps the field as lossy text.
  static constexpr auto members = std::tuple_cat(
      shown_as(spread(&T::member, Record<analysis::GroupMember>::members), "source_kind",
               words("SourceKind", Text::lossy)),
      spread(&T::extra, std::tuple{field("source_label", &X::source_label), field("camera", &X::camera, lossy),
                                   field("has_gps", &X::has_gps), field("thumb_key", &X::thumb_key)}));
};

// A person's decision for one review group (also the argument of save_decision).
template <>
struct Record<review::Decision> {
  using T = review::Decision;
  static constexpr std::string_view name = "Decision";
  // The same three names serve in both directions, so renaming one changes what save_decision
  // expects as well as what the page is sent.
  static constexpr auto members = std::tuple{field("group_id", &T::group_id),
                                             field("keeper_file_id", &T::keeper_file_id),
                                             field("saved_file_ids", &T::saved_file_ids)};
};

template <>
struct Record<review::ReviewGroup> {
  using T = review::ReviewGroup;
  static constexpr std::string_view name = "ReviewGroup";
  // The head fields of the inner group are lifted to the top level. "members" names a function
  // instead of a struct member: review_members builds the list when the field is read, and its
  // entries point back into the group being sent, so that group must stay alive until the JSON is
  // complete.
  static constexpr auto members = std::tuple_cat(spread(&T::group, records::kGroupHead),
                                                 std::tuple{field("members", &records::review_members),
                                                            field("risk", &T::risk),
                                                            field("risk_reasons", &T::risk_reasons),
                                                            field("decision", &T::decision)});
};

// Two structs share the name ClassRule: T is the page's wrapper with the class, R the engine's
// rule inside it. Only the wrapper has a record here.
template <>
struct Record<records::ClassRule> {
  using T = records::ClassRule;
  using R = review::ClassRule;
  static constexpr std::string_view name = "ClassRule";
  // The rule's fields are lifted beside "class", so the page sees one flat object and no nested
  // "rule".
  static constexpr auto members = std::tuple_cat(
      std::tuple{field("class", &T::cls)},
      spread(&T::rule, std::tuple{field("undecided_groups", &R::undecided_groups), field("extras", &R::extras),
                                  field("extras_bytes", &R::extras_bytes),
                                  field("extras_by_source", &R::extras_by_source, lossy),
                                  field("keepers_by_source", &R::keepers_by_source, lossy),
                                  field("keeper_reasons", &R::keeper_reasons, lossy)}));
};

template <>
struct Record<review::MergeChoice> {
  using T = review::MergeChoice;
  static constexpr std::string_view name = "MergeChoice";
  // This table is the struct's own, so the word set can be given to the `source` field directly;
  // shown_as is needed only where a borrowed table is altered, as in ReviewMember.
  static constexpr auto members =
      std::tuple{field("value", &T::value), field("source_file_id", &T::source_file_id),
                 field("source_path", &T::source_path), field("source", &T::source, words("MergeSource", Text::lossy))};
};

template <>
struct Record<review::MergePlan> {
  using T = review::MergePlan;
  static constexpr std::string_view name = "MergePlan";
  // Nothing is computed or renamed here: the page sees what the plan's members hold at the moment
  // it is sent.
  static constexpr auto members = std::tuple{
      field("keeper_file_id", &T::keeper_file_id),
      field("keeper_path", &T::keeper_path),
      field("date", &T::date),
      field("gps", &T::gps),
      field("caption", &T::caption),
      field("title", &T::title),
      field("albums", &T::albums),
      field("keywords", &T::keywords),
  };
};

template <>
struct Record<games::TwinPair> {
  using T = games::TwinPair;
  static constexpr std::string_view name = "TwinPair";
  // `cls` is marked lossy here, unlike the `cls` of kGroupHead, so the two entries are not
  // interchangeable although both are sent as "class".
  static constexpr auto members = std::tuple{field("group_id", &T::group_id), field("class", &T::cls, lossy),
                                             field("a", &T::a), field("b", &T::b)};
};

template <>
struct Record<games::DatedPhoto> {
  using T = games::DatedPhoto;
  static constexpr std::string_view name = "DatedPhoto";
  static constexpr auto members = std::tuple{field("file_id", &T::file_id), field("year", &T::year)};
};

template <>
struct Record<games::GamePhotos> {
  using T = games::GamePhotos;
  static constexpr std::string_view name = "GamePhotos";
  // `dated` and `undated` are separate fields, so a reader who wants all photos has to look at
  // both.
  static constexpr auto members =
      std::tuple{field("dated", &T::dated), field("undated", &T::undated), field("oldest", &T::oldest)};
};

}  // namespace lu::contract
