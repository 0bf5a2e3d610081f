// The receipt of a finished build: its figures from the job's rows, its compact JSON
// with the 14 keys in order and rewritten to the same bytes, and the strict reading
// that answers none for a text it cannot trust.
#include "core/build/apply_receipt.hpp"

#include <gtest/gtest.h>

#include "core/build/apply_run.hpp"
#include "support/build_job.hpp"

namespace lu::apply {
namespace {

// A job whose run row already stands as done, since a receipt is stored in a column of that row.
// store puts in raw text past write_receipt, so the reader can be given texts the writer would not
// produce.
struct ReceiptJob : test::BuildDb {
  ReceiptJob() { exec("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (1,'/L','done','done',0,0)"); }
  void store(const std::string& text) {
    conn.prepare("UPDATE apply_runs SET receipt=?1")->bind_all(text).run().value();
  }
};

TEST(ApplyReceipt, FiguresComeFromTheJobsRows) {
  ReceiptJob j;
  j.file(1, 100);
  // The duplicate of file 1 has no copy of its own, yet it is accounted for as a proven copy.
  j.file(2, 100, "duplicate_of", std::nullopt, std::nullopt, 1);
  j.file(3, 40, "set_aside");
  j.file(4, 7, std::nullopt);  // no ledger row: lost
  j.copied(1, 150, true);      // a copy grown by its metadata
  // The set-aside file has a library row too, but its 40 bytes count as recovery and stay out of
  // bytes_library.
  j.exec("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (3,1,'_Recovery/Phone/IMG_2.JPG','x',40)");
  j.exec("INSERT INTO library_verified(file_id, job_id, ok) VALUES (3,1,1)");
  Receipt r = build_receipt(j.conn, j.job, "/Volumes/Disk/Photos Library").value();
  EXPECT_EQ(r.files_in, 4u);
  EXPECT_EQ(r.kept, 1u);
  EXPECT_EQ(r.set_aside, 1u);
  EXPECT_EQ(r.proven_copies, 1u);
  EXPECT_EQ(r.bytes_in, 247u);
  EXPECT_EQ(r.bytes_library, 150u);
  EXPECT_EQ(r.bytes_recovery, 40u);
  // 247 bytes came in, 150 + 40 are held, so 57 are freed. Likewise one kept, one set aside and
  // one proven copy account for 3 of the 4 files, leaving 1 lost.
  EXPECT_EQ(r.bytes_freed, 57u);
  EXPECT_EQ(r.accounted, 3u);
  EXPECT_EQ(r.lost, 1u);
  EXPECT_TRUE(r.verified);
  EXPECT_EQ(r.manifest_path, "/Volumes/Disk/Photos Library/manifest.csv");
  EXPECT_FALSE(r.last_check);

  j.exec("DELETE FROM library_verified WHERE file_id=3");
  EXPECT_FALSE(library_fully_verified(j.conn, j.job).value()) << "a copy without a read-back row";
  // With no copies, none lacks a read-back row, but an empty library must still not pass as
  // verified.
  j.exec("DELETE FROM library_files");
  EXPECT_FALSE(library_fully_verified(j.conn, j.job).value()) << "no copies at all";
  // 247 in minus 900 held would wrap around in unsigned arithmetic; the figure stops at 0.
  j.exec("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (1,1,'a',"
         "'x',900)");
  EXPECT_EQ(build_receipt(j.conn, j.job, "/L").value().bytes_freed, 0u) << "copies larger than the sources";
}

TEST(ApplyReceipt, TheJsonHasItsFourteenKeysInOrderAndRoundTripsToTheSameBytes) {
  ReceiptJob j;
  // 1 << 63 is one more than a signed 64-bit integer can hold, so writing and reading must both
  // keep it unsigned. The name checks that quotes are escaped while UTF-8 bytes pass through
  // unchanged.
  Receipt r{.library = "/L \"q\" caf\xC3\xA9", .files_in = 3, .kept = 2, .bytes_in = 1ull << 63,
            .verified = true, .manifest_path = "/L/manifest.csv"};
  std::string text;
  write_receipt(r, text);
  EXPECT_EQ(text,
            "{\"library\":\"/L \\\"q\\\" caf\xC3\xA9\",\"files_in\":3,\"kept\":2,\"set_aside\":0,\"proven_copies\":0,"
            "\"bytes_in\":9223372036854775808,\"bytes_library\":0,\"bytes_recovery\":0,\"bytes_freed\":0,"
            "\"accounted\":0,\"lost\":0,\"verified\":true,\"manifest_path\":\"/L/manifest.csv\",\"last_check\":null}");
  store_receipt(j.conn, j.job, r).value();
  auto back = parse_receipt(j.conn, j.job).value();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  std::string again;
  write_receipt(*back, again);
  EXPECT_EQ(again, text);

  // The last value of a check is signed: -5 has to survive the round trip, although a negative
  // count is refused.
  r.last_check = VerifyCheck{10, 9, 1, -5};
  store_receipt(j.conn, j.job, r).value();
  EXPECT_EQ(parse_receipt(j.conn, j.job).value(), r);
}

TEST(ApplyReceipt, AStoredTextIsReadStrictly) {
  // Twelve of the fourteen keys, without the braces; each case adds the rest. bytes_freed is
  // required and last_check is not. The cases that read put bytes_freed last, out of the written
  // order, so order matters only for writing.
  const std::string base =
      "\"library\":\"/L\",\"files_in\":1,\"kept\":1,\"set_aside\":0,\"proven_copies\":0,\"bytes_in\":5,"
      "\"bytes_library\":5,\"bytes_recovery\":0,\"accounted\":1,\"lost\":0,\"verified\":true,"
      "\"manifest_path\":\"/L/manifest.csv\"";
  struct Case {
    std::string what, text;
    bool reads;
  } cases[] = {
      {"without last_check", "{" + base + ",\"bytes_freed\":0}", true},
      {"with blanks around", "  {" + base + ",\"bytes_freed\":0}\n", true},
      {"a future key", "{" + base + ",\"bytes_freed\":0,\"future\":[1]}", true},
      {"without bytes_freed", "{" + base + "}", false},
      {"a key twice", "{" + base + ",\"bytes_freed\":0,\"kept\":1}", false},
      {"a negative count", "{" + base + ",\"bytes_freed\":-1}", false},
      {"a fraction", "{" + base + ",\"bytes_freed\":3.5}", false},
      {"text after the value", "{" + base + ",\"bytes_freed\":0} x", false},
      {"a check missing a key", "{" + base + ",\"bytes_freed\":0,\"last_check\":{\"files\":1,\"ok\":1,\"problems\":0}}",
       false},
  };
  for (const Case& c : cases) {
    ReceiptJob j;
    j.store(c.text);
    // value() comes first: a refused text is a successful read with no receipt, not an error.
    EXPECT_EQ(parse_receipt(j.conn, j.job).value().has_value(), c.reads) << c.what;
  }
}

}  // namespace
}  // namespace lu::apply
