// The phases of one analysis, in their fixed order: load, assets, exact, candidates,
// verdicts (analysis_run_verdicts.cpp), screenshots, merge and save. Each phase reports
// its start; the stop flag is read between phases and no longer once the save began.
#include "core/analysis/analysis_run.hpp"

#include <set>

#include "core/analysis/analysis_run_state.hpp"
#include "core/analysis/analysis_save.hpp"
#include "core/analysis/analysis_screenshot.hpp"
#include "core/analysis/dedupe.hpp"

namespace lu::analysis {

namespace {

// XMP sidecars are small; anything larger is not one worth merging.
constexpr std::uint64_t kXmpCap = 4 * 1024 * 1024;

// Must run before candidate_phase, which skips the assets flagged in grouped. The drafts taken
// over here are the ones resolve_drafts later follows to the file that finally stays.
void exact_phase(RunState& run) {
  dedupe::ExactCopies exact = dedupe::exact_groups(run.media.records(), run.assets);
  run.drafts = std::move(exact.drafts);
  run.grouped = std::move(exact.grouped);
  run.summary.hard_links = exact.hard_links;
  for (const auto& [keeper, copies] : exact.copies) {
    auto& members = run.groups[{AnalysisClass::duplicate, keeper}];
    for (const auto& [asset, file] : copies) {
      // The empty values stand for comparison results, which a byte-identical copy does not have.
      members.push_back(MemberDraft{std::nullopt, std::nullopt, std::nullopt, asset, file, AnalysisClass::duplicate});
    }
  }
}

// Candidates are the assets not set aside whose primary file is a photo, in asset order.
void candidate_phase(RunState& run, const AnalysisParams& params) {
  // Grows in step with run.candidates, so a candidate position means the same asset in both lists.
  // With assets 0 and 2 as photos and asset 1 set aside, candidates becomes {0, 2} and
  // candidate_of {0, none, 1}.
  std::vector<const media::Media*> primaries;
  run.candidate_of.assign(run.assets.list.size(), std::nullopt);
  for (std::size_t a = 0; a < run.assets.list.size(); ++a) {
    const media::Media& primary = run.media[run.assets.list[a].primary];
    if (run.grouped[a] || primary.kind != "photo") continue;
    // Taken before the push, while the size still equals the index the asset is about to get.
    run.candidate_of[a] = run.candidates.size();
    run.candidates.push_back(a);
    primaries.push_back(&primary);
  }
  run.clusters = similar::candidate_clusters(primaries, params.hamming_max, params.bucket_cap, params.burst_secs);
}

// Reads the groups and flags as the verdicts and rehome_groups left them. Run earlier, it would
// see keepers that are themselves set aside later.
void screenshot_phase(RunState& run) {
  run.screenshots = screenshot_assets(run.media.records(), run.assets, run.groups, run.grouped);
}

// Every XMP sidecar of the file's asset, read whole; one that cannot be read is left out.
void collect_xmp(RunState& run, media::MediaReader& reader, std::size_t file, std::vector<merge::XmpText>& out) {
  // The lookup goes through the asset, so the same sidecars are found whichever of its files is
  // passed in.
  for (std::size_t f : run.assets.list[run.assets.asset_of[file]].members) {
    const media::Media& m = run.media[f];
    if (m.ext != "xmp") continue;
    auto bytes = media::read_media_bytes(reader, m, kXmpCap);
    if (!bytes) continue;
    // The stored pointer refers into run.media, so the collected texts are usable only while that
    // list stays unchanged.
    out.push_back({lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())), &m});
  }
}

// One plan per keeper of a proven-copy group, over the keeper and its copies (duplicate
// members before same_photo members, as the group map orders classes).
void merge_phase(RunState& run) {
  // Keyed by keeper alone, because one keeper can head a group in more than one class. If file 4
  // keeps duplicate 7 and same_photo 9, its list is {7, 9} and a single plan covers both.
  std::map<std::size_t, std::vector<std::size_t>> copies_of;
  for (const auto& [key, members] : run.groups) {
    if (!is_auto(key.first)) continue;
    auto& list = copies_of[key.second];
    for (const MemberDraft& m : members) list.push_back(m.file);
  }
  media::MediaReader reader;
  for (const auto& [keeper, copies] : copies_of) {
    std::vector<const media::Media*> files{&run.media[keeper]};
    std::vector<merge::XmpText> xmp;
    collect_xmp(run, reader, keeper, xmp);
    for (std::size_t c : copies) {
      files.push_back(&run.media[c]);
      collect_xmp(run, reader, c, xmp);
    }
    run.plans[keeper] = merge::plan_for_keeper(files, xmp);
  }
  // This reader is not part of run.counts; fill_counts adds its totals to the reads made while
  // comparing.
  run.merge_reads = reader.reads;
  run.merge_bytes = reader.bytes;
}

// Runs once the merge phase is over, since the read totals include it. hard_links was already set
// by exact_phase, and the ledger, class and decision figures are filled in during the save.
void fill_counts(RunState& run) {
  AnalysisSummary& s = run.summary;
  const Counts& c = run.counts;
  s.files = run.media.size();
  s.assets = run.assets.list.size();
  AssetCounts kinds = asset_counts(run.assets);
  s.live_photos = kinds.live_photos;
  s.raw_jpeg = kinds.raw_jpeg;
  s.with_sidecars = kinds.with_sidecars;
  s.candidate_clusters = run.clusters.clusters.size();
  s.hash_pairs = run.clusters.hash_pairs;
  s.burst_links = run.clusters.burst_links;
  s.pixel_checks = c.pixel_checks;
  s.digest_checks = c.digest_checks;
  s.stored_checks = c.stored_checks;
  s.stored_declined = c.stored_declined;
  s.too_large = c.too_large;
  s.decode_failed = c.decode_failed;
  s.side_reads = c.side_reads;
  s.side_read_bytes = c.side_bytes;
  s.thumbs_rendered = c.thumbs;
  s.source_reads = c.files_read + run.merge_reads;
  s.source_read_bytes = c.bytes_read + run.merge_bytes;
  s.decode_peak_bytes = run.decode_peak;
  s.resumed_clusters = run.resumed;
}

Result<AnalysisSummary> save_phase(RunState& run, sqlite::Connection& conn, std::int64_t job_id,
                                   const Progress& progress) {
  progress("save", 0, 0);
  fill_counts(run);
  // Depends on the final drafts, so it comes after resolve_drafts. The save input holds plain
  // pointers to this local and to the run's members, which must all stay in place until
  // save_results returns.
  HardLinks kept = kept_hardlinks(run.media.records(), run.drafts);
  SaveInput in{job_id, run.media.records(), &run.assets, &run.groups, run.drafts, run.screenshots,
               &run.plans, &kept, run.started};
  auto complete = save_results(conn, in, run.summary);
  if (!complete) return fail(complete.error());
  progress("done", 1, 1);
  AnalysisSummary out = run.summary;
  // The summary stored in the database says false here, because it is written before the ledger
  // check. Only this returned copy carries the answer.
  out.ledger_complete = *complete;
  return out;
}

}  // namespace

Error cancelled() { return Error{ErrorKind::interrupted, std::string(kCancelled)}; }

Result<AnalysisSummary> run_analysis(sqlite::Connection& conn, std::int64_t job_id, const AnalysisParams& params,
                                     const Progress& progress, const std::atomic<bool>& stop) {
  // Construction stamps the start time, so the reported elapsed time includes loading.
  RunState run;
  progress("load", 0, 0);
  auto loaded = media::load_media(conn, job_id);
  if (!loaded) return fail(loaded.error());
  run.media = std::move(*loaded);
  if (stopped(stop)) return fail(cancelled());

  progress("assets", 0, run.media.size());
  run.assets = assets::join_assets(run.media.records());

  progress("exact", 0, run.assets.list.size());
  exact_phase(run);
  if (stopped(stop)) return fail(cancelled());

  progress("candidates", 0, 0);
  candidate_phase(run, params);
  if (stopped(stop)) return fail(cancelled());
  if (auto st = judge_clusters(run, conn, job_id, params, progress, stop); !st) return fail(st.error());
  // Targets must be final before groups move. If A is a copy of B and B is merged into C, A's
  // draft first becomes merged into C; then B's duplicate group moves to C as same_photo.
  resolve_drafts(run);
  rehome_groups(run);

  progress("screenshots", 0, 0);
  screenshot_phase(run);
  if (stopped(stop)) return fail(cancelled());

  progress("merge", 0, 0);
  merge_phase(run);
  // Last look at the stop flag; a stop raised after this no longer interrupts the run.
  if (stopped(stop)) return fail(cancelled());
  return save_phase(run, conn, job_id, progress);
}

}  // namespace lu::analysis
