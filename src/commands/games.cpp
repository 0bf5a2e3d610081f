/*
 * Serves the games with twin pairs and photo sets picked from the current job, and records what
 * the player answers. The two picking commands answer data; the two recording ones answer null
 * through one shared helper. Only a suggested year is followed by a refresh of the derived rows.
 */
#include "src/commands/games.hpp"

#include "core/organize/organize_plan.hpp"
#include "core/review/games.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/review.hpp"

namespace lu::app::commands {

namespace {

// Turns a bare success into JSON null, and a failure into its logged text.
CommandResult answer(const Status& done) {
  if (!done) return std::unexpected(error_text(done.error()));
  return Json(nullptr);
}

}  // namespace

CommandResult game_twins(Call& call) {
  const auto count = call.args.get<std::uint32_t>("count");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto pairs = games::pick_twins(**conn, call.state.job_id, count);
  if (!pairs) return std::unexpected(error_text(pairs.error()));
  return page_json(*pairs);
}

CommandResult game_photos(Call& call) {
  const auto dated = call.args.get<std::uint32_t>("dated");
  const auto undated = call.args.get<std::uint32_t>("undated");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  // The seed and the current year are read here and handed in, so photo_sets gets both as plain
  // arguments.
  auto sets = games::photo_sets(**conn, call.state.job_id, dated, undated, games::clock_seed(), games::current_year());
  if (!sets) return std::unexpected(error_text(sets.error()));
  return page_json(*sets);
}

CommandResult game_feedback(Call& call) {
  const auto group_id = call.args.get<std::int64_t>("groupId");
  const auto& kind = call.args.get<std::string>("kind");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  return answer(games::record_feedback(**conn, call.state.job_id, group_id, kind));
}

CommandResult game_suggest_year(Call& call) {
  const auto file_id = call.args.get<std::int64_t>("fileId");
  const auto year = call.args.get<std::int32_t>("year");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto guessed = games::suggest_year(**conn, call.state.job_id, file_id, year, games::current_year());
  // A failed or refused guess returns before the refresh. After a good one the refresh's own
  // result becomes the answer, still under the same lock.
  if (!guessed) return answer(guessed);
  return answer(organize::refresh_derived(**conn, call.state.job_id));
}

}  // namespace lu::app::commands
