/*
 * Turns the database rows of one job into a set of totals, and those totals into short sentences.
 * gather_facts does the reading and stops at the first failure, so a caller gets a complete
 * Certificate or an error, never a partly filled one. The two line builders then work from that
 * value alone, through the formatting functions, and need no connection. The number formats differ
 * from those of the card template: an amount under 1,000 bytes ends in "B" here and in "bytes"
 * there.
 */
#include "core/cloud/certificate.hpp"

#include <fmt/format.h>

#include "core/build/apply_receipt.hpp"
#include "core/build/apply_summary.hpp"
#include "core/store/db.hpp"
#include "core/store/db_tallies.hpp"
#include "core/store/library_report.hpp"

namespace lu::certificate {
namespace {

std::string_view kind_label(db::SourceKind kind) {
  switch (kind) {
    case db::SourceKind::folder: return "Folder";
    case db::SourceKind::disk: return "Disk";
    case db::SourceKind::takeout_zip:
    case db::SourceKind::takeout_folder: return "Google Takeout";
    case db::SourceKind::amazon: return "Amazon Photos";
    case db::SourceKind::icloud: return "iCloud Photos";
  }
  return "Folder";
}

// The last component when it is a plain name; "/" or a path ending in ".." stays whole,
// so a card never names a source by an empty or misleading word.
std::string source_name(const std::string& path) {
  // Trailing slashes go first, so "/photos/2019//" gives "2019". The size check leaves "/" itself,
  // whose last component is then empty and falls back to the whole path.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last == "/") return lossy_utf8(path);
  return lossy_utf8(last);
}

Result<std::vector<CertificateSource>> sources_of(sqlite::Connection& conn, std::int64_t job_id) {
  auto rows = db::list_sources(conn, job_id);
  if (!rows) return fail(rows.error());
  std::vector<CertificateSource> out;
  out.reserve(rows->size());
  for (const db::SourceRow& row : *rows) {
    CertificateSource s;
    s.id = row.id;
    s.name = source_name(row.path);
    s.kind = std::string(db::source_kind_word(row.kind));
    s.kind_label = std::string(kind_label(row.kind));
    // One tally query for each source; if one fails, the sources gathered so far are dropped with
    // it.
    auto tally = db::source_tally(conn, job_id, row.id);
    if (!tally) return fail(tally.error());
    s.files = tally->files;
    s.accounted = tally->accounted;
    s.bytes = tally->bytes;
    out.push_back(std::move(s));
  }
  return out;
}

const char* plural(std::uint64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

Result<Certificate> gather_facts(sqlite::Connection& conn, std::int64_t job_id, std::span<const std::string> plan_ids) {
  Certificate c;
  // Plans are resolved before the first query, so a bad choice ends the call without reading the
  // job. With no plan ids, savings stays empty and the receipt has no saving line.
  if (!plan_ids.empty()) {
    auto savings = leave_cloud::resolve_plans(plan_ids);
    if (!savings) return fail(Error::invalid_input(savings.error()));
    c.savings = std::move(*savings);
  }
  auto report = library::ledger_report(conn, job_id);
  if (!report) return fail(report.error());
  auto summary = apply::summary(conn, job_id);
  if (!summary) return fail(summary.error());
  auto receipt = apply::parse_receipt(conn, job_id);
  if (!receipt) return fail(receipt.error());
  auto input = db::job_file_tally(conn, job_id);
  if (!input) return fail(input.error());
  auto sources = sources_of(conn, job_id);
  if (!sources) return fail(sources.error());

  // receipt has two layers: the outer result was checked above, and the inner value is empty while
  // the job has no stored receipt.
  c.stage = *receipt ? "library" : "plan";
  c.files_total = report->files;
  c.files_accounted_for = report->with_outcome;
  // The counts are unsigned, so a plain subtraction would wrap to a huge number if more files were
  // accounted for than listed; that case gives 0.
  c.lost = c.files_total > c.files_accounted_for ? c.files_total - c.files_accounted_for : 0;
  c.proven_copies = summary->proven_copies;
  c.set_aside = summary->set_aside;
  c.duplicates_found = c.set_aside + c.proven_copies;
  // With a receipt this is the number of bytes it records as freed. Before that it is the
  // summary's total for files set aside and proven copies.
  c.bytes_you_can_get_back =
      *receipt ? (*receipt)->bytes_freed : summary->set_aside_bytes + summary->proven_bytes;
  c.bytes_in = input->bytes;
  c.files_kept = summary->kept;
  // The order matters: the receipt is dereferenced only when there is one.
  c.verified = *receipt && (*receipt)->verified;
  c.ledger_complete = report->complete();
  c.sources = std::move(*sources);
  return c;
}

std::string format_count(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// The range is chosen from the exact integer, before rounding, and decides the decimals: 1,500,000
// gives "1.5 MB", 12,345,678 gives "12 MB" and 1,234,567,890 gives "1.23 GB".
std::string format_bytes(std::uint64_t n) {
  const double v = static_cast<double>(n);
  if (n < 1'000) return fmt::format("{} B", n);
  if (n < 1'000'000) return fmt::format("{:.0f} KB", v / 1e3);
  if (n < 10'000'000) return fmt::format("{:.1f} MB", v / 1e6);
  if (n < 1'000'000'000) return fmt::format("{:.0f} MB", v / 1e6);
  if (n < 10'000'000'000) return fmt::format("{:.2f} GB", v / 1e9);
  if (n < 1'000'000'000'000) return fmt::format("{:.1f} GB", v / 1e9);
  return fmt::format("{:.2f} TB", v / 1e12);
}

std::string format_dollars(std::uint64_t cents) {
  std::string out = "$" + format_count(cents / 100);
  // Padding to two digits keeps 1,905 cents from reading "$19.5"; it gives "$19.05". Whole dollars
  // have no decimals.
  if (cents % 100 != 0) out += fmt::format(".{:02}", cents % 100);
  return out;
}

std::vector<std::string> receipt_lines(const Certificate& c) {
  std::vector<std::string> lines = {
      format_count(c.duplicates_found) + " " + plural(c.duplicates_found, "duplicate", "duplicates") + " found",
      format_bytes(c.bytes_you_can_get_back) + " you can get back",
      format_count(c.files_accounted_for) + " " + plural(c.files_accounted_for, "file", "files") + " accounted for",
      format_count(c.lost) + " lost",
  };
  // A chosen plan that saves nothing adds no line, so the receipt then has four lines.
  if (c.savings && c.savings->usd_per_year_cents != 0) {
    lines.push_back(format_dollars(c.savings->usd_per_year_cents) + "/yr " + c.savings->providers_label +
                    " you can cancel");
  }
  return lines;
}

std::vector<std::string> certificate_lines(const Certificate& c) {
  const std::uint64_t sources = c.sources.size();
  std::vector<std::string> lines = {
      format_count(c.files_accounted_for) + " " + plural(c.files_accounted_for, "file", "files") + " accounted for",
      format_count(c.lost) + " lost",
      "from " + format_count(sources) + " " + plural(sources, "source", "sources"),
  };
  if (c.set_aside != 0) {
    lines.push_back(format_count(c.set_aside) + " " + plural(c.set_aside, "file", "files") + " set aside, not erased");
  }
  // Both conditions are needed: a receipt that is not marked verified still gives the "not built
  // yet" line.
  lines.push_back(c.stage == "library" && c.verified ? "every library copy checked by reading it back"
                                                     : "library not built yet");
  return lines;
}

}  // namespace lu::certificate
