// Event renames: stored in organize_renames with the job's revision raised, applied by the
// refresh that follows. Checked against the plan as it stands so that two events never
// share a folder by a rename.
#include "core/organize/organize_event_name.hpp"
#include "core/organize/organize_plan.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "core/store/db.hpp"
#include "core/store/safe_name.hpp"

namespace lu::organize {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `n` bytes when they end on a character boundary, else nothing.
std::string_view head(std::string_view s, std::size_t n) {
  if (s.size() < n || (s.size() > n && is_continuation(s[n]))) return {};
  return s.substr(0, n);
}

// The folder the event would get under the new name: "YYYY/YYYY-MM-DD Name" of its start.
std::string folder_for(const OrganizeEvent& ev, std::string_view name) {
  std::string_view date = head(ev.start, 10);
  std::string_view year = head(date, 4);
  return std::string(year) + "/" + safe_name::sanitize(std::string(date) + " " + std::string(name));
}

// Stores the rename with the raised revision in one transaction, then refreshes the
// derived rows and answers the plan.
Result<OrganizePlan> store_rename(db::Connection& conn, std::int64_t job_id, std::string_view key,
                                  const std::optional<std::string>& name) {
  {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    auto stmt = name ? conn.cached("INSERT OR REPLACE INTO organize_renames(job_id, key, name) VALUES (?1,?2,?3)")
                     : conn.cached("DELETE FROM organize_renames WHERE job_id=?1 AND key=?2");
    if (!stmt) return fail(stmt.error());
    (*stmt)->bind_all(job_id, key);
    if (name) (*stmt)->bind(3, *name);
    if (auto done = (*stmt)->run(); !done) return fail(done.error());
    if (auto rev = db::bump_job_revision(conn, job_id); !rev) return fail(rev.error());
    if (auto done = tx->commit(); !done) return fail(done.error());
  }
  if (auto done = refresh_derived(conn, job_id); !done) return fail(done.error());
  return load_plan(conn, job_id);
}

}  // namespace

Result<OrganizePlan> rename_event(db::Connection& conn, std::int64_t job_id, std::string_view key,
                                  std::string_view name) {
  auto started = db::build_started(conn, job_id);
  if (!started) return fail(started.error());
  if (*started) return fail(Error::invalid_input("apply_started: events can only be renamed before the copy starts"));

  // The plan as it stands is what the check compares against.
  if (auto done = refresh_derived(conn, job_id); !done) return fail(done.error());
  auto plan = load_plan(conn, job_id);
  if (!plan) return fail(plan.error());
  auto event = std::ranges::find(plan->events, key, &OrganizeEvent::key);
  if (event == plan->events.end()) return fail(Error{ErrorKind::not_found, "no event " + std::string(key)});

  std::string new_name = event_name(name);
  if (text::trim_white_space(name).empty() || new_name == "_") {
    return store_rename(conn, job_id, key, std::nullopt);
  }
  std::string folder = folder_for(*event, new_name);
  const std::string folder_key = safe_name::nfc(folder);
  for (const OrganizeEvent& other : plan->events) {
    if (other.key != key && other.folder && safe_name::nfc(*other.folder) == folder_key)
      return fail(Error{ErrorKind::already_exists, "name_taken: another event already uses " + folder});
  }
  return store_rename(conn, job_id, key, new_name);
}

}  // namespace lu::organize
