/*
 * Turns the stored merge plan rows of a keeper into a MergePlan: merge_plan reads the rows,
 * file_merge_plan_rows sorts them into fields, and location_label makes the path texts for the
 * sources and the keeper alike.
 */
#include "core/review/review_merge_plan.hpp"

#include <fmt/format.h>

#include "core/source/sources.hpp"
#include "core/store/library.hpp"

namespace lu::review {

std::string location_label(const db::FileLocation& at) {
  std::string joined = sources::join_rel_path(at.source_path, at.rel_path).native();
  return library::entry_label(joined,
                              at.zip_entry.empty() ? std::nullopt : std::optional<std::string_view>(at.zip_entry));
}

MergePlan file_merge_plan_rows(const std::vector<MergePlanRow>& rows) {
  MergePlan plan;
  for (const auto& row : rows) {
    // With exceptions turned off, a text that is no JSON comes back as a discarded value; it is
    // replaced by null so that the choice still shows its file and source.
    auto value = nlohmann::ordered_json::parse(row.value, nullptr, false);
    if (value.is_discarded()) value = nullptr;
    MergeChoice choice{std::move(value), row.source_file_id, location_label(row.location), row.source};
    const std::string& field = row.field;
    if (field == "date") plan.date = std::move(choice);
    else if (field == "gps") plan.gps = std::move(choice);
    else if (field == "caption") plan.caption = std::move(choice);
    else if (field == "title") plan.title = std::move(choice);
    else if (field == "album") plan.albums.push_back(std::move(choice));
    else if (field == "keyword") plan.keywords.push_back(std::move(choice));
  }
  return plan;
}

Result<std::optional<MergePlan>> merge_plan(sqlite::Connection& conn, std::int64_t job_id,
                                            std::int64_t keeper_file_id) {
  auto rows = merge_plan_rows(conn, job_id, keeper_file_id);
  if (!rows) return fail(rows.error());
  auto in_auto = keeps_auto_group(conn, job_id, keeper_file_id);
  if (!in_auto) return fail(in_auto.error());
  // Tested before the keeper is looked up, so an id with no rows and no automatic group answers
  // none, not the "no file" error.
  if (rows->empty() && !*in_auto) return std::optional<MergePlan>();
  auto file = db::file_location(conn, keeper_file_id);
  if (!file) return fail(file.error());
  if (!*file) return fail(Error::other(fmt::format("no file {}", keeper_file_id)));
  MergePlan plan = file_merge_plan_rows(*rows);
  plan.keeper_file_id = keeper_file_id;
  plan.keeper_path = location_label(**file);
  return std::optional<MergePlan>(std::move(plan));
}

}  // namespace lu::review
