#include "core/store/settings_rows.hpp"

namespace lu::settings {

Result<std::vector<SettingRow>> all_rows(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT job_id, key, value FROM settings ORDER BY job_id, key");
  if (!st) return fail(st.error());
  std::vector<SettingRow> out;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    auto job = st->int64(0);
    auto key = st->text(1);
    auto value = st->text(2);
    if (!job || !key || !value) continue;
    out.push_back({*job, std::move(*key), std::move(*value)});
  }
  return out;
}

}  // namespace lu::settings
