// The certificate of completeness: what became of the person's photos, in numbers read
// from the job database alone (the ledger report, the build's summary and stored
// receipt, files and sources, and the chosen storage plans' saving), and the short
// lines the page and the share card show. Only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/cloud/leave_cloud_plans.hpp"

namespace lu::certificate {

struct CertificateSource {
  std::int64_t id = 0;
  std::string name;  // the last plain component of the path, else the whole path
  std::string kind;  // the source kind word
  std::string kind_label;
  std::uint64_t files = 0;
  std::uint64_t accounted = 0;  // files with a ledger row
  std::uint64_t bytes = 0;
};

struct Certificate {
  std::string stage;  // "plan" before the build has a receipt, "library" after
  std::uint64_t files_total = 0;
  std::uint64_t files_accounted_for = 0;
  std::uint64_t lost = 0;
  std::uint64_t duplicates_found = 0;
  std::uint64_t proven_copies = 0;
  std::uint64_t set_aside = 0;
  std::uint64_t bytes_you_can_get_back = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t files_kept = 0;
  bool verified = false;
  bool ledger_complete = false;
  std::vector<CertificateSource> sources;  // by source id
  std::optional<leave_cloud::Savings> savings;  // none when no plan was chosen
};

// The facts of the job. A plan choice that cannot be resolved is an invalid-input error
// with the resolution's text; the first database error ends the gathering.
Result<Certificate> gather_facts(sqlite::Connection& conn, std::int64_t job_id,
                                 std::span<const std::string> plan_ids);

// 1,234,567: groups of three digits with commas.
std::string format_count(std::uint64_t n);
// Decimal units, B to TB, 0 to 2 decimals by range ("999 B", "2 KB", "1.23 GB").
std::string format_bytes(std::uint64_t n);
// "$19.99", "$100", "$1,234,567" for a number of cents.
std::string format_dollars(std::uint64_t cents);

// The four or five lines of the receipt and of the certificate.
std::vector<std::string> receipt_lines(const Certificate& c);
std::vector<std::string> certificate_lines(const Certificate& c);

}  // namespace lu::certificate
