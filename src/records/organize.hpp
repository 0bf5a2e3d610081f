// The page records of what the library will look like: the organize plan with its event
// folders, the repair of dates, and the AI names of event folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/ai_names/ai_names_records.hpp"
#include "core/ai_names/ai_names_suggest.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/repair/repair_summary.hpp"
#include "src/records/page_record.hpp"

namespace lu::records {

// The answer of ai_names_status.
struct AiNamesStatus {
  // A default AiNamesStatus says the names are off and no CLI was found, with neither path nor
  // version. A handler that returns early with a fresh record therefore gives that answer.
  bool enabled = false;
  bool cli_found = false;
  // Path and version are optional apart from each other and from cli_found. Nothing in the type
  // ties the three together, so a CLI that was found but gave no version can be told as such:
  // cli_found true, cli_path set, version empty.
  std::optional<std::string> cli_path;
  std::optional<std::string> version;
};

// A failure of the AI names: the payload of "ai-names-error" (its code read from the
// message) and a failure inside AiNamesDone (the engine's code word).
struct AiNamesError {
  // Both members are views. Whoever makes an AiNamesError keeps the code word and the message
  // alive until the record has been read.
  std::string_view code;
  std::string_view message;
};

// Two types share the name AiNamesError: the parameter is the engine's, with a code value, and the
// result is the page's, with that code as a word. Only views are returned, so the message must not
// be read after the text behind e.message is gone.
inline AiNamesError error_of(const ai_names::AiNamesError& e) { return {ai_names::code_word(e.code), e.message}; }

// The failed events of a run: pairs [event key, AiNamesError].
inline std::vector<std::pair<std::string_view, AiNamesError>> run_errors(const ai_names::AiNamesDone& d) {
  // The pairs hold views of the keys and messages in d, so the vector may be used only while d
  // lives and stays unchanged.
  std::vector<std::pair<std::string_view, AiNamesError>> out;
  // One pair is made for each entry, so the size is known ahead and the vector need not grow in
  // the loop. A run without failures gives an empty vector.
  out.reserve(d.errors.size());
  // The binding has to stay a reference. With a copy of each entry, the views stored in out could
  // point into a loop variable that ends with its own pass. Order is kept: failures of events A
  // and B come out as [A, error] and then [B, error].
  for (const auto& [key, error] : d.errors) out.emplace_back(key, error_of(error));
  return out;
}

}  // namespace lu::records

namespace lu::contract {

template <>
struct Record<organize::OrganizePlan> {
  using T = organize::OrganizePlan;
  static constexpr std::string_view name = "OrganizePlan";
  // layout is the one entry with a named set of words; the rest are read straight from the plan,
  // with no totals worked out here.
  static constexpr auto members = std::tuple{
      field("layout", &T::layout, words("Layout")),
      field("files", &T::files),
      field("events", &T::events),
      field("months", &T::months),
      field("collections", &T::collections),
      field("undated", &T::undated),
      field("albums", &T::albums),
  };
};

template <>
struct Record<organize::OrganizeEvent> {
  using T = organize::OrganizeEvent;
  static constexpr std::string_view name = "OrganizeEvent";
  // start and end are texts here, marked lossy like key, name, folder and place. source alone is
  // tied to a set, EventSource, so a new word for it concerns the page's copy of that set too.
  static constexpr auto members = std::tuple{
      field("key", &T::key, lossy),
      field("name", &T::name, lossy),
      field("folder", &T::folder, lossy),
      field("start", &T::start, lossy),
      field("end", &T::end, lossy),
      field("files", &T::files),
      field("assets", &T::assets),
      field("samples", &T::samples),
      field("source", &T::source, words("EventSource")),
      field("place", &T::place, lossy),
      field("renamed", &T::renamed),
  };
};

template <>
struct Record<organize::FolderCount> {
  using T = organize::FolderCount;
  static constexpr std::string_view name = "FolderCount";
  static constexpr auto members = std::tuple{field("folder", &T::folder, lossy), field("files", &T::files)};
};

template <>
struct Record<organize::AlbumCount> {
  using T = organize::AlbumCount;
  static constexpr std::string_view name = "AlbumCount";
  static constexpr auto members =
      std::tuple{field("name", &T::name, lossy), field("files", &T::files), field("kind", &T::kind, words("AlbumKind"))};
};

template <>
struct Record<repair::DatesSummary> {
  using T = repair::DatesSummary;
  static constexpr std::string_view name = "DatesSummary";
  static constexpr auto members = std::tuple{
      field("takeout_dates_repaired", &T::takeout_dates_repaired),
      field("timezones_fixed", &T::timezones_fixed),
      field("timezones_from_gps", &T::timezones_from_gps),
      field("clock_offsets", &T::clock_offsets),
      field("undated", &T::undated),
      field("suggestions", &T::suggestions),
      field("scans_dated", &T::scans_dated),
      field("enriched", &T::enriched),
  };
};

template <>
struct Record<repair::ClockOffset> {
  using T = repair::ClockOffset;
  static constexpr std::string_view name = "ClockOffset";
  // status needs two things at once, the name of its set and the lossy treatment. field takes them
  // as one argument, so Text::lossy goes inside words instead of standing beside it as it does for
  // make or model.
  static constexpr auto members = std::tuple{
      field("body_key", &T::body_key, lossy),
      field("make", &T::make, lossy),
      field("model", &T::model, lossy),
      field("serial", &T::serial, lossy),
      field("offset_seconds", &T::offset_seconds),
      field("support", &T::support),
      field("files", &T::files),
      field("status", &T::status, words("ClockOffsetStatus", Text::lossy)),
  };
};

// A date suggested for an undated file or folder; kind is "folder" or where the
// suggestion came from (a game's guess).
template <>
struct Record<repair::DateSuggestion> {
  using T = repair::DateSuggestion;
  static constexpr std::string_view name = "DateSuggestion";
  // kind is declared as plain lossy text with no set, unlike status, so a new origin of
  // suggestions needs no change in this table.
  static constexpr auto members = std::tuple{
      field("id", &T::id),
      field("kind", &T::kind, lossy),
      field("file_id", &T::file_id),
      field("folder", &T::folder, lossy),
      field("year", &T::year),
      field("month", &T::month),
      field("status", &T::status, words("SuggestionStatus", Text::lossy)),
      field("files", &T::files),
  };
};

template <>
struct Record<records::AiNamesStatus> {
  using T = records::AiNamesStatus;
  static constexpr std::string_view name = "AiNamesStatus";
  static constexpr auto members = std::tuple{field("enabled", &T::enabled), field("cli_found", &T::cli_found),
                                             field("cli_path", &T::cli_path), field("version", &T::version)};
};

template <>
struct Record<ai_names::AiNameSuggestion> {
  using T = ai_names::AiNameSuggestion;
  static constexpr std::string_view name = "AiNameSuggestion";
  // status names its set by hand. name and final_name are separate members, and neither is filled
  // from the other here.
  static constexpr auto members = std::tuple{
      field("event_key", &T::event_key),
      field("what", &T::what),
      field("name", &T::name),
      field("folder", &T::folder),
      field("status", &T::status, words("AiSuggestionStatus")),
      field("final_name", &T::final_name),
      field("start", &T::start),
      field("place", &T::place),
  };
};

// The payload of "ai-names-progress".
template <>
struct Record<ai_names::AiNamesProgress> {
  using T = ai_names::AiNamesProgress;
  static constexpr std::string_view name = "AiNamesProgress";
  static constexpr auto members =
      std::tuple{field("done", &T::done), field("total", &T::total), field("current", &T::current)};
};

// The payload of "ai-names-done". Each of errors is a pair [event key, AiNamesError];
// stopped is why the run ended early, if it did.
template <>
struct Record<ai_names::AiNamesDone> {
  using T = ai_names::AiNamesDone;
  static constexpr std::string_view name = "AiNamesDone";
  // errors and stopped are built when they are read, both through error_of, so they borrow their
  // text from the AiNamesDone being read. In stopped the explicit std::optional is needed: a bare
  // AiNamesError and std::nullopt have no common type for the conditional. A run that was not
  // stopped gives an empty optional.
  static constexpr auto members = std::tuple{
      field("total", &T::total),
      field("suggested", &T::suggested),
      field("cached", &T::cached),
      field("skipped", &T::skipped),
      field("failed", &T::failed),
      field("errors", &records::run_errors),
      field("stopped",
            +[](const T& d) { return d.stopped ? std::optional(records::error_of(*d.stopped)) : std::nullopt; }),
  };
};

template <>
struct Record<records::AiNamesError> {
  using T = records::AiNamesError;
  static constexpr std::string_view name = "AiNamesError";
  // code is text without a named set, though error_of fills it with a word. This one shape serves
  // the event payload, the pairs in errors and stopped, so a change to it reaches all three.
  static constexpr auto members = std::tuple{field("code", &T::code), field("message", &T::message)};
};

}  // namespace lu::contract
