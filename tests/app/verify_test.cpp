// run_verify through the dispatcher on a library built for real: a clean library, one
// copy corrupted and then restored, each run leaving its verify_runs row, the receipt's
// last check and verified flag following, and "gate-changed" after every run; a library
// without a receipt and a job without a library.
#include <gtest/gtest.h>

#include <thread>

#include "app/app_fixture.hpp"
#include "core/build/apply_receipt.hpp"
#include "core/store/hashio.hpp"

namespace lu::test {
namespace {
namespace fs = std::filesystem;

// Sets up job 1 with one source folder, plus helpers that fill and read its database. Rows name
// job 1 outright while receipt() reads the fixture's current job, so the two have to be the same.
struct VerifyApp : AppFixture {
  fs::path photos = fs::weakly_canonical(dir / "photos");
  fs::path library = fs::weakly_canonical(dir / "out/Library");
  VerifyApp() {
    fs::create_directories(photos);
    fs::create_directories(dir / "out");
    sql("INSERT INTO sources(job_id, kind, path) VALUES (1, 'folder', '" + photos.string() + "')");
  }
  // The lock lasts until the helper returns, so the next statement or command can take the
  // database again. A failed assertion ends this helper alone: the calling test is marked failed
  // but goes on.
  void sql(const std::string& text) {
    auto db = app::lock_db(*state);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->exec(text.c_str())) << text;
  }
  // A query that gives no row or NULL reads as -1, which no count(*) can return, so it cannot pass
  // for a real zero.
  std::int64_t scalar(const std::string& text) {
    auto db = app::lock_db(*state);
    return (*db)->prepare(text)->query_int().value().value_or(-1);
  }
  // A kept photo of the source with these bytes.
  void photo(int id, const std::string& bytes) {
    auto n = std::to_string(id);
    write_file(photos / ("p" + n + ".bin"), bytes);
    std::string b3 = hashio::hash_file_uncached(photos / ("p" + n + ".bin"), false)->blake3;
    sql("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, blake3) VALUES (" + n + ", 1, 1, 'p" +
        n + ".bin', " + std::to_string(bytes.size()) + ", 0, 'photo', 'bin', '" + b3 + "')");
    sql("INSERT INTO ledger(job_id, file_id, outcome) VALUES (1, " + n + ", 'kept')");
  }
  template <class P>
  bool wait_event(P pred) {
    // 6000 rounds of 10 ms wait about a minute before giving up. Each round reads the list from
    // its start, so an event that came before the call is found as well.
    for (int i = 0; i < 6000; ++i) {
      for (const auto& [name, payload] : host.events()) {
        if (pred(name, payload)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void build() {
    ASSERT_TRUE((*this)("set_library", {{"path", library.string()}}).ok());
    ASSERT_TRUE((*this)("start_apply").ok());
    ASSERT_TRUE(wait_event([](const std::string& name, const Json& p) {
      return name == "apply-progress" && p["state"] == "done";
    }));
    // The done event does not by itself show that the job has stopped running. Waiting for that
    // keeps the next command from meeting an active apply.
    for (int i = 0; i < 6000 && app::is_running(*state, app::JobKind::apply); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::optional<apply::Receipt> receipt() {
    auto db = app::lock_db(*state);
    return apply::parse_receipt(**db, state->job_id).value();
  }
  // Counts from the start of the fixture, so the tests below rely on build() adding none: after
  // three runs the count is 3.
  std::size_t gate_events() {
    std::size_t n = 0;
    for (const auto& [name, payload] : host.events()) {
      if (name != "gate-changed") continue;
      ++n;
      EXPECT_TRUE(payload.is_null());
    }
    return n;
  }
  std::string copy_of(int id) {
    auto db = app::lock_db(*state);
    return (*db)->prepare("SELECT dest_path FROM library_files WHERE file_id=" + std::to_string(id))->query_text()->value();
  }
};

TEST(RunVerify, ACorruptedCopyIsCountedAndTheRestoredLibraryVerifiesAgain) {
  VerifyApp f;
  f.photo(1, "first photo");
  f.photo(2, std::string(200'000, 'y'));
  f.build();
  ASSERT_TRUE(f.receipt());
  ASSERT_TRUE(f.receipt()->verified);

  struct Step {
    const char* what;
    std::function<void(VerifyApp&)> change;
    Json answer;
    bool verified;
  };
  const fs::path copy = f.library / f.copy_of(2);
  const std::string original = read_file(copy);
  // The steps share one library and run in this order: the third repairs the file that the second
  // spoiled, and the counts of runs and events go on from step to step.
  const Step steps[] = {
      {"a clean library", [](VerifyApp&) {}, {{"files", 2}, {"ok", 2}, {"problems", 0}}, true},
      {"one copy corrupted",
       [&](VerifyApp&) {
         std::string bad = original;
         // Flips one bit in the middle of 200,000 bytes, turning a 'y' into an 'x'. The size stays
         // the same, so the change shows only in the content.
         bad[100'000] ^= 1;
         fs::remove(copy);
         write_file(copy, bad);
       },
       {{"files", 2}, {"ok", 1}, {"problems", 1}},
       false},
      {"the copy restored",
       [&](VerifyApp&) {
         fs::remove(copy);
         write_file(copy, original);
       },
       {{"files", 2}, {"ok", 2}, {"problems", 0}},
       true},
  };
  std::int64_t runs = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(f);
    auto answered = f("run_verify");
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(answered.value, s.answer);
    EXPECT_EQ(answered.value.dump(), s.answer.dump()) << "keys in their order";
    auto receipt = f.receipt();
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->verified, s.verified);
    ASSERT_TRUE(receipt->last_check);
    EXPECT_EQ(receipt->last_check->files, 2u);
    EXPECT_EQ(receipt->last_check->problems, s.answer["problems"].get<std::uint64_t>());
    EXPECT_GT(receipt->last_check->at, 0);
    EXPECT_EQ(f.scalar("SELECT count(*) FROM verify_runs"), ++runs) << "one row per run";
    EXPECT_EQ(f.scalar("SELECT mismatched FROM verify_runs ORDER BY id DESC LIMIT 1"),
              s.answer["problems"].get<std::int64_t>());
    EXPECT_EQ(f.gate_events(), std::size_t(runs));
  }
}

TEST(RunVerify, ALibraryWithoutAReceiptStillGetsItsRowAndTheEvent) {
  VerifyApp f;
  f.photo(1, "only");
  f.build();
  // Removes the receipt after the build, so the run has nothing to update and must not create a
  // new one.
  f.sql("UPDATE apply_runs SET receipt=NULL");
  auto answered = f("run_verify");
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(answered.value["problems"], 0);
  EXPECT_FALSE(f.receipt()) << "the receipt stays absent";
  EXPECT_EQ(f.scalar("SELECT count(*) FROM verify_runs"), 1);
  EXPECT_EQ(f.gate_events(), 1u);
}

TEST(RunVerify, RefusalsRecordNothing) {
  VerifyApp f;
  EXPECT_EQ(f("run_verify").error(), "no_library");
  // A folder without manifests: the read's own error, no row and no event.
  fs::create_directories(f.library);
  // Writes the setting straight to the table, so the run gets past no_library and fails on the
  // folder itself.
  f.sql("INSERT INTO settings(job_id, key, value) VALUES (1, 'library', '" + f.library.string() + "')");
  auto answered = f("run_verify");
  EXPECT_FALSE(answered.ok());
  EXPECT_EQ(f.gate_events(), 0u);
}

TEST(RunVerify, APoisonedDatabaseIsAnsweredBeforeAnyRead) {
  VerifyApp f;
  f.photo(1, "only");
  f.build();
  try {
    // The exception unwinds through the guard, and releasing it that way leaves the database
    // poisoned. sql(), scalar(), receipt() and copy_of() lock the same database, so of the helpers
    // that check results only gate_events(), which reads the host, is of use after this.
    auto held = f.state->db.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // Without manifests a read would answer its own error: the refusal comes first.
  for (const char* name : {"manifest-blake3.txt", "manifest-sha256.txt", "manifest.csv"}) fs::remove(f.library / name);
  EXPECT_EQ(f("run_verify").error(), "The database is unavailable after an error. Restart Lumbra.");
  EXPECT_EQ(f.gate_events(), 0u);
}

}  // namespace
}  // namespace lu::test
