#include "src/commands/games.hpp"

#include "core/review/games.hpp"

namespace lu::app::commands {

namespace {

Json dated_json(const games::DatedPhoto& p) { return Json{{"file_id", p.file_id}, {"year", p.year}}; }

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
  Json out = Json::array();
  for (const auto& p : *pairs)
    out.push_back(Json{{"group_id", p.group_id}, {"class", lossy_utf8(p.cls)}, {"a", p.a}, {"b", p.b}});
  return out;
}

CommandResult game_photos(Call& call) {
  const auto dated = call.args.get<std::uint32_t>("dated");
  const auto undated = call.args.get<std::uint32_t>("undated");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto sets = games::photo_sets(**conn, call.state.job_id, dated, undated, games::clock_seed(), games::current_year());
  if (!sets) return std::unexpected(error_text(sets.error()));
  Json out = Json::object();
  out["dated"] = Json::array();
  for (const auto& p : sets->dated) out["dated"].push_back(dated_json(p));
  out["undated"] = sets->undated;
  out["oldest"] = sets->oldest ? dated_json(*sets->oldest) : Json(nullptr);
  return out;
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
  return answer(games::suggest_year(**conn, call.state.job_id, file_id, year, games::current_year()));
}

}  // namespace lu::app::commands
