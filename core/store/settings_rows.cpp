#include "core/store/settings_rows.hpp"

namespace lu::settings {

Result<std::vector<SettingRow>> all_rows(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT job_id, key, value FROM settings ORDER BY job_id, key");
  if (!st) return fail(st.error());
  std::vector<SettingRow> out;
  // A failed step ends the list with the rows read so far: the report shows what it can.
  (void)st->each_row([&](sqlite::Statement& row) {
    auto job = row.int64(0);
    auto key = row.text(1);
    auto value = row.text(2);
    if (job && key && value) out.push_back({*job, std::move(*key), std::move(*value)});
  });
  return out;
}

}  // namespace lu::settings
