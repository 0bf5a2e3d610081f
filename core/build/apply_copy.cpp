/*
 * Turns the build's pending copy tasks into files in the library and rows in the database.
 * copy_step loads the metadata plan and has plan_copies settle a name for each task against the
 * names already recorded, already planned or standing on disk. The plans then go to copy_parallel;
 * copy_worker and copy_batch make the copies, and commit_copy writes a result's rows. A problem
 * with one file becomes an entry in the failures list and the rest go on, while a database error
 * ends the phase.
 */
#include "core/build/apply_copy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_set>

#include "core/build/apply_lanes.hpp"
#include "core/build/apply_place.hpp"
#include "core/copy/staging.hpp"
#include "core/copy/staging_place.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/repair/enrich_fields.hpp"
#include "core/source/sources.hpp"
#include "core/store/db.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"
#include "core/store/library.hpp"
#include "core/store/safe_name.hpp"

namespace lu::apply {
namespace fs = std::filesystem;

namespace {

// Bounds the names tried for one file. The unnumbered destination counts as the first, so the last
// one tried is number 100000; after that the file fails with "no free name".
inline constexpr std::uint32_t kMaxCandidates = 100'000;

// source_path names only the zip for a zip member, so the entry is added to tell members of one
// zip apart in messages.
std::string label_of(const PlannedCopy& copy) {
  std::optional<std::string_view> member;
  if (!copy.task.zip_entry.empty()) member = copy.task.zip_entry;
  return library::entry_label(copy.source_path.string(), member);
}

// content_key holds either kind of hash, so the key's kind must follow `light`. zip_entry stays
// unset for a file that is not a zip member.
library::CopyRequest request_of(const PlannedCopy& copy) {
  library::CopyRequest request;
  request.key = {copy.light ? library::ContentKey::Kind::light : library::ContentKey::Kind::blake3, copy.content_key};
  request.source = copy.source_path;
  if (!copy.task.zip_entry.empty()) request.zip_entry = copy.task.zip_entry;
  request.size = copy.task.size;
  return request;
}

// Takes its argument by value because it edits it: ".JPG" becomes ".jpg", then "jpg". The unsigned
// char matters, as tolower is undefined for negative values.
bool is_jpeg_ext(std::string ext) {
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext == "jpg" || ext == "jpeg";
}

// Only JPEGs whose effective facts give something to write go through the metadata
// writer; everything else is copied byte for byte.
bool needs_metadata(const CopyTask& task, const enrich::EnrichPlan& plan) {
  // The cheap tests run first, so fields_for_file is asked only about a decodable JPEG that has
  // both facts and dates in the plan.
  if (!task.decodable || task.size > enrich::kMaxInMemory) return false;
  auto facts = plan.facts.find(task.file_id);
  if (facts == plan.facts.end() || !is_jpeg_ext(facts->second.first)) return false;
  if (!plan.dates.contains(task.file_id)) return false;
  auto write = enrich::fields_for_file(plan, task.file_id);
  return write && !write->fields.empty();
}

// The content the library copy must have: (BLAKE3, size), or the text of why it cannot
// be known.
using Expected = std::expected<std::pair<std::string, std::uint64_t>, std::string>;

// Writing metadata changes the bytes, so the enriched copy is made in memory here just to learn
// its digest and size. When the writer answers with nothing to write, the file is judged as a
// plain copy by the steps below.
Expected expected_content(const PlannedCopy& copy, const CopySetup& setup, library::OpenZip& slot) {
  library::CopyRequest request = request_of(copy);
  if (copy.with_metadata) {
    auto enriched = enrich::copy_with_metadata(copy.task.file_id, request, setup.plan, slot);
    if (!enriched) return std::unexpected(enriched.error().text);
    if (*enriched) return std::pair{(*enriched)->info.library_blake3, std::uint64_t((*enriched)->bytes.size())};
  }
  // A light key is not a BLAKE3 of the content, so the source has to be read and hashed.
  if (copy.light) {
    auto hashed = library::hash_source_file(request, slot);
    if (!hashed) return std::unexpected(hashed.error().text);
    return std::pair{hashed->blake3, hashed->bytes};
  }
  return std::pair{copy.content_key, copy.task.size};
}

// Whether the regular file at `path` has exactly the expected content.
bool same_content(const fs::path& path, std::uint64_t size, const std::pair<std::string, std::uint64_t>& want) {
  // The size test spares hashing a file that cannot match. A file that cannot be hashed counts as
  // different, so it is never taken for the copy.
  if (size != want.second) return false;
  auto hashed = hashio::hash_file_uncached(path, false);
  return hashed && hashed->blake3 == want.first;
}

// What the tasks of one plan_copies call share. `taken` grows with every planned copy, so the
// outcome for a task depends on those before it.
struct PlanState {
  std::map<std::int64_t, std::string> labels;
  std::map<std::int64_t, std::string> folders;
  std::unordered_set<std::string> taken;  // NFC
  library::OpenZip slot;
};

Result<PlanState> plan_state(sqlite::Connection& conn, std::int64_t job_id) {
  PlanState state;
  auto labels = sources::source_labels(conn, job_id);
  if (!labels) return fail(std::move(labels.error()));
  state.labels = std::move(*labels);
  auto rows = db::list_sources(conn, job_id);
  if (!rows) return fail(std::move(rows.error()));
  for (const db::SourceRow& row : *rows) state.folders[row.id] = db::source_folder(row.path);
  // Names of extras are reserved along with those of copies. Duplicates left by UNION ALL vanish
  // in the set.
  auto st = conn.cached(
      "SELECT dest_path FROM library_files WHERE job_id=?1 UNION ALL SELECT dest_path FROM library_extras WHERE "
      "job_id=?1");
  if (!st) return fail(std::move(st.error()));
  Status read = (*st)->bind(1, job_id).each_row(
      [&](sqlite::Statement& row) { state.taken.insert(safe_name::nfc(row.text(0).value_or(""))); });
  if (!read) return fail(std::move(read.error()));
  return state;
}

// Plans one task: the plan, a failure text, or (outer error) the phase's end.
Result<std::expected<PlannedCopy, std::string>> plan_one(const CopySetup& setup, PlanState& state,
                                                         const CopyTask& task, std::size_t index) {
  using Out = std::expected<PlannedCopy, std::string>;
  PlannedCopy copy;
  copy.task_index = index;
  copy.task = task;
  auto folder = state.folders.find(task.source_id);
  // An unknown source leaves source_folder unset, not empty, so placed_result can tell that there
  // is no folder to pass on.
  if (folder != state.folders.end()) copy.source_folder = folder->second;
  copy.source_path = sources::join_rel_path(copy.source_folder.value_or(""), task.rel_path);
  const std::string label = label_of(copy);
  // The full BLAKE3 wins when a task has both hashes; the light key is only the fallback.
  if (task.blake3) {
    copy.content_key = *task.blake3;
  } else if (task.light_key) {
    copy.light = true;
    copy.content_key = *task.light_key;
  } else {
    return Out(std::unexpected(label + ": no BLAKE3 from the scan"));
  }
  auto source_label = state.labels.find(task.source_id);
  const std::string dest =
      setup.dest.dest(task, source_label != state.labels.end() ? source_label->second : std::string("source"));
  auto joined = hashio::join_safe(setup.library, dest);
  if (!joined) return Out(std::unexpected(label + ": unsafe library path: " + dest));
  if (auto made = guard::create_dir_all(setup.roots, joined->parent_path()); !made) {
    return Out(std::unexpected(label + ": cannot create folder: " + made.error().text));
  }
  copy.with_metadata = needs_metadata(task, setup.plan);

  std::optional<Expected> expected;  // worked out once, and only when a file is in the way
  bool chosen = false;
  // Takes the first usable name. If the plain destination is in `taken`, number 2 is a different
  // file on disk and number 3 does not exist, the loop ends at n = 3.
  for (std::uint32_t n = 1; n <= kMaxCandidates && !chosen; ++n) {
    std::string candidate = n == 1 ? dest : library::numbered_name(dest, n);
    auto path = hashio::join_safe(setup.library, candidate);
    if (!path) continue;
    std::string key = safe_name::nfc(candidate);
    // A taken name is passed over without comparing contents, because it belongs to another row or
    // plan; two files with equal bytes still get a name each.
    if (state.taken.contains(key)) continue;
    struct stat st {};
    // lstat looks at a symbolic link itself, so a dangling link still occupies its name and the
    // regular-file test below then rejects it.
    if (platform::sys::lstat(path->c_str(), &st) != 0) {
      copy.library_name = std::move(candidate);
      copy.library_path = std::move(*path);
      chosen = true;
      break;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (!expected) expected = expected_content(copy, setup, state.slot);
    if (!*expected) continue;
    if (same_content(*path, std::uint64_t(st.st_size), **expected)) {
      copy.library_name = std::move(candidate);
      copy.library_path = std::move(*path);
      copy.present = true;
      copy.expected_digest = (*expected)->first;
      chosen = true;
    }
  }
  // Tested before `chosen`: with the expected content unknown, the file in the way may be this
  // file's own earlier copy. The task therefore fails even if the loop went on to find a free
  // name.
  if (expected && !*expected) return Out(std::unexpected(label + ": " + expected->error()));
  if (!chosen) return Out(std::unexpected(label + ": no free name"));
  if (!copy.present) {
    if (auto removed = guard::remove_partial(setup.roots, copy.library_path); !removed) {
      return fail(std::move(removed.error()));
    }
  }
  // Reserves the name for the tasks that follow; it has to happen before `copy` is moved out.
  state.taken.insert(safe_name::nfc(copy.library_name));
  return Out(std::move(copy));
}

CopyResult failed(std::string text) { return {.kind = CopyResult::Kind::failed, .text = std::move(text)}; }

// The answer for a plain copy placed (or not) in the library.
CopyResult placed_result(const PlannedCopy& copy, Result<staging::Placed> placed) {
  if (placed) return {.kind = CopyResult::Kind::copied, .digest = placed->blake3, .size = placed->bytes};
  std::optional<fs::path> folder;
  if (copy.source_folder) folder = fs::path(*copy.source_folder);
  // Only a light copy is answered with source_unreadable; the same fault on a copy with a full
  // BLAKE3 is an ordinary failure.
  if (copy.light && staging::source_fault(placed.error(), copy.source_path, folder)) {
    return {.kind = CopyResult::Kind::source_unreadable, .text = placed.error().text};
  }
  return failed(staging::copy_error_text(copy.library_name, std::move(placed.error())));
}

CopyResult plain_copy(const PlannedCopy& copy, const CopySetup& setup, library::OpenZip& slot, Mutex* lane_lock) {
  // plan_one sets expected_digest together with `present`, so the digest is known without reading
  // anything. The size stays unset because nothing was written.
  if (copy.present) return {.kind = CopyResult::Kind::copied, .digest = copy.expected_digest.value_or("")};
  return placed_result(copy, place_or_adopt(setup.roots, copy.library_path, request_of(copy), slot, lane_lock));
}

}  // namespace

bool batchable(const PlannedCopy& copy) { return !copy.with_metadata && !copy.present; }

std::vector<CopyResult> copy_batch(std::span<const PlannedCopy* const> copies, const CopySetup& setup,
                                   library::OpenZip& slot, Mutex* lane_lock) {
  std::vector<staging::PlaceJob> jobs;
  jobs.reserve(copies.size());
  for (const PlannedCopy* copy : copies) {
    // Callers must sort out the other copies first: this path neither writes metadata nor honours
    // `present`.
    LU_ASSERT(batchable(*copy));
    jobs.push_back({copy->library_path, request_of(*copy)});
  }
  std::vector<Result<staging::Placed>> placed = place_batch_or_adopt(setup.roots, jobs, slot, lane_lock);
  std::vector<CopyResult> out;
  out.reserve(copies.size());
  // Results are matched to copies by position alone, so `placed` must keep the order of `jobs`.
  for (std::size_t i = 0; i < copies.size(); ++i) out.push_back(placed_result(*copies[i], std::move(placed[i])));
  return out;
}

Result<std::vector<PlannedCopy>> plan_copies(sqlite::Connection& conn, std::int64_t job_id, const CopySetup& setup,
                                             const std::vector<CopyTask>& tasks, CopyFailures& failures) {
  auto state = plan_state(conn, job_id);
  if (!state) return fail(std::move(state.error()));
  std::vector<PlannedCopy> planned;
  planned.reserve(tasks.size());
  // Order decides who gets the plain name: of two tasks with the same new destination, the first
  // keeps it and the second is numbered.
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto one = plan_one(setup, *state, tasks[i], i);
    if (!one) return fail(std::move(one.error()));
    if (*one) {
      planned.push_back(std::move(**one));
    } else {
      failures.emplace_back(i, std::move(one->error()));
    }
  }
  return planned;
}

CopyResult copy_worker(const PlannedCopy& copy, const CopySetup& setup, library::OpenZip& slot, Mutex* lane_lock) {
  if (!copy.with_metadata) return plain_copy(copy, setup, slot, lane_lock);
  // A staged copy of read-once mode stands in for the source, which may be gone.
  std::optional<staging::StagedCopy> staged;
  // Staged copies are looked up by BLAKE3, which a light copy does not have yet.
  if (!copy.light) staged = staging::find_staged(setup.roots, copy.content_key);
  library::CopyRequest request = request_of(copy);
  if (staged) {
    request.source = staged->path;
    // The staged file is the content itself, so there is no zip entry left to open.
    request.zip_entry.reset();
  }
  // A staged copy lies on the library disk, not on the source's device.
  std::optional<std::unique_lock<Mutex>> held;
  if (lane_lock && !staged) held.emplace(*lane_lock);
  auto enriched = enrich::copy_with_metadata(copy.task.file_id, request, setup.plan, slot);
  // Released before anything is placed: the enriched bytes are already in memory, and plain_copy
  // below is handed the same lock.
  held.reset();
  if (!enriched) {
    staging::release_staged(std::move(staged), setup.roots, false);
    return failed(enriched.error().text);
  }
  // Nothing to write after all, so the file is copied byte for byte. The flag given to
  // release_staged is true only on the paths where the library copy stands.
  if (!*enriched) {
    staging::release_staged(std::move(staged), setup.roots, false);
    return plain_copy(copy, setup, slot, lane_lock);
  }
  const enrich::EnrichedCopy& made = **enriched;
  // Nothing is placed, but the writer still had to run, because commit_copy records its enrichment
  // info.
  if (copy.present) {
    staging::release_staged(std::move(staged), setup.roots, true);
    return {.kind = CopyResult::Kind::copied, .digest = made.info.library_blake3, .enrichment = made.info};
  }
  auto placed = enrich::place_enriched(setup.roots, setup.library, copy.library_path, made);
  if (!placed) {
    staging::release_staged(std::move(staged), setup.roots, false);
    return failed(staging::copy_error_text(copy.library_name, std::move(placed.error())));
  }
  staging::release_staged(std::move(staged), setup.roots, true);
  return {.kind = CopyResult::Kind::copied, .digest = placed->blake3, .enrichment = made.info, .size = placed->bytes};
}

Result<std::optional<std::pair<std::string, std::uint64_t>>> commit_copy(sqlite::Connection& conn,
                                                                         std::int64_t job_id, const PlannedCopy& copy,
                                                                         const CopyResult& result,
                                                                         CopyFailures& failures) {
  using Committed = std::optional<std::pair<std::string, std::uint64_t>>;
  // An empty Committed means the file failed and was noted in `failures`; the outer error is kept
  // for the database.
  const std::string label = label_of(copy);
  switch (result.kind) {
    case CopyResult::Kind::failed:
      failures.emplace_back(copy.task_index, label + ": " + result.text);
      return Committed{};
    case CopyResult::Kind::source_unreadable:
      // The file stays without a library row, so the build cannot end done and a resume
      // tries it again: marking it unreadable would strand the files that point at it.
      failures.emplace_back(copy.task_index, label + ": read failed while copying (light scan): " + result.text);
      return Committed{};
    case CopyResult::Kind::copied:
      break;
  }
  // Stops a copy without a digest before any row is written for it.
  if (result.digest.empty()) {
    failures.emplace_back(copy.task_index, label + ": no BLAKE3 for the source");
    return Committed{};
  }
  if (copy.light) {
    if (auto s = db::record_blake3(conn, copy.task.file_id, result.digest); !s) return fail(std::move(s.error()));
  }
  const std::uint64_t size = result.size.value_or(copy.task.size);
  // Exactly one of the two calls records the copy; an enriched one also hands over what the writer
  // did.
  if (result.enrichment) {
    if (auto s = enrich::record_enriched_copy(conn, job_id, copy.task.file_id, copy.library_name, *result.enrichment,
                                              size);
        !s) {
      return fail(std::move(s.error()));
    }
  } else if (auto s = db::insert_library_file(conn, copy.task.file_id, job_id, copy.library_name, result.digest, size);
             !s) {
    return fail(std::move(s.error()));
  }
  return Committed{std::pair{result.digest, size}};
}

Status copy_step(BuildContext& ctx) {
  if (ctx.stop.load()) return fail(pause_signal());
  auto plan = enrich::load_plan(ctx.conn, ctx.job_id);
  if (!plan) return fail(std::move(plan.error()));
  // Holds references into ctx and to the local plan, so both must outlive the copying.
  const CopySetup setup{ctx.roots, ctx.library, ctx.dest, *plan};
  CopyFailures failures;
  auto planned = plan_copies(ctx.conn, ctx.job_id, setup, ctx.tasks, failures);
  if (!planned) return fail(std::move(planned.error()));
  auto count = [&ctx](const CopyTask& task) {
    ctx.tracker.progress().done_files += 1;
    ctx.tracker.progress().done_bytes += task.size;
    ctx.tracker.add_work(task.size);
    ctx.tracker.emit();
  };
  // Files that failed in planning reach no worker, so they are counted here. This has to come
  // before copy_parallel, which is handed the same list; until then it holds planning failures
  // alone.
  for (const auto& [index, text] : failures) count(ctx.tasks[index]);

  auto results = copy_parallel(ctx, setup, *planned, failures);
  if (!results) return fail(std::move(results.error()));
  // A raised flag alone is no pause: with 10 copies planned and 10 results in, the phase finishes
  // normally.
  if (*results < planned->size() && ctx.stop.load()) return fail(pause_signal());
  // Planning failures stand first in the list, so a planning failure of task 7 would precede a
  // copy failure of task 3 without the sort.
  std::ranges::stable_sort(failures, {}, &CopyFailures::value_type::first);
  for (auto& [index, text] : failures) ctx.failed_copies.push_back(std::move(text));
  // Success even when files failed; ctx.failed_copies carries that news.
  return {};
}

}  // namespace lu::apply
