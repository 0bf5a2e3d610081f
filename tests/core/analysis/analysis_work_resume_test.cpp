// A run's comparison phase, cut short and run again: the outcomes stored for the clusters
// compared before the cut are resumed, everything else is compared, and the results are
// those of a run that was never interrupted.
#include <gtest/gtest.h>

#include <random>

#include "core/analysis/analysis_work.hpp"
#include "core/analysis/similar.hpp"
#include "support/jobdb.hpp"

namespace lu::analysis {
namespace {

using media::Media;

// Records whose texts and hashes live in `texts`, which must outlive them.
std::vector<Media> generated_media(media::MediaList& texts, std::size_t groups) {
  std::mt19937 gen(5);
  std::vector<Media> media;
  for (std::size_t g = 0; g < groups; ++g) {
    std::vector<std::uint8_t> base(32);
    for (auto& b : base) b = static_cast<std::uint8_t>(gen());
    for (std::size_t k = 0; k < 3; ++k) {
      Media m;
      m.id = static_cast<std::int64_t>(media.size() + 1);
      m.kind = "photo";
      m.rel = texts.keep("p" + std::to_string(media.size()) + ".jpg");
      auto h = base;
      h[31] ^= static_cast<std::uint8_t>(k);  // a bit or two apart
      m.phash = texts.keep_bytes(h);
      media.push_back(m);
    }
  }
  return media;
}

// What the comparison of a cluster decides here: every member after the first is a
// look-alike of the first, with reals that only an exact round trip reproduces.
StoredOut compare(const std::vector<std::size_t>& cluster) {
  StoredOut s;
  for (std::size_t k = 1; k < cluster.size(); ++k) {
    double t = 1.0 / static_cast<double>(cluster[k] + 3);
    s.out.members.push_back({AnalysisClass::lookalike, cluster[0],
                             {cluster[k], cluster[k], AnalysisClass::lookalike, t, t / 7.0, "text " + std::to_string(k)}});
  }
  s.out.ledger.push_back({cluster[0], LedgerOutcome::kept, cluster[0], "lead"});
  s.counts.pixel_checks = cluster.size() - 1;
  s.counts.files_read = cluster.size();
  s.counts.bytes_read = 1000 * cluster.size();
  return s;
}

struct Result {
  GroupMap groups;
  std::vector<bool> copies;
  std::vector<std::optional<LedgerDraft>> ledger;
  Counts totals;
  std::vector<std::uint64_t> resumed;
  std::vector<std::uint64_t> compared;
};

enum class Cut { none, cancel, kill };

// The comparison phase in its serial form: candidates, fingerprint, load, then per cluster
// in ascending order either the stored outcome or a comparison that is stored and applied.
// The clock moves 10 s per comparison, so every stored row is flushed at once.
Result run_phase(test::JobDb& db, const std::vector<Media>& media, std::size_t stop_after = 0, Cut cut = Cut::none) {
  std::vector<const Media*> ptrs;
  for (const auto& m : media) ptrs.push_back(&m);
  AnalysisParams params;
  auto candidates = similar::candidate_clusters(ptrs, params.hamming_max, params.bucket_cap, params.burst_secs);
  std::string fp = work_fingerprint(media, params, InputHasher{});
  auto stored = load_stored_work(db.conn, db.job, fp, {media.size(), media.size()});
  EXPECT_TRUE(stored);
  std::erase_if(*stored, [&](const auto& e) { return e.first >= candidates.clusters.size(); });

  WorkStore::Clock::time_point clock{};
  WorkStore store = WorkStore::open(fp, true);
  store.now = [&] { return clock; };
  store.last_flush = clock;

  Result r;
  r.copies.assign(media.size(), false);
  r.ledger.assign(media.size(), std::nullopt);
  for (std::uint64_t i = 0; i < candidates.clusters.size(); ++i) {
    if (auto it = stored->find(i); it != stored->end()) {
      apply_cluster_out(it->second.out, r.groups, r.copies, r.ledger);
      r.totals += it->second.counts.decisions();
      r.resumed.push_back(i);
      continue;
    }
    if (cut != Cut::none && r.compared.size() == stop_after) {
      if (cut == Cut::cancel) flush_stored_work(store, db.conn, db.job);
      return r;
    }
    StoredOut fresh = compare(candidates.clusters[i]);
    clock += std::chrono::seconds(10);
    store_cluster_work(store, db.conn, db.job, i, fresh.out, fresh.counts);
    apply_cluster_out(fresh.out, r.groups, r.copies, r.ledger);
    r.totals += fresh.counts;
    r.compared.push_back(i);
  }
  flush_stored_work(store, db.conn, db.job);
  return r;
}

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> v;
  for (auto i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(WorkResume, AnInterruptedRunResumesExactlyTheStoredClusters) {
  media::MediaList texts;
  auto media = generated_media(texts, 20);
  test::JobDb reference_db;
  Result reference = run_phase(reference_db, media);
  ASSERT_EQ(reference.compared, range(0, 20));

  for (Cut cut : {Cut::cancel, Cut::kill}) {
    test::JobDb db;
    run_phase(db, media, 5, cut);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM analysis_work"), 5);

    Result again = run_phase(db, media);
    EXPECT_EQ(again.resumed, range(0, 5));
    EXPECT_EQ(again.compared, range(5, 20));
    EXPECT_EQ(again.groups, reference.groups);  // reals included, bit for bit
    EXPECT_EQ(again.ledger, reference.ledger);
    EXPECT_EQ(again.copies, reference.copies);
    // A resumed cluster adds what was decided, not what was read.
    EXPECT_EQ(again.totals.decisions(), reference.totals.decisions());
    EXPECT_EQ(again.totals.files_read, reference.totals.files_read - 5 * 3);
  }
}

TEST(WorkResume, ADamagedRowIsComparedAgainAndReplaced) {
  media::MediaList texts;
  auto media = generated_media(texts, 8);
  test::JobDb db;
  run_phase(db, media, 4, Cut::cancel);
  db.exec("UPDATE analysis_work SET work=CAST(CAST(work AS TEXT) || ' trailing' AS BLOB) WHERE cluster=2");
  Result again = run_phase(db, media);
  EXPECT_EQ(again.resumed, (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(again.compared, (std::vector<std::uint64_t>{2, 4, 5, 6, 7}));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM analysis_work"), 8);
  // The replaced row reads back now.
  EXPECT_EQ(run_phase(db, media).resumed, range(0, 8));
}

TEST(WorkResume, ChangedInputsCompareEverythingAgain) {
  media::MediaList texts;
  auto media = generated_media(texts, 6);
  test::JobDb db;
  run_phase(db, media, 3, Cut::cancel);
  auto changed = media;
  changed[17].exif_dto = "2001-01-01 00:00:00";  // a record of the last cluster
  Result again = run_phase(db, changed);
  EXPECT_TRUE(again.resumed.empty());
  EXPECT_EQ(again.compared, range(0, 6));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM analysis_work"), 6);
}

TEST(WorkResume, StoredClustersBeyondThisRunAreIgnoredButKept) {
  media::MediaList texts;
  auto media = generated_media(texts, 6);
  test::JobDb db;
  run_phase(db, media);
  // Same fingerprint, but a row for a cluster this run does not have.
  db.exec("INSERT INTO analysis_work(job_id, cluster, fingerprint, work) "
          "SELECT job_id, 40, fingerprint, work FROM analysis_work WHERE cluster=0");
  Result again = run_phase(db, media);
  EXPECT_EQ(again.resumed, range(0, 6));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM analysis_work WHERE cluster=40"), 1);
}

}  // namespace
}  // namespace lu::analysis
