/*
 * Turns a list of plan ids into one yearly saving, using a price table fixed at compile time. Each
 * id is looked up by exact match, checked against the plans already accepted, and then added to
 * the label, the cent total and the copied list. The first bad id ends the work with a refusal
 * text, so a caller gets a full result or none. Date and note come from the same constant that
 * callers can read on its own.
 */
#include "core/cloud/leave_cloud_plans.hpp"

namespace lu::leave_cloud {
namespace {

// Where a person checks today's prices; a build may point them elsewhere.
#ifndef LU_GOOGLE_ONE_PRICES_URL
#define LU_GOOGLE_ONE_PRICES_URL "https://one.google.com/about/plans"
#endif
#ifndef LU_AMAZON_PHOTOS_PRICES_URL
#define LU_AMAZON_PHOTOS_PRICES_URL "https://www.amazon.com/photos"
#endif

using enum StorageProvider;

// Amounts are whole cents, so 1999 means 19.99 dollars a year. Ids must stay unique, because the
// look-up stops at the first match and a later row with the same id could not be chosen.
constexpr StoragePlan kPlans[] = {
    {"google_one_100gb", google_one, "Google One", "Google One 100 GB", 100, 1999, true},
    {"google_one_200gb", google_one, "Google One", "Google One 200 GB", 200, 2999, true},
    {"google_one_2tb", google_one, "Google One", "Google One 2 TB", 2000, 9999, true},
    {"google_one_5tb", google_one, "Google One", "Google One 5 TB", 5000, 24999, true},
    {"google_one_10tb", google_one, "Google One", "Google One 10 TB", 10000, 49999, true},
    {"google_one_20tb", google_one, "Google One", "Google One 20 TB", 20000, 99999, true},
    {"google_one_30tb", google_one, "Google One", "Google One 30 TB", 30000, 149999, true},
    {"amazon_photos_100gb", amazon_photos, "Amazon Photos", "Amazon Photos 100 GB", 100, 1999, true},
    {"amazon_photos_1tb", amazon_photos, "Amazon Photos", "Amazon Photos 1 TB", 1000, 5999, true},
    {"amazon_photos_2tb", amazon_photos, "Amazon Photos", "Amazon Photos 2 TB", 2000, 11998, true},
    {"amazon_photos_5tb", amazon_photos, "Amazon Photos", "Amazon Photos 5 TB", 5000, 29995, true},
    {"amazon_photos_10tb", amazon_photos, "Amazon Photos", "Amazon Photos 10 TB", 10000, 59990, true},
    {"amazon_photos_20tb", amazon_photos, "Amazon Photos", "Amazon Photos 20 TB", 20000, 119980, true},
    {"amazon_photos_30tb", amazon_photos, "Amazon Photos", "Amazon Photos 30 TB", 30000, 179970, true},
};

constexpr std::string_view kPricesAsOf = "Dec 2026";

const StoragePlan* find_plan(std::string_view id) {
  for (const StoragePlan& p : kPlans) {
    // The pointer leads into the static table, so it stays valid for the whole run.
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace

std::string_view provider_word(StorageProvider p) { return p == google_one ? "google_one" : "amazon_photos"; }

std::span<const StoragePlan> storage_plans() { return kPlans; }

std::string_view prices_as_of() { return kPricesAsOf; }

// The text is built on the first call and kept, so the returned reference stays valid until the
// program ends. The address macros are joined to their neighbours as adjacent literals, so a build
// that overrides one must supply a quoted string.
const std::string& prices_note() {
  static const std::string note = std::string("Estimated US prices with yearly billing, as of ") +
                                  std::string(kPricesAsOf) + ". Check " LU_GOOGLE_ONE_PRICES_URL
                                  " and " LU_AMAZON_PHOTOS_PRICES_URL " for current prices.";
  return note;
}

std::expected<Savings, std::string> resolve_plans(std::span<const std::string> plan_ids) {
  Savings out;
  for (const std::string& id : plan_ids) {
    const StoragePlan* plan = find_plan(id);
    if (!plan) return std::unexpected("unknown plan id: " + id);
    // Compares providers, not ids, so the same id given twice is refused as well.
    for (const StoragePlan& earlier : out.plans) {
      if (earlier.provider == plan->provider) {
        return std::unexpected("choose one " + std::string(plan->provider_label) + " plan, not both " +
                               std::string(earlier.id) + " and " + id);
      }
    }
    if (!out.plans.empty()) out.providers_label += " + ";
    out.providers_label += plan->provider_label;
    out.usd_per_year_cents += plan->usd_per_year_cents;
    out.plans.push_back(*plan);
  }
  // Dividing once after the integer sum avoids adding up rounded values: 1999 + 5999 gives 7998
  // cents, then 79.98. An empty choice succeeds with a zero total and an empty label.
  out.usd_per_year = static_cast<double>(out.usd_per_year_cents) / 100.0;
  out.estimate = true;
  out.prices_as_of = std::string(kPricesAsOf);
  out.note = prices_note();
  return out;
}

}  // namespace lu::leave_cloud
