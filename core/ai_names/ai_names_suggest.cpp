/*
 * Turns the answer for an event into a proposed name and folder, keeps them in a row per job and
 * event key, and records what the person decides. store_suggestion passes the answer through
 * suggested_name, then event_folder, and writes both results. decide starts from that stored row:
 * an accepted or edited name first goes through the organize plan's rename and is read back, and
 * only then does the row get its new status. Rows are tied to plan events by job id and key alone,
 * so a suggestion can outlast its event and is still listed.
 */
#include "core/ai_names/ai_names_suggest.hpp"

#include "core/base/text.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/source/dates.hpp"
#include "core/store/safe_name.hpp"

namespace lu::ai_names {

namespace {

// A UTF-8 byte of the form 10xxxxxx continues a character, so a cut before it would split one.
// Cutting at or past the end is fine.
bool char_boundary(std::string_view s, std::size_t at) {
  return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

// Reads by column number, so the order must match the SELECT in list_suggestions. A null final
// name or place stays absent; the other nulls become empty texts.
AiNameSuggestion read_suggestion_row(sqlite::Statement& st) {
  AiNameSuggestion s;
  s.event_key = st.text(0).value_or("");
  s.what = st.text(1).value_or("");
  s.name = st.text(2).value_or("");
  s.folder = st.text(3).value_or("");
  s.status = st.text(4).value_or("");
  s.final_name = st.text(5);
  s.start = st.text(6).value_or("");
  s.place = st.text(7);
  return s;
}

Error refusal(std::string text) { return Error::invalid_input(std::move(text)); }

}  // namespace

Result<std::vector<PlanEvent>> load_events(sqlite::Connection& db, std::int64_t job_id) {
  auto st = db.prepare(
      "SELECT id, key, start_date, source, place, renamed FROM organize_events WHERE job_id=?1 ORDER BY id");
  if (!st) return fail(std::move(st.error()));
  std::vector<PlanEvent> out;
  st->bind_all(job_id);
  auto rows = st->each_row([&out](sqlite::Statement& r) {
    out.push_back(PlanEvent{r.int64(0).value_or(0), r.text(1).value_or(""), r.text(2).value_or(""),
                            r.text(3).value_or(""), r.text(4), r.int64(5).value_or(0) != 0});
  });
  if (!rows) return fail(std::move(rows.error()));
  return out;
}

std::string_view date_part(std::string_view start) {
  if (start.size() < 10 || !char_boundary(start, 10)) return {};
  return start.substr(0, 10);
}

// With the place "Lisbon, Portugal", "Beach walk" becomes "Beach walk Lisbon" before tidying,
// while "Lisbon beach" gets nothing added. A place without a comma is used whole.
std::string suggested_name(std::string_view what, const std::optional<std::string>& place) {
  std::string head;
  if (place) {
    std::string_view p = *place;
    head = std::string(text::trim_white_space(p.substr(0, p.find(','))));
  }
  std::string source(what);
  if (!head.empty() && text::to_lower(what).find(text::to_lower(head)) == std::string::npos) {
    source += ' ';
    source += head;
  }
  // Sanitizing comes last, so the tidied title is what gets made safe as a folder name.
  return safe_name::sanitize(dates::tidy_title(source));
}

std::string event_folder(std::string_view start, std::string_view name) {
  std::string_view date10 = date_part(start);
  std::string_view year = date10.size() >= 4 && char_boundary(date10, 4) ? date10.substr(0, 4) : std::string_view();
  // The slash is added outside sanitize because it separates two folder levels. "2024-05-03
  // 10:00:00" and "Beach walk" give "2024/2024-05-03 Beach walk" when sanitize has nothing to
  // change.
  return std::string(year) + "/" + safe_name::sanitize(std::string(date10) + " " + std::string(name));
}

Status store_suggestion(sqlite::Connection& db, std::int64_t job_id, const PlanEvent& event, std::string_view what,
                        std::string_view sheet_hash) {
  const std::string name = suggested_name(what, event.place);
  const std::string folder = event_folder(event.start, name);
  // Built from the finished name, not from the raw answer, so the folder and the name in the row
  // agree.
  auto st = db.cached(
      "INSERT INTO ai_name_suggestions(job_id, key, what, name, folder, sheet_hash, status, created_at)"
      " VALUES (?1,?2,?3,?4,?5,?6,'pending',strftime('%s','now'))\n"
      "             ON CONFLICT(job_id, key) DO UPDATE SET what=excluded.what, name=excluded.name,"
      " folder=excluded.folder, sheet_hash=excluded.sheet_hash, created_at=excluded.created_at\n"
      "             WHERE ai_name_suggestions.status='pending'");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind_all(job_id, event.key, what, name, folder, sheet_hash).run();
}

Result<std::vector<AiNameSuggestion>> list_suggestions(sqlite::Connection& db, std::int64_t job_id) {
  // The left join keeps suggestions whose event is no longer in the plan, with an empty start.
  // "e.id IS NULL" is 0 for the others and 1 for these, which puts them last; SQLite would
  // otherwise sort their null ids first.
  auto st = db.cached(
      "SELECT s.key, s.what, s.name, s.folder, s.status, s.final_name, coalesce(e.start_date,''), e.place\n"
      "             FROM ai_name_suggestions s LEFT JOIN organize_events e ON e.job_id=s.job_id AND e.key=s.key\n"
      "             WHERE s.job_id=?1 ORDER BY e.id IS NULL, e.id, s.key");
  if (!st) return fail(std::move(st.error()));
  std::vector<AiNameSuggestion> out;
  (*st)->bind_all(job_id);
  auto rows = (*st)->each_row([&out](sqlite::Statement& r) { out.push_back(read_suggestion_row(r)); });
  if (!rows) return fail(std::move(rows.error()));
  return out;
}

Result<std::vector<AiNameSuggestion>> decide(sqlite::Connection& db, std::int64_t job_id, std::string_view key,
                                             Action action, const std::optional<std::string>& name) {
  auto sel = db.cached("SELECT name FROM ai_name_suggestions WHERE job_id=?1 AND key=?2");
  if (!sel) return fail(std::move(sel.error()));
  auto suggested = (*sel)->bind_all(job_id, key).query_text();
  if (!suggested) return fail(std::move(suggested.error()));
  // Two levels: the Result carries a database error, the optional inside it tells that no name was
  // found.
  if (!*suggested) return fail(refusal("no suggestion for event " + std::string(key)));
  std::string status = "rejected";
  std::optional<std::string> final_name;
  // A rejection skips the rename and leaves final_name null, which also clears any earlier final
  // name in the row.
  if (action != Action::reject) {
    std::string wanted = **suggested;
    status = "accepted";
    if (action == Action::edit) {
      // Only an edit reads `name`. One that is absent or just white space is refused before
      // anything is written.
      std::string_view trimmed = name ? text::trim_white_space(*name) : std::string_view();
      if (trimmed.empty()) return fail(refusal("edit needs a name"));
      wanted = std::string(trimmed);
      status = "edited";
    }
    // The organize plan's own rename, with its checks; the stored plan (and its stamp)
    // is refreshed with the new name. Its refusals keep their texts as this command's.
    auto renamed = organize::rename_event(db, job_id, key, wanted);
    if (!renamed) {
      Error e = std::move(renamed.error());
      // Database and disk space failures pass through unchanged, so the caller can tell them from
      // a refusal of the name itself.
      if (e.database || e.out_of_space) return fail(std::move(e));
      return fail(refusal(std::move(e.text)));
    }
    // Records the name as the plan stored it, which need not be the text that was asked for.
    auto back = db.cached("SELECT name FROM organize_renames WHERE job_id=?1 AND key=?2");
    if (!back) return fail(std::move(back.error()));
    auto stored = (*back)->bind_all(job_id, key).query_text();
    if (!stored) return fail(std::move(stored.error()));
    final_name = *stored;
  }
  // Written after the rename, so a refused name leaves the suggestion's status as it was.
  auto upd = db.cached(
      "UPDATE ai_name_suggestions SET status=?3, final_name=?4, decided_at=strftime('%s','now')"
      " WHERE job_id=?1 AND key=?2");
  if (!upd) return fail(std::move(upd.error()));
  if (auto ran = (*upd)->bind_all(job_id, key, status, final_name).run(); !ran) return fail(std::move(ran.error()));
  return list_suggestions(db, job_id);
}

}  // namespace lu::ai_names
