// The leave-the-cloud commands through the dispatcher: answers fit their declared
// records, refusals come back with their texts.
#include "src/commands/cloud.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"

namespace lu::app {
namespace {

using test::Json;

// Money travels as whole cents in usd_per_year_cents, and the savings command adds the same sum in
// dollars as usd_per_year. The test pins both forms, and which plan selections are accepted or
// refused.
TEST(CloudCommands, StoragePlansAndSavings) {
  test::AppFixture f;
  auto plans = f("storage_plans");
  // ASSERT ends the test here on a refusal, because the lines below read plans.value; the streamed
  // error then explains the failure.
  ASSERT_TRUE(plans.ok()) << plans.error();
  ASSERT_EQ(plans.value["plans"].size(), 14u);
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(plans.value["plans"][0].dump(),
            R"({"id":"google_one_100gb","provider":"google_one","provider_label":"Google One","name":"Google One 100 GB","storage_gb":100,"usd_per_year_cents":1999,"estimate":true})");
  EXPECT_EQ(plans.value["prices_as_of"], "Dec 2026");

  // Plans of two different providers may be combined. Their labels are joined with " + " and the
  // plans are answered in the order requested.
  auto both = f("savings", {{"planIds", {"google_one_2tb", "amazon_photos_1tb"}}});
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_EQ(both.value["usd_per_year_cents"], 15998);
  // 15998 cents become 159.98. Dumping the number checks the text a client receives, so no
  // floating-point tolerance is needed.
  EXPECT_EQ(both.value["usd_per_year"].dump(), "159.98");
  EXPECT_EQ(both.value["providers_label"], "Google One + Amazon Photos");
  EXPECT_EQ(both.value["plans"][1]["id"], "amazon_photos_1tb");

  // An empty selection is a valid request: the sum is zero, written as 0.0 and not 0, and the
  // label is empty.
  auto none = f("savings", {{"planIds", Json::array()}});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none.value["usd_per_year"].dump(), "0.0");
  EXPECT_EQ(none.value["providers_label"], "");

  // Two plans of one provider are refused as a whole, and the text names both ids in the order
  // given.
  auto twice = f("savings", {{"planIds", {"google_one_100gb", "google_one_200gb"}}});
  EXPECT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "choose one Google One plan, not both google_one_100gb and google_one_200gb");
  // A single id outside an array is refused, not wrapped into a list.
  EXPECT_FALSE(f("savings", {{"planIds", "google_one_100gb"}}).ok());
}

TEST(CloudCommands, CertificateAnswersFactsAndLines) {
  test::AppFixture f;
  {
    // The inner scope destroys conn before the certificate command runs, so the test does not hold
    // the connection while the dispatcher works on the same state.
    auto conn = lock_db(*f.state);
    auto& c = **conn;
    c.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'takeout_zip', '/t/takeout.zip')")->bind(1, f.state->job_id).run().value();
    // Read the id at once: the next insert replaces it. On the ledger insert below, the same call
    // yields the id of the file.
    const std::int64_t source = c.last_insert_rowid();
    c.prepare("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext) VALUES (?1,?2,'a.jpg',2500000,0,'photo','jpg')")
        ->bind_all(f.state->job_id, source)
        .run()
        .value();
    // This ledger row is what the file's accounting rests on: one file, one outcome, so the answer
    // shows accounted 1 and 0 lost.
    c.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1,?2,'kept')")->bind_all(f.state->job_id, c.last_insert_rowid()).run().value();
  }
  auto plain = f("certificate", {{"planIds", Json::array()}});
  ASSERT_TRUE(plain.ok()) << plain.error();
  const Json& cert = plain.value["certificate"];
  EXPECT_EQ(cert["stage"], "plan");
  EXPECT_EQ(cert["files_total"], 1);
  // Without plans the savings field is null, while the savings command answers a zero sum for the
  // same empty list.
  EXPECT_EQ(cert["savings"], nullptr);
  // The source's name is the last part of its path: /t/takeout.zip becomes takeout.zip.
  EXPECT_EQ(cert["sources"][0].dump(),
            R"({"id":1,"name":"takeout.zip","kind":"takeout_zip","kind_label":"Google Takeout","files":1,"accounted":1,"bytes":2500000})");
  EXPECT_EQ(plain.value["receipt_lines"],
            Json::parse(R"(["0 duplicates found","0 B you can get back","1 file accounted for","0 lost"])"));
  EXPECT_EQ(plain.value["certificate_lines"],
            Json::parse(R"(["1 file accounted for","0 lost","from 1 source","library not built yet"])"));

  auto saving = f("certificate", {{"planIds", {"google_one_100gb"}}});
  ASSERT_TRUE(saving.ok()) << saving.error();
  EXPECT_EQ(saving.value["certificate"]["savings"]["usd_per_year_cents"], 1999);
  // The plain receipt has four lines, indexes 0 to 3, so the savings line lands at index 4. 1999
  // cents are written as $19.99.
  EXPECT_EQ(saving.value["receipt_lines"][4], "$19.99/yr Google One you can cancel");

  auto refused = f("certificate", {{"planIds", {"icloud_50gb"}}});
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "unknown plan id: icloud_50gb");
}

TEST(CloudCommands, GateStatusAndSourceGate) {
  test::AppFixture f;
  // A job without sources is not safe by default: the empty list gives safe false with its own
  // explanation.
  auto empty = f("gate_status");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty.value.dump(), R"({"safe":false,"sources":[],"explanation":"No sources yet."})");

  // Declared outside the block because the id is needed after the connection is released.
  std::int64_t other_job_source = 0;
  {
    auto conn = lock_db(*f.state);
    auto& c = **conn;
    // Jobs and sources are written with literal ids: this source is 1 in job 1, and the one at
    // /elsewhere belongs to job 2, created in between.
    c.exec("INSERT INTO sources(job_id, kind, path) VALUES (1, 'disk', '/mnt/old')").value();
    c.exec("INSERT INTO jobs(name, created_at) VALUES ('other', 0)").value();
    c.exec("INSERT INTO sources(job_id, kind, path) VALUES (2, 'folder', '/elsewhere')").value();
    other_job_source = c.last_insert_rowid();
  }
  // The expectations below hold only if the fixture's job is the job 1 used in the inserts.
  ASSERT_EQ(f.state->job_id, 1);
  auto one = f("source_gate", {{"sourceId", 1}});
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one.value["items"][0].dump(),
            R"({"id":"ledger_complete","pass":false,"reason":"This source has no scanned files yet.","at":null})");
  // The source's explanation starts with its path and strings several reasons together, while
  // gate_status below gives just the first reason.
  EXPECT_EQ(one.value["explanation"],
            "Not safe to erase /mnt/old yet. This source has no scanned files yet. Your new library hasn't been built "
            "yet. Back up the new library once it is finished.");
  auto status = f("gate_status");
  ASSERT_TRUE(status.ok()) << status.error();
  // Both commands must describe a source with the same record, so a change to one has to reach the
  // other.
  EXPECT_EQ(status.value["sources"][0], one.value);
  EXPECT_EQ(status.value["explanation"], "This source has no scanned files yet.");

  // The row exists but belongs to job 2, so it is refused like an id that was never there.
  auto unknown = f("source_gate", {{"sourceId", other_job_source}});
  EXPECT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown_source");
  EXPECT_EQ(unknown.code, "unknown_source");
  EXPECT_FALSE(f("source_gate", {{"sourceId", "1"}}).ok());
}

TEST(CloudCommands, CloudProofAndItsCloudOnlyItems) {
  test::AppFixture f;
  {
    auto conn = lock_db(*f.state);
    auto& c = **conn;
    c.exec("INSERT INTO sources(job_id, kind, path) VALUES (1, 'takeout_zip', '/t.zip'), (1, 'folder', '/f')").value();
    // The photo and its JSON sidecar share one zip and differ by zip_entry. The sidecar gets no
    // ledger row: it counts under other_files, adds nothing to total or total_bytes, and leaves
    // complete true.
    c.exec("INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext, album) VALUES "
           "(1, 1, 1, 't.zip', 'Takeout/Google Photos/Trip/IMG_1.JPG', 10, 0, 'photo', 'jpg', 'Trip'),"
           "(2, 1, 1, 't.zip', 'Takeout/Google Photos/Trip/IMG_1.JPG.json', 1, 0, 'sidecar', 'json', NULL)")
        .value();
    c.exec("INSERT INTO ledger(job_id, file_id, outcome) VALUES (1, 1, 'kept')").value();
  }
  auto proof = f("cloud_proof", {{"sourceId", 1}});
  ASSERT_TRUE(proof.ok()) << proof.error();
  // in_library is 1 from the 'kept' outcome even though library_done is false. With mtime 0 the
  // year is null, not 1970.
  EXPECT_EQ(proof.value.dump(),
            R"({"service":"google_photos","service_label":"Google Photos","source_ids":[1],"library_done":false,)"
            R"("total":1,"total_bytes":10,"in_library":1,"set_aside":0,"already_had":0,"same_in_cloud":0,"unreadable":0,)"
            R"("skipped":0,"missing":0,"in_library_total":1,"cloud_only":1,"also_elsewhere":0,"verified":0,"other_files":1,)"
            R"("other_files_accounted":0,"by_album":[{"album":"Trip","items":1,"cloud_only":1}],"not_in_album":0,)"
            R"("by_year":[{"year":null,"items":1,"cloud_only":1}],"metadata":{"dates_from_json":0,"gps_from_json":0,)"
            R"("captions":0,"titles":0,"albums_used":0,"written_into_files":0},"complete":true})");
  auto items = f("cloud_only_items", {{"sourceId", 1}, {"offset", 0}, {"limit", 24}});
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ(items.value.dump(),
            R"([{"file_id":1,"name":"IMG_1.JPG","album":"Trip","year":null,"size":10,"library_path":null}])");

  // A Takeout folder beside the zip: either id answers the one proof of both.
  {
    auto conn = lock_db(*f.state);
    auto& c = **conn;
    // Sources 1 and 2 exist already, so this one gets id 3, which the file row below relies on.
    c.exec("INSERT INTO sources(job_id, kind, path) VALUES (1, 'takeout_folder', '/Takeout')").value();
    c.exec("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, album) VALUES "
           "(3, 1, 3, 'Google Photos/Trip/IMG_3.JPG', 20, 0, 'photo', 'jpg', 'Trip')")
        .value();
    // File 3 duplicates file 1 from the other Takeout source. It counts as same_in_cloud, and both
    // items stay cloud_only, since a second copy in the same cloud export is no copy elsewhere.
    c.exec("INSERT INTO ledger(job_id, file_id, outcome, target_file_id) VALUES (1, 3, 'duplicate_of', 1)").value();
  }
  auto by_zip = f("cloud_proof", {{"sourceId", 1}}), by_folder = f("cloud_proof", {{"sourceId", 3}});
  ASSERT_TRUE(by_zip.ok() && by_folder.ok());
  EXPECT_EQ(by_zip.value, by_folder.value);
  EXPECT_EQ(by_zip.value["source_ids"].dump(), "[1,3]");
  EXPECT_EQ(by_zip.value["same_in_cloud"], 1);
  EXPECT_EQ(by_zip.value["by_album"].dump(), R"([{"album":"Trip","items":2,"cloud_only":2}])");

  // Source 2 exists in this job but has the kind 'folder', so the refusal differs from the one for
  // a missing id.
  auto folder = f("cloud_proof", {{"sourceId", 2}});
  EXPECT_EQ(folder.error(), "source 2 is a folder and not a cloud export");
  auto unknown = f("cloud_only_items", {{"sourceId", 9}, {"offset", 0}, {"limit", 24}});
  EXPECT_EQ(unknown.error(), "no source 9 in this job");
  EXPECT_EQ(unknown.code, "not_found");
  EXPECT_FALSE(f("cloud_only_items", {{"sourceId", 1}, {"offset", -1}, {"limit", 24}}).ok());
}

}  // namespace
}  // namespace lu::app
