// The storage plans a person may stop paying for once an export is proven to be in the
// library: a fixed table of yearly prices (estimates of a fixed date; nothing is fetched),
// and the rule that turns a choice of plans into a yearly saving. The rule is shared by
// the savings command and the certificate, so both refuse the same choices in the same words.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lu::leave_cloud {

enum class StorageProvider { google_one, amazon_photos };

// "google_one" or "amazon_photos".
std::string_view provider_word(StorageProvider p);

struct StoragePlan {
  std::string_view id;
  StorageProvider provider;
  std::string_view provider_label;
  std::string_view name;
  std::uint64_t storage_gb = 0;  // decimal gigabytes
  std::uint64_t usd_per_year_cents = 0;
  bool estimate = true;
};

// The whole table, one provider after the other, each smallest plan first.
std::span<const StoragePlan> storage_plans();
// The date of the prices, and the sentence that says they are estimates and where to check.
std::string_view prices_as_of();
const std::string& prices_note();

struct Savings {
  std::vector<StoragePlan> plans;  // as chosen, in the order given
  std::string providers_label;     // "Google One + Amazon Photos"
  std::uint64_t usd_per_year_cents = 0;
  double usd_per_year = 0.0;
  bool estimate = true;
  std::string prices_as_of;
  std::string note;
};

// The saving of the chosen plans, or the refusal text: an id not in the table, or a
// second plan of a provider already chosen (the first failing id is named).
std::expected<Savings, std::string> resolve_plans(std::span<const std::string> plan_ids);

}  // namespace lu::leave_cloud
