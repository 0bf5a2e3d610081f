/*
 * Parses the stored counter strictly and writes its successor; text that does not parse restarts
 * the count at 1 instead of failing the decision that raises it.
 */
#include "core/repair/repair_dates_rev.hpp"

#include <charconv>
#include <limits>
#include <string>

#include "core/store/settings.hpp"

namespace lu::repair {

std::optional<std::int64_t> parse_dates_rev(std::string_view text) {
  // from_chars takes a "-" but not a "+"; digits must follow either sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Comparing the end refuses trailing characters: "12a" parses as 12 but stops before the "a".
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

Status bump_dates_rev(sqlite::Connection& conn, std::int64_t job_id) {
  auto current = settings::get(conn, job_id, "dates_rev");
  if (!current) return fail(std::move(current.error()));
  std::optional<std::int64_t> n = *current ? parse_dates_rev(**current) : std::nullopt;
  // The largest value is tested before adding, because signed overflow is undefined.
  const std::int64_t next = n && *n < std::numeric_limits<std::int64_t>::max() ? *n + 1 : 1;
  return settings::set(conn, job_id, "dates_rev", std::to_string(next));
}

}  // namespace lu::repair
