// The certificate: facts gathered from the job's rows before and after the build, the
// lines drawn from them with their singular and plural words, and the number formats.
#include "core/cloud/certificate.hpp"

#include <gtest/gtest.h>

#include "core/build/apply_receipt.hpp"
#include "support/build_job.hpp"

namespace lu::certificate {
namespace {

TEST(CertificateFormats, CountsBytesAndDollars) {
  // The unit is chosen before rounding, so 999,999 bytes read "1000 KB", not "1.0 MB". KB is
  // whole, MB has one decimal below ten, and GB has two below ten and one at 12.3. Dollars arrive
  // as integer cents, and whole amounts drop the cents: 10000 gives "$100".
  struct {
    std::uint64_t n;
    const char* text;
  } counts[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"}},
    bytes[] = {{0, "0 B"},
               {999, "999 B"},
               {1600, "2 KB"},
               {999'999, "1000 KB"},
               {1'000'000, "1.0 MB"},
               {12'345'678, "12 MB"},
               {1'234'567'890, "1.23 GB"},
               {12'345'678'901, "12.3 GB"},
               {2'500'000'000'000, "2.50 TB"}},
    dollars[] = {{1999, "$19.99"}, {10000, "$100"}, {123'456'700, "$1,234,567"}, {105, "$1.05"}, {0, "$0"}};
  for (const auto& c : counts) EXPECT_EQ(format_count(c.n), c.text);
  for (const auto& c : bytes) EXPECT_EQ(format_bytes(c.n), c.text);
  for (const auto& c : dollars) EXPECT_EQ(format_dollars(c.n), c.text);
}

TEST(CertificateLines, WordsFollowTheCountsAndOptionalLinesAppearOnlyWhenDue) {
  Certificate c;
  c.stage = "plan";
  c.files_accounted_for = 1234;
  c.duplicates_found = 1;
  c.bytes_you_can_get_back = 1600;
  c.sources.resize(1);
  EXPECT_EQ(receipt_lines(c),
            (std::vector<std::string>{"1 duplicate found", "2 KB you can get back", "1,234 files accounted for", "0 lost"}));
  EXPECT_EQ(certificate_lines(c), (std::vector<std::string>{"1,234 files accounted for", "0 lost", "from 1 source",
                                                            "library not built yet"}));

  c.stage = "library";
  c.verified = true;
  c.duplicates_found = 0;
  c.files_accounted_for = 1;
  c.lost = 2;
  // A count above zero adds the set-aside line to the certificate; the receipt has no line for it.
  c.set_aside = 1;
  c.sources.resize(3);
  c.savings = leave_cloud::resolve_plans(std::vector<std::string>{"google_one_100gb"}).value();
  // Zero takes the plural and one the singular. The savings line comes last and is made from the
  // resolved plan, 1999 cents here.
  EXPECT_EQ(receipt_lines(c), (std::vector<std::string>{"0 duplicates found", "2 KB you can get back",
                                                        "1 file accounted for", "2 lost",
                                                        "$19.99/yr Google One you can cancel"}));
  EXPECT_EQ(certificate_lines(c),
            (std::vector<std::string>{"1 file accounted for", "2 lost", "from 3 sources", "1 file set aside, not erased",
                                      "every library copy checked by reading it back"}));
  // A receipt that says not verified still reads as not built; a saving of nothing is no line.
  c.verified = false;
  // An empty plan list resolves to savings of zero, which are present but must print no line, so
  // five receipt lines become four. The stage is still "library", so the verified flag alone
  // changes the closing words.
  c.savings = leave_cloud::resolve_plans(std::vector<std::string>{}).value();
  EXPECT_EQ(certificate_lines(c).back(), "library not built yet");
  EXPECT_EQ(receipt_lines(c).size(), 4u);
}

// The sizes let sums be traced: 300 + 40 = 340 for the set-aside file and the copy, and 3345 for
// the five together. File 5, without an outcome, becomes the lost one.
struct CertDb : test::BuildDb {
  // Two kept, one set aside, one proven copy, one file without an outcome.
  CertDb() {
    file(1, 1000);
    file(2, 2000);
    file(3, 300, "set_aside", std::nullopt, std::nullopt, 1);
    file(4, 40, "duplicate_of", std::nullopt, std::nullopt, 1);
    file(5, 5, std::nullopt);
  }
};

TEST(CertificateFacts, BeforeTheBuildTheSummaryGivesTheBytesToWinBack) {
  CertDb db;
  // The root path has no last component to serve as a name, so the source must keep "/" itself.
  db.exec("UPDATE sources SET path='/'");
  auto c = gather_facts(db.conn, db.job, {});
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(c->stage, "plan");
  EXPECT_EQ(c->files_total, 5u);
  EXPECT_EQ(c->files_accounted_for, 4u);
  // Lost is the total less the accounted files, 5 - 4 = 1. The set-aside file and the proven copy
  // do count as accounted for, and together they make the two duplicates.
  EXPECT_EQ(c->lost, 1u);
  EXPECT_EQ(c->set_aside, 1u);
  EXPECT_EQ(c->proven_copies, 1u);
  EXPECT_EQ(c->duplicates_found, 2u);
  EXPECT_EQ(c->bytes_you_can_get_back, 340u);
  EXPECT_EQ(c->bytes_in, 3345u);
  EXPECT_EQ(c->files_kept, 2u);
  EXPECT_FALSE(c->verified);
  EXPECT_FALSE(c->ledger_complete);
  EXPECT_FALSE(c->savings);
  ASSERT_EQ(c->sources.size(), 1u);
  const CertificateSource& s = c->sources[0];
  EXPECT_EQ(s.name, "/");
  EXPECT_EQ(s.kind, "folder");
  EXPECT_EQ(s.kind_label, "Folder");
  EXPECT_EQ(s.files, 5u);
  EXPECT_EQ(s.accounted, 4u);
  EXPECT_EQ(s.bytes, 3345u);
}

TEST(CertificateFacts, AfterTheBuildTheReceiptDecidesStageBytesAndVerified) {
  CertDb db;
  // Gives file 5 the outcome it lacked, which brings lost down to 0.
  db.ledger(5, "kept");
  db.add_source("/media/Takeout/takeout-1.zip", "takeout_zip");
  db.add_source("/home/ann/Pictures/", "disk");
  // Source names come from the last path component, ignoring a trailing slash as in "Pictures/".
  // Here that component is one invalid byte, so the name becomes U+FFFD alone.
  db.add_source(std::string("/x/\xff") , "icloud");
  db.exec("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (1,'/lib','done','done',0,0)");
  apply::Receipt r;
  // 77 differs from the 340 that the rows would give, so the check below shows that the stored
  // receipt replaces the plan's figure.
  r.bytes_freed = 77;
  r.verified = true;
  ASSERT_TRUE(apply::store_receipt(db.conn, db.job, r));
  auto c = gather_facts(db.conn, db.job, std::vector<std::string>{"amazon_photos_1tb", "google_one_2tb"});
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(c->stage, "library");
  EXPECT_EQ(c->bytes_you_can_get_back, 77u);
  EXPECT_TRUE(c->verified);
  EXPECT_EQ(c->lost, 0u);
  ASSERT_TRUE(c->savings);
  EXPECT_EQ(c->savings->usd_per_year_cents, 15998u);
  ASSERT_EQ(c->sources.size(), 4u);
  EXPECT_EQ(c->sources[1].name, "takeout-1.zip");
  EXPECT_EQ(c->sources[1].kind_label, "Google Takeout");
  EXPECT_EQ(c->sources[2].name, "Pictures");
  EXPECT_EQ(c->sources[2].kind_label, "Disk");
  EXPECT_EQ(c->sources[3].name, "\xEF\xBF\xBD");
  EXPECT_EQ(c->sources[3].kind_label, "iCloud Photos");
  EXPECT_EQ(c->sources[3].files, 0u);

  // Two plans of the same service exclude each other, while Google One with Amazon Photos was
  // accepted above. The call returns an error and no certificate.
  auto refused = gather_facts(db.conn, db.job, std::vector<std::string>{"google_one_2tb", "google_one_5tb"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::invalid_input);
  EXPECT_EQ(refused.error().text, "choose one Google One plan, not both google_one_2tb and google_one_5tb");
}

}  // namespace
}  // namespace lu::certificate
