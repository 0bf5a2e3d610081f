/*
 * Adds a source folder to the job and lists the sources with their counts. Both commands end in
 * source_entries, so the page gets the whole fresh list after an add and needs no second call.
 */
#include "src/commands/sources.hpp"

#include "core/source/sources_add.hpp"
#include "core/store/db_source_rows.hpp"

namespace lu::app::commands {

namespace {

Result<Json> entry_of(db::Connection& conn, std::int64_t job, const db::SourceRow& s) {
  auto counts = db::source_counts(conn, job, s.id);
  if (!counts) return fail(counts.error());
  // The path is text for display and may differ from the stored bytes; the id is what names the
  // source exactly.
  return Json{{"id", s.id},
              {"path", lossy_utf8(s.path)},
              {"kind", db::source_kind_word(s.kind)},
              {"read_only", counts->read_only},
              {"placeholders", counts->placeholders},
              {"packages", counts->packages},
              {"files", counts->files}};
}

}  // namespace

std::expected<Json, CommandError> source_entries(AppState& state) {
  auto conn = lock_db(state);
  if (!conn) return std::unexpected(conn.error());
  auto sources = db::list_sources(**conn, state.job_id);
  if (!sources) return std::unexpected(error_text(sources.error()));
  Json list = Json::array();
  for (const auto& s : *sources) {
    // One failed count fails the whole list, so a partial list is never answered.
    auto entry = entry_of(**conn, state.job_id, s);
    if (!entry) return std::unexpected(error_text(entry.error()));
    list.push_back(std::move(*entry));
  }
  return list;
}

CommandResult add_source(Call& call) {
  const std::string& path = call.args.get<std::string>("path");
  if (auto text = check_path_text(path); !text) return std::unexpected(text.error());
  AppState& state = call.state;
  // Admission is settled before the database is locked; an absent kind is passed as empty text.
  auto admitted = sources::admit_source(state.data_roots, path, call.args.get_optional<std::string>("kind").value_or(""));
  if (!admitted) return std::unexpected(error_text(admitted.error()));
  if (!*admitted) {
    const sources::AddRefusal& refusal = admitted->error();
    // With no system error number there is no code to derive, so the text goes alone; otherwise
    // the number picks the code sent beside it.
    if (refusal.os_error == 0) return std::unexpected(CommandError(refusal.text));
    return std::unexpected(CommandError(CommandError::code_of_errno(refusal.os_error), refusal.text));
  }
  {
    // This block gives the connection back before source_entries locks it again.
    auto conn = lock_db(state);
    if (!conn) return std::unexpected(conn.error());
    // The stored path keeps the bytes of the folder's name, as every other stored path
    // does; lists and messages show it as text.
    if (auto inserted = db::insert_source(**conn, state.job_id, (*admitted)->kind, (*admitted)->path); !inserted) {
      return std::unexpected(error_text(inserted.error()));
    }
  }
  return source_entries(state);
}

CommandResult list_sources(Call& call) { return source_entries(call.state); }

}  // namespace lu::app::commands
